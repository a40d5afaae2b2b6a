#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "host/data/coretypes.h"
#include "rtl/export.h"

namespace hostfw {
class SqlBackend;
}

// The direct database connection. Driver identifiers: "SQLite" (the embedded default, QSQLITE),
// "PG" (QPSQL), "MSSQL" and "ORA" (QODBC), and "ODBC": any database through the ODBC driver
// ODBC_DRIVER names (QODBC, plain SQL: neither the SQL Server nor the Oracle statements).
// Connection parameters (SERVER, DATABASE, USER_NAME, PASSWORD, PORT, ODBC_DRIVER, and
// ODBC_OPTIONS: further attributes of an ODBC connection string, "KEY=value;...") come from
// settings, never from code; PASSWORD never reaches a log or the trace. The connection opens on
// first use, then AfterConnect runs.
//
// SQL Server and Oracle can be replaced by a recording backend (setRecording): it records every
// statement and answers with empty results or scripted rows.
class CBP_EXPORT SDatabase : public QObject {
    Q_OBJECT
public:
    enum class Kind { SQLite, PG, MSSQL, ORA, ODBC, Other };

    explicit SDatabase(QObject* owner = nullptr);
    ~SDatabase() override;

    // Letter case of the identifier is kept as given; the kind ignores it.
    QString driverID() const { return driverID_; }
    void setDriverID(const QString& id);
    Kind kind() const;
    static Kind kindOf(const QString& driverID);
    static QString kindName(Kind kind); // "SQLite", "PG", "MSSQL", "ORA", "ODBC", ""

    // ---- Connection parameters ----
    QString param(const QString& name) const; // names in upper case: SERVER, DATABASE, ...
    void setParam(const QString& name, const QString& value);
    const QMap<QString, QString>& connectionParams() const { return params_; }
    void setConnectionParams(const QMap<QString, QString>& params);
    // Reads the keys of one INI section (SERVER=..., DATABASE=..., PASSWORD=..., DriverID=...).
    // A missing file raises EInOutError. Returns the number of keys read.
    int loadParamsFromFile(const QString& path, const QString& section);
    // Reads <prefix>SERVER, <prefix>DATABASE, <prefix>USER_NAME, <prefix>PASSWORD, <prefix>PORT,
    // <prefix>ODBC_DRIVER, <prefix>ODBC_OPTIONS, <prefix>DRIVERID from the environment (those
    // that are set).
    int loadParamsFromEnvironment(const QString& prefix);

    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool on) { loginPrompt_ = on; }
    bool sTransac() const { return sTransac_; }
    void setSTransac(bool on) { sTransac_ = on; }
    int sIsolationLevel() const { return sIsolationLevel_; }
    void setSIsolationLevel(int level) { sIsolationLevel_ = level; }
    // Writes every statement to the log (category "cbp.sql") when set.
    bool sLogSQL() const { return logSQL_; }
    void setSLogSQL(bool on) { logSQL_ = on; }

    void setAfterConnect(std::function<void(SDatabase&)> handler)
    {
        afterConnect_ = std::move(handler);
    }

    // ---- Connection ----
    void open(); // raises EDatabaseError "<reason>: <driver text>" on failure
    void close();
    bool connected() const;
    void setConnected(bool on) { on ? open() : close(); }
    void ensureOpen()
    {
        if (!connected())
            open();
    }

    // ---- Direct execution in the same session ----
    // Runs a statement text (conditional blocks expanded, no parameters); returns rows affected.
    int execSQL(const QString& text);
    // Runs a statement with parameters bound by name; every marker must be bound.
    int execSQL(const QString& text, const TParams& params);
    // Runs a query and returns its rows.
    hostfw::DataPacket select(const QString& text, const TParams& params = {});

    // ---- Transactions (nested calls use savepoints) ----
    void startTransaction();
    void commit(); // a failed outermost commit rolls the transaction back and raises
    void rollback();
    bool inTransaction() const { return transactionDepth_ > 0; }

    // Statement text with the {IF <kind>} ... {fi} blocks of this connection's kind kept and
    // the others removed.
    QString expandConditionals(const QString& text) const;

    // ---- Trace ----
    hostfw::SqlTrace& trace() { return trace_; }
    const hostfw::SqlTrace& trace() const { return trace_; }

    // ---- Recording backend (SQL Server and Oracle only) ----
    // Raises EDatabaseError for the other kinds. Takes effect at the next open.
    void setRecording(bool on);
    bool recording() const { return recording_; }
    // New connections of kind MSSQL or ORA record by default (tests, offline tools).
    static void setRecordingByDefault(bool on);
    // The next SELECT whose text contains `match` answers with `rows` (persistent; last match
    // set wins). An empty match answers every SELECT. No script: an empty result with no fields.
    void scriptResult(const QString& match, const hostfw::DataPacket& rows);
    void clearScripts();
    // The next statement whose text contains `match` fails with the driver text `message`.
    void scriptFailure(const QString& match, const QString& message);
    const std::vector<std::pair<QString, hostfw::DataPacket>>& scriptedResults() const
    {
        return scripts_;
    }
    const std::vector<std::pair<QString, QString>>& scriptedFailures() const { return failures_; }

    // The Qt connection (not valid for the recording backend).
    QSqlDatabase qtDatabase() const;
    hostfw::SqlBackend& backend(); // opens on first use

private:
    friend class SQuery;
    void checkKind() const;

    QString driverID_ = QStringLiteral("SQLite");
    QMap<QString, QString> params_;
    bool loginPrompt_ = false;
    bool sTransac_ = false;
    int sIsolationLevel_ = 0;
    bool logSQL_ = false;
    bool recording_ = false;
    int transactionDepth_ = 0;
    std::function<void(SDatabase&)> afterConnect_;
    hostfw::SqlTrace trace_;
    std::unique_ptr<hostfw::SqlBackend> backend_;
    std::vector<std::pair<QString, hostfw::DataPacket>> scripts_;
    std::vector<std::pair<QString, QString>> failures_;
};
