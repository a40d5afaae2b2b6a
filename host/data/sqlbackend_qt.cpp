// The Qt SQL backend: SQLite (QSQLITE), PostgreSQL (QPSQL), SQL Server and Oracle (QODBC).
#include <atomic>
#include <unordered_map>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include "datacore/sqlitesetup.h"
#include "host/data/coretypes.h"
#include "host/data/sdatabase.h"
#include "host/data/sqlbackend.h"
#include "host/data/sqlitewriter.h"
#include "rtl/errors.h"

namespace hostfw {

SqlCursor::~SqlCursor() = default;
SqlBackend::~SqlBackend() = default;

namespace {

using sqlvalues::Dialect;

// Prefers the database's own message and uses the driver's only when that is blank.
QString errorText(const QSqlError& e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    return t;
}

[[noreturn]] void raise(const QString& what, const QSqlError& e)
{
    throw rtl::EDatabaseError(what + QStringLiteral(": ") + errorText(e));
}

// PostgreSQL type identifiers.
TFieldType pgType(int oid, int& size, int length)
{
    // size is an output that only the character types fill; the others leave it at 0.
    size = 0;
    switch (oid) {
    case 21:
        return ftSmallint;
    case 23:
    case 26:
        return ftInteger;
    case 20:
        return ftLargeint;
    case 700:
    case 701:
    case 1700:
    case 790:
        return ftFloat;
    case 16:
        return ftBoolean;
    case 1082:
        return ftDate;
    case 1083:
    case 1266:
        return ftTime;
    case 1114:
    case 1184:
        return ftDateTime;
    case 17:
        return ftBlob;
    case 25:
        return ftMemo;
    case 1042:
    case 18:
        // A fixed-length column needs a width, so a missing length counts as 1.
        size = length > 0 ? length : 1;
        return ftFixedChar;
    case 1043:
        // A length of 30 gives ftString with size 30. Without a positive length there is no limit
        // to record, so the column becomes a memo.
        size = length > 0 ? length : 0;
        return length > 0 ? ftString : ftMemo;
    default:
        // Not an error: fetch() then takes the type from the values.
        return ftUnknown;
    }
}

// ODBC's SQL type codes (what QODBC gives as a field's type id).
TFieldType odbcType(int sqlType, int& size, int length)
{
    size = 0;
    switch (sqlType) {
    case 5:  // SQL_SMALLINT
    case -6: // SQL_TINYINT
        return ftSmallint;
    case 4: // SQL_INTEGER
        return ftInteger;
    case -5: // SQL_BIGINT
        return ftLargeint;
    // Exact decimals share ftFloat with the binary floating types.
    case 2: // SQL_NUMERIC, SQL_DECIMAL, SQL_FLOAT, SQL_REAL, SQL_DOUBLE
    case 3:
    case 6:
    case 7:
    case 8:
        return ftFloat;
    case -7: // SQL_BIT
        return ftBoolean;
    case 9: // SQL_DATE, SQL_TYPE_DATE
    case 91:
        return ftDate;
    case 10: // SQL_TIME, SQL_TYPE_TIME
    case 92:
        return ftTime;
    case 11: // SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP
    case 93:
        return ftDateTime;
    case 1:  // SQL_CHAR
    case -8: // SQL_WCHAR
        size = length > 0 ? length : 1;
        return ftFixedChar;
    case 12: // SQL_VARCHAR
    case -9: // SQL_WVARCHAR
        // As for PostgreSQL, a variable-length column that reports no positive length becomes a
        // memo instead of a string of size 0.
        size = length > 0 ? length : 0;
        return length > 0 ? ftString : ftMemo;
    case -1:  // SQL_LONGVARCHAR
    case -10: // SQL_WLONGVARCHAR
        return ftMemo;
    case -2: // SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY
    case -3:
    case -4:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

// Fallback for columns whose database type says nothing. Whatever is not listed, text included,
// becomes ftString.
TFieldType metaTypeToField(int typeId)
{
    switch (typeId) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ftSmallint;
    case QMetaType::Int:
    case QMetaType::UInt:
        return ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float:
        return ftFloat;
    case QMetaType::Bool:
        return ftBoolean;
    case QMetaType::QDate:
        return ftDate;
    case QMetaType::QTime:
        return ftTime;
    case QMetaType::QDateTime:
        return ftDateTime;
    case QMetaType::QByteArray:
        return ftBlob;
    default:
        return ftString;
    }
}

// A value of an ODBC connection string: in braces (a closing one doubled) when it holds what
// would end or open an attribute, so that a setting cannot add attributes of its own.
QString odbcValue(const QString& v, bool braced = false)
{
    // Plain values pass unchanged. "a;b" becomes "{a;b}" and "x}y" becomes "{x}}y}"; blanks at
    // either end also force braces. With braced set, the braces are added whatever the value
    // holds.
    if (!braced && !v.contains(QLatin1Char(';')) && !v.contains(QLatin1Char('{')) &&
        !v.contains(QLatin1Char('}')) && v.trimmed() == v)
        return v;
    return QLatin1Char('{') + QString(v).replace(QLatin1Char('}'), QStringLiteral("}}")) +
           QLatin1Char('}');
}

// The DSN-less connection string of an ODBC connection (user and password are the driver's
// UID and PWD, which QODBC adds).
QString odbcConnectionString(SDatabase::Kind kind, const SDatabase& owner, const QString& server,
                             const QString& database, const QString& port)
{
    QString odbcDriver = owner.param(QStringLiteral("ODBC_DRIVER"));
    QStringList parts;
    if (kind == SDatabase::Kind::MSSQL) {
        if (odbcDriver.isEmpty())
            odbcDriver = QStringLiteral("FreeTDS");
        parts << QStringLiteral("DRIVER=") + odbcValue(odbcDriver, true)
              << QStringLiteral("SERVER=") + odbcValue(server)
              << QStringLiteral("DATABASE=") + odbcValue(database)
              << QStringLiteral("TDS_Version=7.4");
        if (!port.isEmpty())
            parts << QStringLiteral("PORT=") + odbcValue(port);
    } else if (kind == SDatabase::Kind::ORA) {
        if (odbcDriver.isEmpty())
            odbcDriver = QStringLiteral("Oracle");
        // DBQ joins both settings: server "host1" and database "SALES" give DBQ=host1/SALES, and
        // without a database the server stands alone.
        parts << QStringLiteral("DRIVER=") + odbcValue(odbcDriver, true)
              << QStringLiteral("DBQ=") +
                     odbcValue(database.isEmpty() ? server : server + QLatin1Char('/') + database);
    } else {
        // There is no default driver for this kind; QtBackend::open has already refused an empty
        // one. Settings that are empty are left out rather than written as empty attributes.
        parts << QStringLiteral("DRIVER=") + odbcValue(odbcDriver, true);
        if (!server.isEmpty())
            parts << QStringLiteral("SERVER=") + odbcValue(server);
        if (!port.isEmpty())
            parts << QStringLiteral("PORT=") + odbcValue(port);
        if (!database.isEmpty())
            parts << QStringLiteral("DATABASE=") + odbcValue(database);
    }
    // Driver attributes of the settings' own, as they are written there.
    const QString options = owner.param(QStringLiteral("ODBC_OPTIONS")).trimmed();
    // Not passed through odbcValue, because the text may hold several attributes whose semicolons
    // must keep separating them.
    if (!options.isEmpty())
        parts << options;
    QString text = parts.join(QLatin1Char(';'));
    // "A=1;" becomes "A=1", so that the UID and PWD that QODBC appends do not follow an empty
    // attribute.
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text;
}

// One Qt query used as a cursor. It is either prepared in the constructor and run with bound
// values, or keeps its text and runs it directly in exec(). Results are read once, front to back,
// by fetch().
class QtCursor : public SqlCursor {
public:
    // direct: run the text as it is at exec. A statement without markers reports a failure to
    // prepare as a failure to run, as it does when it runs directly.
    QtCursor(const QSqlDatabase& db, Dialect dialect, const QString& positional, bool direct,
             bool markerless)
        : q_(db), dialect_(dialect), direct_(direct)
    {
        // Must be set before the query runs. fetch() only moves forward, so the driver need not
        // keep rows for going back.
        q_.setForwardOnly(true);
        if (direct_)
            text_ = positional;
        else if (!q_.prepare(positional))
            raise(markerless ? QStringLiteral("Error al ejecutar la sentencia")
                             : QStringLiteral("Error al preparar la sentencia"),
                  q_.lastError());
    }

    void bind(int position, const rtl::Variant& value, TFieldType type) override
    {
        // Positions count from 0, as in QSqlQuery. The value is converted for the dialect first,
        // since the drivers take different forms.
        q_.bindValue(position, sqlvalues::toBind(value, type, dialect_));
    }

    void exec() override
    {
        if (direct_ ? !q_.exec(text_) : !q_.exec())
            raise(QStringLiteral("Error al ejecutar la sentencia"), q_.lastError());
    }

    bool hasResult() const override { return q_.isSelect(); }
    int rowsAffected() const override { return q_.numRowsAffected(); }
    // Back in the pool: the statement ends (SQLite's read lock goes) and its values are cleared.
    void release()
    {
        q_.finish();
        // Overwriting with nulls keeps an idle statement from holding on to the last caller's
        // values, such as large blobs.
        for (int i = 0, n = static_cast<int>(q_.boundValues().size()); i < n; ++i)
            q_.bindValue(i, QVariant());
    }

    void fetch(DataPacket& out, bool metadataOnly) override
    {
        // Works in three passes: read the raw rows, settle each column's type, then convert the
        // values. The order matters because the type of an expression column may depend on the
        // rows. A second call cannot read the rows again, since the query is forward-only.
        out = DataPacket();
        const QSqlRecord rec = q_.record();
        const int n = rec.count();
        std::vector<std::vector<QVariant>> raw;
        if (!metadataOnly) {
            while (q_.next()) {
                std::vector<QVariant> row(n);
                for (int i = 0; i < n; ++i)
                    row[i] = q_.value(i);
                raw.push_back(std::move(row));
            }
        }
        sqlite3_stmt* stmt = nullptr;
        if (dialect_ == Dialect::SQLite) {
            // Qt wraps the native statement in a QVariant. The type name is compared before the
            // cast because the pointer is read from raw storage.
            const QVariant h = q_.result()->handle();
            if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
                stmt = *static_cast<sqlite3_stmt* const*>(h.data());
        }
        out.fields.resize(n);
        for (int i = 0; i < n; ++i) {
            const QSqlField f = rec.field(i);
            DataPacketField& meta = out.fields[i];
            meta.name = f.name();
            int size = 0;
            TFieldType type = ftUnknown;
            if (dialect_ == Dialect::SQLite) {
                // SQLite gives a declared type only for a result column that comes straight from a
                // table column. For an expression such as count(*) it is null and the type stays
                // unknown.
                const char* decl = stmt ? sqlite3_column_decltype(stmt, i) : nullptr;
                if (decl)
                    type = sqlvalues::typeFromDecl(QString::fromUtf8(decl), size);
            } else if (dialect_ == Dialect::PG) {
                type = pgType(f.typeID(), size, f.length());
            } else {
                type = odbcType(f.typeID(), size, f.length());
            }
            if (type == ftUnknown) {
                // An expression: take the type the values have.
                int typeId = f.metaType().id();
                // The first value that is not null decides: null, null, 5 as a 64-bit integer
                // gives ftLargeint. With no rows, only nulls or metadataOnly, the driver's type
                // for the field remains.
                for (const auto& row : raw)
                    if (!row[i].isNull()) {
                        typeId = row[i].typeId();
                        break;
                    }
                type = metaTypeToField(typeId);
                if (type == ftString && dialect_ != Dialect::SQLite && f.length() > 0)
                    size = f.length();
            }
            if (type == ftString && size <= 0 && dialect_ != Dialect::SQLite)
                size = f.length() > 0 ? f.length() : 0;
            meta.type = type;
            meta.size = size;
            meta.required = f.requiredStatus() == QSqlField::Required;
        }
        out.rows.reserve(raw.size());
        for (const auto& row : raw) {
            std::vector<rtl::Variant> values(n);
            // Every value in a column is converted to that column's settled type, including rows
            // read before the one that decided it.
            for (int i = 0; i < n; ++i)
                values[i] = sqlvalues::fromDriver(row[i], out.fields[i].type);
            out.rows.push_back(std::move(values));
        }
    }

private:
    QSqlQuery q_;
    Dialect dialect_;
    bool direct_;
    // Filled only when direct_ is set; otherwise the text lives in the prepared query.
    QString text_;
};

// The prepared statements of one connection not in use, by text. A statement handed out is
// the caller's alone until its PooledCursor ends; the same text asked for meanwhile gets a
// statement of its own.
struct CursorPool {
    // Limits idle statements only; those handed out are not counted.
    static constexpr size_t kMaxIdle = 64;
    // A multimap, because several cursors with the same text may have been in use at once and all
    // come back.
    std::unordered_multimap<QString, std::unique_ptr<QtCursor>> idle;
};

// Lends a QtCursor to one caller and hands it back to the pool when destroyed. The calls pass
// straight through, and the key is the statement text under which it is filed again.
class PooledCursor : public SqlCursor {
public:
    PooledCursor(std::unique_ptr<QtCursor> cursor, QString key, std::weak_ptr<CursorPool> pool)
        : cursor_(std::move(cursor)), key_(std::move(key)), pool_(std::move(pool))
    {
    }
    ~PooledCursor() override
    {
        // The pool is held weakly, so a cursor that outlives the connection does not keep the pool
        // alive. Its statement is then simply destroyed with it.
        const auto pool = pool_.lock();
        if (!pool)
            return; // the connection closed meanwhile
        // Must come before pooling: an idle statement left unfinished would keep its SQLite read
        // lock.
        cursor_->release();
        // At 64 idle statements all are dropped instead of picking one to evict, and the pool
        // starts again with this one.
        if (pool->idle.size() >= CursorPool::kMaxIdle)
            pool->idle.clear();
        pool->idle.emplace(std::move(key_), std::move(cursor_));
    }
    void bind(int position, const rtl::Variant& value, TFieldType type) override
    {
        cursor_->bind(position, value, type);
    }
    void exec() override { cursor_->exec(); }
    bool hasResult() const override { return cursor_->hasResult(); }
    void fetch(DataPacket& out, bool metadataOnly) override { cursor_->fetch(out, metadataOnly); }
    int rowsAffected() const override { return cursor_->rowsAffected(); }

private:
    std::unique_ptr<QtCursor> cursor_;
    QString key_;
    std::weak_ptr<CursorPool> pool_;
};

// The backend for real databases, built on a named Qt connection. dialect_ chooses how values and
// types are converted, while owner_.kind() separates SQL Server, Oracle and plain ODBC, which
// share one dialect. A non-empty name_ marks a connection that close() has to clean up.
class QtBackend : public SqlBackend {
public:
    explicit QtBackend(SDatabase& owner) : owner_(owner) {}
    ~QtBackend() override { close(); }

    void open() override
    {
        if (isOpen())
            return;
        // Qt's connection names are global to the process, so a shared counter keeps them apart:
        // cbp-sdatabase-1, cbp-sdatabase-2 and so on.
        static std::atomic<int> counter{0};
        name_ = QStringLiteral("cbp-sdatabase-%1").arg(++counter);
        const auto kind = owner_.kind();
        if (kind == SDatabase::Kind::SQLite)
            datacore::sqliteMemoryStatisticsOff();
        QString driver;
        switch (kind) {
        case SDatabase::Kind::SQLite:
            driver = QStringLiteral("QSQLITE");
            dialect_ = Dialect::SQLite;
            break;
        case SDatabase::Kind::PG:
            driver = QStringLiteral("QPSQL");
            dialect_ = Dialect::PG;
            break;
        case SDatabase::Kind::MSSQL:
        case SDatabase::Kind::ORA:
        case SDatabase::Kind::ODBC:
            driver = QStringLiteral("QODBC");
            dialect_ = Dialect::ODBC;
            // SQL Server and Oracle have default driver names in odbcConnectionString; a plain
            // ODBC connection has none, so it is refused before Qt is involved.
            if (kind == SDatabase::Kind::ODBC &&
                owner_.param(QStringLiteral("ODBC_DRIVER")).isEmpty())
                throw rtl::EDatabaseError(
                    QStringLiteral("Error al conectar con la base de datos: "
                                   "falta el controlador ODBC (ODBC_DRIVER)"));
            break;
        default:
            throw rtl::EDatabaseError(QStringLiteral("Controlador de base de datos desconocido: %1")
                                          .arg(owner_.driverID()));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(driver, name_);
            configure(db, kind);
            if (!db.open()) {
                // The error is copied first, then the handle is dropped, then the name is removed:
                // Qt expects no QSqlDatabase to refer to a connection when it is removed.
                const QSqlError e = db.lastError();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(name_);
                name_.clear();
                raise(QStringLiteral("Error al conectar con la base de datos"), e);
            }
            db_ = db;
        }
        // Each connection starts with an empty pool, because prepared statements belong to the
        // connection that made them.
        pool_ = std::make_shared<CursorPool>();
        // Needs db_ already set, as its statements run on it. If one fails, the exception leaves
        // open() and the destructor's close() removes the connection.
        if (dialect_ == Dialect::SQLite)
            setupSqlite();
    }

    void close() override
    {
        // Makes a second call harmless, as when the destructor follows an explicit close().
        if (name_.isEmpty())
            return;
        // Destroys the idle statements while the connection is still open. Cursors still held by
        // callers then find the pool gone and do not return to it.
        pool_.reset();
        writerStatements_.reset(); // finalized before the connection closes
        db_.close();
        // Our handle has to go before removeDatabase, which otherwise warns that the connection is
        // still in use.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        name_.clear();
    }

    bool isOpen() const override { return !name_.isEmpty() && db_.isOpen(); }

    // Statements with markers are prepared once per connection and kept; so is every statement
    // on SQLite, which prepares any statement. PostgreSQL prepares only DML: a statement without
    // markers runs there as it is.
    std::unique_ptr<SqlCursor> prepare(const QString& positional, const QString&,
                                       int markerCount) override
    {
        // Example: a statement without markers runs directly on PostgreSQL but is prepared and
        // pooled on SQLite; with one marker it is pooled on both.
        const bool direct = markerCount == 0 && dialect_ != Dialect::SQLite;
        if (direct || !pool_)
            return std::make_unique<QtCursor>(db_, dialect_, positional, direct, markerCount == 0);
        std::unique_ptr<QtCursor> cursor;
        const auto it = pool_->idle.find(positional);
        if (it != pool_->idle.end()) {
            // Moved out and erased from the pool, so no other caller can be given the same
            // statement while this one is using it.
            cursor = std::move(it->second);
            pool_->idle.erase(it);
        } else {
            cursor = std::make_unique<QtCursor>(db_, dialect_, positional, false, markerCount == 0);
        }
        return std::make_unique<PooledCursor>(std::move(cursor), positional, pool_);
    }

    void begin() override
    {
        if (!db_.transaction())
            raise(QStringLiteral("Error al iniciar la transacción"), db_.lastError());
        // PostgreSQL accepts this only before the transaction's first query, so it follows the
        // start at once. Level 0 leaves the server's default, and the other dialects ignore the
        // setting.
        if (dialect_ == Dialect::PG && owner_.sIsolationLevel() > 0)
            run(isolationStatement(owner_.sIsolationLevel()));
    }
    void commit() override
    {
        if (!db_.commit())
            raise(QStringLiteral("Error al confirmar la transacción"), db_.lastError());
    }
    void rollback() override
    {
        if (!db_.rollback())
            raise(QStringLiteral("Error al deshacer la transacción"), db_.lastError());
    }
    void savepoint(const QString& name) override
    {
        // SQL Server has its own savepoint syntax. The kind is tested because dialect_ is the same
        // for all three ODBC kinds.
        run(owner_.kind() == SDatabase::Kind::MSSQL ? QStringLiteral("SAVE TRANSACTION ") + name
                                                    : QStringLiteral("SAVEPOINT ") + name);
    }
    void releaseSavepoint(const QString& name) override
    {
        if (owner_.kind() == SDatabase::Kind::MSSQL || owner_.kind() == SDatabase::Kind::ORA)
            return; // no release there: the savepoint ends with the transaction
        run(QStringLiteral("RELEASE SAVEPOINT ") + name);
    }
    void rollbackToSavepoint(const QString& name) override
    {
        run(owner_.kind() == SDatabase::Kind::MSSQL
                ? QStringLiteral("ROLLBACK TRANSACTION ") + name
                : QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
    }
    // Behind a plain ODBC connection may be a database that spoils the transaction on a
    // failure, as PostgreSQL does: the batch is then redone row by row under savepoints.
    bool failureAbortsTransaction() const override
    {
        // PostgreSQL refuses further statements after an error until a rollback, at least to a
        // savepoint.
        return dialect_ == Dialect::PG || owner_.kind() == SDatabase::Kind::ODBC;
    }

    // On SQLite the INSERT goes to the connection's own handle: no variant or marker name per
    // value. The other databases keep their cursors.
    std::unique_ptr<RowWriter> rowWriter(const QString& table, const QStringList& names,
                                         std::vector<WriterColumn> columns) override
    {
        // A null result is not a failure: it tells the caller to insert through a cursor instead.
        if (dialect_ != Dialect::SQLite || !isOpen())
            return nullptr;
        const QVariant h = db_.driver()->handle();
        if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            return nullptr;
        sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
        if (!handle)
            return nullptr;
        // Created on first need and shared by all row writers of this connection, then let go in
        // close().
        if (!writerStatements_)
            writerStatements_ = std::make_shared<SqliteWriterStatements>();
        return makeSqliteRowWriter(handle, table, names, std::move(columns), writerStatements_);
    }

    // Returns a Qt handle to the same connection, not a second connection. Callers should drop it
    // before close() removes the name.
    QSqlDatabase database() const { return db_; }

private:
    static QString isolationStatement(int level)
    {
        static const char* const names[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ",
                                            "SERIALIZABLE"};
        // Levels run from 1 to 4 and the array from 0. Level 2 gives READ COMMITTED, and 7 is held
        // at 4, SERIALIZABLE.
        const int i = std::clamp(level, 1, 4) - 1;
        return QStringLiteral("SET TRANSACTION ISOLATION LEVEL ") + QLatin1String(names[i]);
    }

    // For statements without values or results. The query is local, so it ends with the call and
    // does not enter the pool.
    void run(const QString& text)
    {
        QSqlQuery q(db_);
        if (!q.exec(text))
            raise(QStringLiteral("Error al ejecutar la sentencia"), q.lastError());
    }

    void configure(QSqlDatabase& db, SDatabase::Kind kind)
    {
        const QString server = owner_.param(QStringLiteral("SERVER"));
        const QString database = owner_.param(QStringLiteral("DATABASE"));
        const QString user = owner_.param(QStringLiteral("USER_NAME"));
        const QString password = owner_.param(QStringLiteral("PASSWORD"));
        const QString port = owner_.param(QStringLiteral("PORT"));
        switch (kind) {
        case SDatabase::Kind::SQLite:
            // Without a DATABASE the data lives in memory, private to this connection, and is lost
            // when it closes.
            db.setDatabaseName(database.isEmpty() ? QStringLiteral(":memory:") : database);
            // Waits up to 10000 milliseconds for another connection's lock before reporting the
            // database as busy.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            break;
        case SDatabase::Kind::PG:
            db.setHostName(server);
            db.setDatabaseName(database);
            db.setUserName(user);
            db.setPassword(password);
            // With no PORT setting the driver's default port applies.
            if (!port.isEmpty())
                db.setPort(port.toInt());
            break;
        case SDatabase::Kind::MSSQL:
        case SDatabase::Kind::ORA:
        case SDatabase::Kind::ODBC:
            // QODBC accepts a whole connection string in place of a data source name, so server,
            // port and database all travel in this one.
            db.setDatabaseName(odbcConnectionString(kind, owner_, server, database, port));
            db.setUserName(user);
            db.setPassword(password);
            break;
        default:
            break;
        }
    }

    void setupSqlite()
    {
        const QVariant h = db_.driver()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3*") == 0) {
            sqlite3* handle = *static_cast<sqlite3* const*>(h.data());
            if (handle)
                datacore::sqliteAddChr(handle);
        }
        // SQLite keeps this setting per connection and normally starts with it off, so it is
        // repeated at each open. Without it, foreign keys would be declared but not enforced.
        run(QStringLiteral("PRAGMA foreign_keys = ON"));
        // A write-ahead log with normal syncing makes each commit cheap (no sync per commit)
        // while keeping the file consistent after a crash; the error log commits often.
        if (db_.databaseName() != QLatin1String(":memory:")) {
            run(QStringLiteral("PRAGMA journal_mode = WAL"));
            run(QStringLiteral("PRAGMA synchronous = NORMAL"));
        }
    }

    // Read during open() and again for later statements, so the owner must outlive this backend.
    // SDatabase ensures that by owning it.
    SDatabase& owner_;
    QString name_;
    QSqlDatabase db_;
    // The only lasting owner of the pool; the cursors hold weak references, so resetting this ends
    // it.
    std::shared_ptr<CursorPool> pool_;
    std::shared_ptr<SqliteWriterStatements> writerStatements_;
    Dialect dialect_ = Dialect::SQLite;
};

} // namespace

std::unique_ptr<SqlBackend> makeQtBackend(SDatabase& db)
{
    return std::make_unique<QtBackend>(db);
}

QSqlDatabase qtDatabaseOf(SqlBackend& backend)
{
    // Any other backend, such as the recording one, has no Qt connection and gives an invalid
    // handle.
    if (auto* qt = dynamic_cast<QtBackend*>(&backend))
        return qt->database();
    return {};
}

} // namespace hostfw
