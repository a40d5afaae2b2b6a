#include "host/data/sqlitewriter.h"

#include <algorithm>
#include <map>

#include <sqlite3.h>

#include "datacore/sqlvalues.h"
#include "host/data/columnstore.h"
#include "rtl/errors.h"

namespace hostfw {

RowWriter::~RowWriter() = default;

namespace {

using datacore::sqlvalues::Dialect;

QString driverText(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db)).trimmed();
}

// Rows a statement takes at most: SQLite runs its program once a statement, which costs about
// as much as a row, so several rows go in one; past a few dozen a longer one saves nothing.
constexpr size_t kMaxRowsPerStatement = 64;

class SqliteRowWriter : public RowWriter {
public:
    SqliteRowWriter(sqlite3* db, const QString& table, const QStringList& names,
                    std::vector<WriterColumn> columns, std::weak_ptr<SqliteWriterStatements> idle)
        : db_(db), table_(table), names_(names), columns_(std::move(columns)),
          dates_(std::max<size_t>(1, columns_.size())), idle_(std::move(idle))
    {
        // Within SQLite's limit on the markers of a statement.
        const size_t markers = size_t(std::max(1, sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER,
                                                                -1)));
        const size_t perRow = std::max<size_t>(1, columns_.size());
        while (maxRows_ > 1 && maxRows_ * perRow > markers)
            maxRows_ /= 2;
        statement(1); // a statement SQLite refuses raises here, before any row is sent
    }
    ~SqliteRowWriter() override
    {
        const auto idle = idle_.lock();
        for (auto& [rows, st] : statements_) {
            if (idle)
                idle->give(st.text, st.stmt);
            else
                sqlite3_finalize(st.stmt);
        }
    }
    SqliteRowWriter(const SqliteRowWriter&) = delete;
    SqliteRowWriter& operator=(const SqliteRowWriter&) = delete;

    // A power of two: a flush of any size needs few distinct statements, all kept prepared.
    size_t rowsPerStatement(size_t left) const override
    {
        size_t n = maxRows_;
        while (n > 1 && n > left)
            n /= 2;
        return n;
    }

    void write(std::span<const int> rows) override
    {
        sqlite3_stmt* st = statement(rows.size());
        int at = 1;
        for (int row : rows)
            for (size_t c = 0; c < columns_.size(); ++c)
                bind(st, at++, c, row);
        const int rc = sqlite3_step(st);
        // The text of the failure is read before the reset, which keeps it anyway.
        const QString why = rc == SQLITE_DONE ? QString() : driverText(db_);
        // Every parameter is bound again for the next rows: no need to clear them.
        sqlite3_reset(st);
        retired_.clear();
        if (rc != SQLITE_DONE)
            throw rtl::EDatabaseError(QStringLiteral("Error al ejecutar la sentencia: ") + why);
    }

    // SQLite undoes a refused statement alone, unless the failure (a full disk, no memory)
    // made it roll the whole transaction back.
    bool transactionEnded() const override { return sqlite3_get_autocommit(db_) != 0; }

private:
    struct Statement {
        QString text;
        sqlite3_stmt* stmt = nullptr;
    };
    struct DateText {
        bool valid = false;
        double moment = 0;
        QByteArray text; // UTF-8
    };

    // "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)" for that many rows.
    QString insertText(size_t rows) const
    {
        QString group = QStringLiteral("(");
        for (qsizetype c = 0; c < names_.size(); ++c)
            group += c > 0 ? QStringLiteral(", ?") : QStringLiteral("?");
        group += QLatin1Char(')');
        QString text = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                           .arg(table_, names_.join(QStringLiteral(", ")));
        text.reserve(text.size() + qsizetype(rows) * (group.size() + 2));
        for (size_t r = 0; r < rows; ++r) {
            if (r > 0)
                text += QStringLiteral(", ");
            text += group;
        }
        return text;
    }

    // The statement of that many rows: prepared once (or taken from the connection's idle
    // ones), and given back when the writer ends.
    sqlite3_stmt* statement(size_t rows)
    {
        const auto it = statements_.find(rows);
        if (it != statements_.end())
            return it->second.stmt;
        Statement st{insertText(rows)};
        if (const auto idle = idle_.lock())
            st.stmt = idle->take(st.text);
        if (!st.stmt) {
            const QByteArray sql = st.text.toUtf8();
            if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &st.stmt, nullptr) !=
                SQLITE_OK) {
                const QString why = driverText(db_);
                sqlite3_finalize(st.stmt);
                throw rtl::EDatabaseError(QStringLiteral("Error al preparar la sentencia: ") + why);
            }
        }
        return statements_.emplace(rows, std::move(st)).first->second.stmt;
    }

    // The value as the Qt driver binds what sqlvalues::toBind gives for the field's type; a
    // cell kept natively is bound without building a variant.
    void bind(sqlite3_stmt* st, int at, size_t column, int row)
    {
        const WriterColumn& col = columns_[column];
        const ColumnStore& s = *col.store;
        if (s.isNull(row)) {
            sqlite3_bind_null(st, at);
            return;
        }
        if (s.isPlain(row) && s.nativeType() == ColumnStore::nativeTypeFor(col.type)) {
            switch (col.type) {
            case ftSmallint:
            case ftInteger:
            case ftWord:
            case ftShortint:
            case ftByte:
            case ftAutoInc:
                sqlite3_bind_int(st, at, int(s.plainInt(row)));
                return;
            case ftLongWord:
            case ftLargeint:
                sqlite3_bind_int64(st, at, s.plainInt(row));
                return;
            case ftBoolean:
                sqlite3_bind_int(st, at, s.plainInt(row) != 0 ? 1 : 0);
                return;
            case ftFloat:
            case ftSingle:
            case ftBCD:
                sqlite3_bind_double(st, at, s.plainDouble(row));
                return;
            case ftDate:
            case ftTime:
            case ftDateTime:
            case ftTimeStamp: {
                // Rows of a batch mostly share their moments: each column keeps the text of
                // its last one; a text replaced stays alive until the statement has run.
                DateText& d = dates_[column];
                const double moment = s.plainDouble(row);
                if (!d.valid || d.moment != moment) {
                    if (d.valid)
                        retired_.push_back(std::move(d.text));
                    d.text = datacore::sqlvalues::dateTimeText(moment).toUtf8();
                    d.moment = moment;
                    d.valid = true;
                }
                sqlite3_bind_text(st, at, d.text.constData(), int(d.text.size()), SQLITE_STATIC);
                return;
            }
            case ftString:
            case ftFixedChar:
            case ftWideString:
            case ftMemo:
            case ftWideMemo: {
                // The column's text stays put until the flush ends.
                const std::string_view text = s.plainUtf8(row);
                sqlite3_bind_text(st, at, text.empty() ? "" : text.data(), int(text.size()),
                                  SQLITE_STATIC);
                return;
            }
            default:
                break; // Currency and blobs: as the driver takes their variant
            }
        }
        bindVariant(st, at, datacore::sqlvalues::toBind(s.get(row), col.type, Dialect::SQLite));
    }

    static void bindVariant(sqlite3_stmt* st, int at, const QVariant& v)
    {
        if (!v.isValid() || v.isNull()) {
            sqlite3_bind_null(st, at);
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::Bool:
            sqlite3_bind_int(st, at, v.toInt());
            return;
        case QMetaType::LongLong:
        case QMetaType::UInt:
            sqlite3_bind_int64(st, at, v.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(st, at, v.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob(st, at, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            return;
        }
        default: {
            const QString t = v.toString();
            sqlite3_bind_text16(st, at, t.utf16(), int(t.size() * 2), SQLITE_TRANSIENT);
            return;
        }
        }
    }

    sqlite3* db_;
    QString table_;
    QStringList names_;
    std::vector<WriterColumn> columns_;
    std::vector<DateText> dates_;     // by column
    std::vector<QByteArray> retired_; // date texts still bound in the statement being filled
    std::weak_ptr<SqliteWriterStatements> idle_;
    size_t maxRows_ = kMaxRowsPerStatement;
    std::map<size_t, Statement> statements_; // by rows
};

} // namespace

sqlite3_stmt* SqliteWriterStatements::take(const QString& text)
{
    const auto it = idle_.find(text);
    if (it == idle_.end())
        return nullptr;
    sqlite3_stmt* statement = it->second;
    idle_.erase(it);
    return statement;
}

void SqliteWriterStatements::give(const QString& text, sqlite3_stmt* statement)
{
    if (!statement)
        return;
    // No binding may point at the texts of a flush that has ended.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // Few texts are written this way: a few sizes per table a connection flushes into.
    constexpr size_t kMaxIdle = 32;
    if (idle_.size() >= kMaxIdle)
        clear();
    const auto [it, added] = idle_.emplace(text, statement);
    if (!added)
        sqlite3_finalize(statement);
}

void SqliteWriterStatements::clear()
{
    for (auto& [text, statement] : idle_)
        sqlite3_finalize(statement);
    idle_.clear();
}

std::unique_ptr<RowWriter> makeSqliteRowWriter(sqlite3* db, const QString& table,
                                               const QStringList& names,
                                               std::vector<WriterColumn> columns,
                                               std::weak_ptr<SqliteWriterStatements> idle)
{
    return std::make_unique<SqliteRowWriter>(db, table, names, std::move(columns), std::move(idle));
}

} // namespace hostfw
