#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "datacore/datapacket.h"
#include "datacore/sqltrace.h"
#include "protocol/selection/loan_selection.h"

namespace protocol {
class JsonWriter;
class PacketRows;
} // namespace protocol

namespace appserver {

using SqlParams = std::vector<protocol::selection::BoundValue>;

// A variant as the data-access layer binds it on db's driver (dates in its stored form).
QVariant toSqlValue(const rtl::Variant& value, const QSqlDatabase& db);
// A column value read back as the variant kind of a data-packet field.
rtl::Variant fromSqlValue(const QVariant& value, TFieldType type);

// The server's statements (sign-in and the services) on the calling worker's connection. Every
// value is bound by name; no statement text comes from a client. Each statement sent is
// recorded in the process-wide trace (serviceTrace) before it runs.
class ServiceSql {
public:
    explicit ServiceSql(QSqlDatabase db) : db_(std::move(db)) {}

    // Rows affected. Raises rtl::EDatabaseError carrying the driver's text.
    int exec(const QString& sql, const SqlParams& params = {});
    // Rows of a query, typed by the given fields (matched to the result's columns by name).
    datacore::DataPacket select(const QString& sql, const SqlParams& params,
                                const std::vector<datacore::DataPacketField>& fields);
    // The same rows written as a packet's JSON (protocol::writePacket's form) one by one from
    // the cursor, without a packet or a Qt value per cell: through SQLite's C API on SQLite.
    void writeSelect(const QString& sql, const SqlParams& params,
                     const std::vector<datacore::DataPacketField>& fields, protocol::JsonWriter& w);
    // The same rows through a row writer (one packet text or the lines of a streamed reply).
    void writeSelect(const QString& sql, const SqlParams& params,
                     const std::vector<datacore::DataPacketField>& fields,
                     protocol::PacketRows& rows);

    void begin();
    void commit();
    void rollback();

    QSqlDatabase& database() { return db_; }

private:
    QSqlQuery& run(const QString& sql, const SqlParams& params);
    [[noreturn]] void fail(const QSqlError& error);
    QSqlDatabase db_;
    std::optional<QSqlQuery> own_; // the statement on a connection that keeps none
    bool inTransaction_ = false;
};

// Commits on commit(), rolls back on destruction otherwise.
class SqlTransaction {
public:
    explicit SqlTransaction(ServiceSql& sql) : sql_(sql) { sql_.begin(); }
    ~SqlTransaction();
    void commit();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

private:
    ServiceSql& sql_;
    bool done_ = false;
};

// Records a statement sent by other means than ServiceSql (the run's direct database paths), so
// that the trace holds every statement of the server.
void traceStatement(const QString& sql, const SqlParams& params = {});
// The error every failed statement raises: rtl::EDatabaseError with the database's text.
[[noreturn]] void raiseDatabaseError(const QString& text);
// How many statements have failed in this process (raiseDatabaseError), for the metrics.
std::uint64_t failedStatements();

// What the server sent to the database, for tests run in the server's process.
std::vector<datacore::TracedStatement> serviceTrace();
void clearServiceTrace();

} // namespace appserver
