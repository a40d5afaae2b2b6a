#include "host/data/sqlitewriter.h"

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

class SqliteRowWriter : public RowWriter {
public:
    SqliteRowWriter(sqlite3* db, const QString& text, std::vector<WriterColumn> columns,
                    std::weak_ptr<SqliteWriterStatements> idle)
        : db_(db), text_(text), columns_(std::move(columns)), dates_(columns_.size()),
          idle_(std::move(idle))
    {
        if (const auto statements = idle_.lock())
            stmt_ = statements->take(text_);
        if (stmt_)
            return;
        const QByteArray sql = text.toUtf8();
        if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK) {
            const QString why = driverText(db_);
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw rtl::EDatabaseError(QStringLiteral("Error al preparar la sentencia: ") + why);
        }
    }
    ~SqliteRowWriter() override
    {
        if (const auto statements = idle_.lock())
            statements->give(text_, stmt_);
        else
            sqlite3_finalize(stmt_);
    }
    SqliteRowWriter(const SqliteRowWriter&) = delete;
    SqliteRowWriter& operator=(const SqliteRowWriter&) = delete;

    void write(int row) override
    {
        for (size_t c = 0; c < columns_.size(); ++c)
            bind(int(c) + 1, columns_[c], row);
        const int rc = sqlite3_step(stmt_);
        // The text of the failure is read before the reset, which keeps it anyway.
        const QString why = rc == SQLITE_DONE ? QString() : driverText(db_);
        // Every parameter is bound again for the next row: no need to clear them.
        sqlite3_reset(stmt_);
        if (rc != SQLITE_DONE)
            throw rtl::EDatabaseError(QStringLiteral("Error al ejecutar la sentencia: ") + why);
    }

private:
    // The value as the Qt driver binds what sqlvalues::toBind gives for the field's type; a
    // cell kept natively is bound without building a variant.
    void bind(int at, const WriterColumn& col, int row)
    {
        const ColumnStore& s = *col.store;
        if (s.isNull(row)) {
            sqlite3_bind_null(stmt_, at);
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
                sqlite3_bind_int(stmt_, at, int(s.plainInt(row)));
                return;
            case ftLongWord:
            case ftLargeint:
                sqlite3_bind_int64(stmt_, at, s.plainInt(row));
                return;
            case ftBoolean:
                sqlite3_bind_int(stmt_, at, s.plainInt(row) != 0 ? 1 : 0);
                return;
            case ftFloat:
            case ftSingle:
            case ftBCD:
                sqlite3_bind_double(stmt_, at, s.plainDouble(row));
                return;
            case ftDate:
            case ftTime:
            case ftDateTime:
            case ftTimeStamp: {
                // Rows of a batch mostly share their moments: each column keeps the text of
                // its last one, which stays put until the column's next bind.
                DateText& d = dates_[size_t(at - 1)];
                const double moment = s.plainDouble(row);
                if (!d.valid || d.moment != moment) {
                    d.text = datacore::sqlvalues::dateTimeText(moment).toUtf8();
                    d.moment = moment;
                    d.valid = true;
                }
                sqlite3_bind_text(stmt_, at, d.text.constData(), int(d.text.size()), SQLITE_STATIC);
                return;
            }
            case ftString:
            case ftFixedChar:
            case ftWideString:
            case ftMemo:
            case ftWideMemo: {
                // The column's text stays put until the flush ends.
                const std::string_view text = s.plainUtf8(row);
                sqlite3_bind_text(stmt_, at, text.empty() ? "" : text.data(), int(text.size()),
                                  SQLITE_STATIC);
                return;
            }
            default:
                break; // Currency and blobs: as the driver takes their variant
            }
        }
        bindVariant(at, datacore::sqlvalues::toBind(s.get(row), col.type, Dialect::SQLite));
    }

    void bindVariant(int at, const QVariant& v)
    {
        if (!v.isValid() || v.isNull()) {
            sqlite3_bind_null(stmt_, at);
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::Bool:
            sqlite3_bind_int(stmt_, at, v.toInt());
            return;
        case QMetaType::LongLong:
        case QMetaType::UInt:
            sqlite3_bind_int64(stmt_, at, v.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(stmt_, at, v.toDouble());
            return;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob(stmt_, at, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            return;
        }
        default: {
            const QString t = v.toString();
            sqlite3_bind_text16(stmt_, at, t.utf16(), int(t.size() * 2), SQLITE_TRANSIENT);
            return;
        }
        }
    }

    struct DateText {
        bool valid = false;
        double moment = 0;
        QByteArray text; // UTF-8
    };

    sqlite3* db_;
    QString text_;
    sqlite3_stmt* stmt_ = nullptr;
    std::vector<WriterColumn> columns_;
    std::vector<DateText> dates_; // by column
    std::weak_ptr<SqliteWriterStatements> idle_;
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
    // Few texts are written this way (one per table a connection flushes into).
    constexpr size_t kMaxIdle = 16;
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

std::unique_ptr<RowWriter> makeSqliteRowWriter(sqlite3* db, const QString& text,
                                               std::vector<WriterColumn> columns,
                                               std::weak_ptr<SqliteWriterStatements> idle)
{
    return std::make_unique<SqliteRowWriter>(db, text, std::move(columns), std::move(idle));
}

} // namespace hostfw
