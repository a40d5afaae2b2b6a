// ServiceSql::writeSelect: a query's rows written as packet JSON straight from the cursor. Each
// cell is written as protocol::writePacket writes the value select() would have read (the plain
// value when it has its column's kind, else the tagged variant), so the reply is the same.
#include <cmath>

#include <sqlite3.h>

#include <QSqlRecord>

#include "appserver/sql/service_sql.h"
#include "appserver/sql/statement_cache.h"
#include "datacore/sqlvalues.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "protocol/packet_rows.h"
#include "protocol/variant_json.h"
#include "rtl/datetime.h"

namespace appserver {

namespace {

using protocol::JsonWriter;

// "yyyy-MM-dd[ HH:mm:ss[.zzz]]", the form the server stores; false for anything else.
bool plainDateTime(const char* s, int n, TDateTime& out)
{
    // The length alone picks the form: 10 for a date, 19 with seconds, 23 with milliseconds.
    // Testing it first also keeps the fixed offsets below inside the text.
    if (n != 10 && n != 19 && n != 23)
        return false;
    // Gives -1 as soon as a character is not a digit, so a sign or a blank inside a number makes
    // the whole text fail instead of being read as a smaller value.
    auto num = [s](int at, int len) {
        int v = 0;
        for (int i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    if (s[4] != '-' || s[7] != '-')
        return false;
    const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (y < 0 || m < 0 || d < 0 || !rtl::tryEncodeDate(y, m, d, out))
        return false;
    if (n == 10)
        return true;
    if (s[10] != ' ' || s[13] != ':' || s[16] != ':' || (n == 23 && s[19] != '.'))
        return false;
    const int hh = num(11, 2), mm = num(14, 2), ss = num(17, 2), ms = n == 23 ? num(20, 3) : 0;
    TDateTime t = 0;
    if (hh < 0 || mm < 0 || ss < 0 || ms < 0 || !rtl::tryEncodeTime(hh, mm, ss, ms, t))
        return false;
    // Before day zero the time still counts as a fraction away from zero, so it is subtracted: day
    // -2 at 06:00 has out = -2 and t = 0.25 and becomes -2.25, not -1.75.
    out = out >= 0 ? out + t : out - t;
    return true;
}

// The value Qt's SQLite driver would give for the column, for the cells the fast forms below
// do not cover.
QVariant driverValue(sqlite3_stmt* st, int c)
{
    switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st, c)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, c));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, c)),
                                   sqlite3_column_bytes(st, c)));
    case SQLITE_NULL:
        return QVariant();
    default:
        // The byte count goes with the text so that a zero character inside it does not cut the
        // value short.
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                          sqlite3_column_bytes(st, c)));
    }
}

// SQLite gives each cell its own storage class, whatever the column was declared as, so the class
// is asked for per cell. When it suits the field's type the value goes straight to the writer;
// otherwise the case breaks out to the slow path at the end, which converts through a QVariant and
// lets writePacketCell compare the result with kind.
void writeSqliteCell(JsonWriter& w, sqlite3_stmt* st, int c, TFieldType type, quint16 kind)
{
    const int storage = sqlite3_column_type(st, c);
    if (storage == SQLITE_NULL) {
        w.null();
        return;
    }
    switch (type) {
    case ftSmallint:
        if (storage == SQLITE_INTEGER) {
            // Keeps the low 16 bits, as a 16-bit field holds them: a stored 40000 is written as
            // -25536.
            w.integer(qint16(int(sqlite3_column_int64(st, c))));
            return;
        }
        break;
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftShortint:
    case ftByte:
        if (storage == SQLITE_INTEGER) {
            w.integer(int(sqlite3_column_int64(st, c)));
            return;
        }
        break;
    case ftLongWord:
    case ftLargeint:
        if (storage == SQLITE_INTEGER) {
            w.integer(sqlite3_column_int64(st, c));
            return;
        }
        break;
    case ftFloat:
    case ftSingle:
    case ftBCD:
        // A NUMERIC column stores a whole amount such as 1500.0 as the integer 1500, so both
        // storage classes are taken here and read as a double.
        if (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER) {
            w.number(sqlite3_column_double(st, c));
            return;
        }
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        if (storage == SQLITE_TEXT) {
            TDateTime dt = 0;
            if (plainDateTime(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                              sqlite3_column_bytes(st, c), dt)) {
                // A date field drops the time of day: 45300.75 is written as 45300. Text that
                // plainDateTime refuses goes on to the slow path instead.
                w.number(type == ftDate ? std::floor(dt) : dt);
                return;
            }
        }
        break;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftMemo:
    case ftWideMemo:
        if (storage == SQLITE_TEXT) {
            w.string(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                      size_t(sqlite3_column_bytes(st, c))));
            return;
        }
        break;
    default:
        break;
    }
    // Reached when storage and field type disagree, such as text in an integer column, and for
    // field types without a case above.
    protocol::writePacketCell(w, fromSqlValue(driverValue(st, c), type), kind);
}

// Binds by name on a statement whose old values keptSqliteStatement has cleared, so a marker with
// no entry in params stays NULL.
void bindSqlite(sqlite3_stmt* st, const SqlParams& params, const QSqlDatabase& db)
{
    for (const auto& p : params) {
        const int at =
            sqlite3_bind_parameter_index(st, (QLatin1Char(':') + p.name).toUtf8().constData());
        // SQLite answers 0 for a name that the text does not contain; such a parameter is passed
        // over without an error.
        if (at <= 0)
            continue;
        const QVariant v = toSqlValue(p.value, db);
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(st, at);
        } else {
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
            case QMetaType::Bool:
                // Integers of each width, and booleans as 0 or 1, share SQLite's single 64-bit
                // integer binding.
                rc = sqlite3_bind_int64(st, at, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(st, at, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes. The array dies at the end of this
                // block, while the statement reads its values only when it is stepped.
                rc = sqlite3_bind_blob(st, at, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text(st, at, t.constData(), int(t.size()), SQLITE_TRANSIENT);
                break;
            }
            }
        }
        if (rc != SQLITE_OK)
            raiseDatabaseError(QString::fromUtf8(sqlite3_errstr(rc)));
    }
}

} // namespace

void ServiceSql::writeSelect(const QString& sql, const SqlParams& params,
                             const std::vector<datacore::DataPacketField>& fields, JsonWriter& w)
{
    protocol::PacketRows rows(w);
    writeSelect(sql, params, fields, rows);
}

void ServiceSql::writeSelect(const QString& sql, const SqlParams& params,
                             const std::vector<datacore::DataPacketField>& fields,
                             protocol::PacketRows& rows)
{
    QString prepareError;
    // Three outcomes: a handle means the direct path; no handle and no error text means the driver
    // path, as on another database or a connection that keeps no statements; an error text means
    // that preparing failed.
    sqlite3_stmt* st = db_.driverName() == QLatin1String("QSQLITE")
                           ? keptSqliteStatement(db_, sql, prepareError)
                           : nullptr;
    // The statement is traced here because the usual calls to traceStatement lie further down,
    // past the point where this branch leaves. The open transaction is rolled back before the
    // error is raised.
    if (!prepareError.isEmpty()) {
        traceStatement(sql, params);
        if (inTransaction_)
            rollback();
        raiseDatabaseError(prepareError);
    }
    std::vector<quint16> kinds;
    if (!st) {
        // Other databases: through the driver, still one row at a time.
        QSqlQuery& q = run(sql, params);
        // Columns are looked up once per query rather than once per row. A field that the result
        // does not have gets -1 and is written as null in each row.
        const QSqlRecord rec = q.record();
        rows.begin(fields, kinds);
        std::vector<int> columns;
        for (const auto& f : fields)
            columns.push_back(rec.indexOf(f.name));
        while (q.next()) {
            JsonWriter& w = rows.row();
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i)
                    w.ch(',');
                if (columns[i] < 0)
                    w.null();
                else
                    protocol::writePacketCell(w, fromSqlValue(q.value(columns[i]), fields[i].type),
                                              kinds[i]);
            }
            rows.rowEnd();
        }
        // next() returns false at the end of the rows and on a failure alike, so the error has to
        // be asked for after the loop.
        if (q.lastError().isValid())
            fail(q.lastError());
        q.finish();
        rows.end();
        return;
    }
    traceStatement(sql, params);
    bindSqlite(st, params, db_);
    std::vector<int> columns;
    const int n = sqlite3_column_count(st);
    for (const auto& f : fields) {
        int at = -1;
        // The first column whose name matches wins, without regard to case, and the loop stops
        // there; at stays -1 when none does.
        for (int c = 0; c < n && at < 0; ++c)
            if (f.name.compare(QString::fromUtf8(sqlite3_column_name(st, c)),
                               Qt::CaseInsensitive) == 0)
                at = c;
        columns.push_back(at);
    }
    // Must come before the first row: kinds is still empty here, and the cells below index it by
    // field.
    rows.begin(fields, kinds);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        JsonWriter& w = rows.row();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (i)
                w.ch(',');
            if (columns[i] < 0)
                w.null();
            else
                writeSqliteCell(w, st, columns[i], fields[i].type, kinds[i]);
        }
        rows.rowEnd();
    }
    if (rc != SQLITE_DONE) {
        // The message is copied before the reset and the rollback, since either can replace the
        // connection's last error. The reset comes before the rollback so that the failed query is
        // no longer active when the transaction ends.
        const QString text = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(st)));
        sqlite3_reset(st);
        if (inTransaction_)
            rollback();
        raiseDatabaseError(text);
    }
    // Done: the statement lets go of its read snapshot at once.
    sqlite3_reset(st);
    // Reached only after SQLITE_DONE. On a failure the exception leaves earlier, so the writer
    // holds the rows written so far but never gets its end.
    rows.end();
}

} // namespace appserver
