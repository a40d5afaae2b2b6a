#pragma once

#include <memory>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "host/data/dataset.h"
#include "host/data/sdatabase.h"
#include "rtl/export.h"

namespace hostfw {
class PreparedStatement;
}

// A query on a direct connection. Parameters come from the colon markers of the statement and
// are bound by name; every marker must have a value before the statement runs. The statement
// lines are joined with "\n"; "{IF <kind>}" ... "{fi}" blocks are expanded for the connection's
// kind before prepare. Failures raise EDatabaseError "<what>: <driver text>".
//
// Cached updates: rows appended to an open query are kept locally until applyUpdates inserts
// them in one transaction. An auto-increment field is numbered 1, 2, ... on the client and left
// out of the INSERT (the database generates it).
class CBP_EXPORT SQuery : public TDataSet {
    Q_OBJECT
public:
    explicit SQuery(QObject* owner = nullptr);
    ~SQuery() override;

    SDatabase* connection() const { return connection_.data(); }
    void setConnection(SDatabase* db);

    // The statement lines; changing them closes nothing but re-reads the markers.
    QStringList& sql() { return sql_; }
    const QStringList& sql() const { return sql_; }
    void setSql(const QStringList& lines) { sql_ = lines; }
    void setSqlText(const QString& text);
    QString sqlText() const { return sql_.join(QLatin1Char('\n')); }

    // Host settings.
    int company() const { return company_; }
    void setCompany(int company) { company_ = company; }
    bool debugMode() const { return debugMode_; }
    void setDebugMode(bool on) { debugMode_ = on; }
    bool sLogSQL() const { return logSQL_; }
    void setSLogSQL(bool on) { logSQL_ = on; }

    // Runs a statement that returns no rows (the query stays closed).
    void execSQL();
    int rowsAffected() const { return rowsAffected_; }

    // ---- Cached updates ----
    bool cachedUpdates() const { return cachedUpdates_; }
    void setCachedUpdates(bool on);
    // Table the rows are inserted into; by default the first name after FROM in the statement.
    QString updateTableName() const;
    void setUpdateTableName(const QString& table) { updateTable_ = table; }
    // Fields ("A;B") made auto-increment at open.
    void setAutoIncFields(const QString& fields) { autoIncFields_ = fields; }
    QString autoIncFields() const { return autoIncFields_; }
    int changeCount() const;
    // Inserts the pending rows in one transaction, so a row that fails leaves nothing behind and
    // stays pending while the others are saved. The rows go as one batch (on PostgreSQL as
    // many-row INSERTs, one round trip per 1,000 rows; on SQLite up to 64 rows a statement, a
    // refused statement's rows again one by one); only where a refused row spoils the
    // transaction (PostgreSQL) is the batch undone and redone with a savepoint per row. Stops and
    // rolls everything back once more than maxErrors rows failed (maxErrors < 0: no limit). Returns
    // the number of rows that failed.
    int applyUpdates(int maxErrors = -1);
    // Clears the change log: every row counts as saved.
    void commitUpdates();
    // Drops the pending rows.
    void cancelUpdates();
    // Driver text of each row that failed in the last applyUpdates.
    const QStringList& applyErrors() const { return applyErrors_; }

protected:
    void doOpen(hostfw::DataPacket& packet) override;
    void doClose() override;
    void doAfterPost(int rowIndex, bool inserting) override;
    void doBeforeDelete(int rowIndex) override;
    void doAfterDelete(int rowIndex) override;
    bool doCanModify() const override;
    void doBeforePost(int rowIndex, bool inserting) override;
    rtl::Variant doNewValue(const TField& field) override;
    void syncParams() override;

private:
    SDatabase& db() const;
    QString preparedText() const;
    std::unique_ptr<hostfw::PreparedStatement> prepareStatement(const QString& text) const;

    QPointer<SDatabase> connection_;
    QStringList sql_;
    QString parsedFor_;
    bool parsedOnce_ = false;
    int company_ = 0;
    bool debugMode_ = false;
    bool logSQL_ = false;
    int rowsAffected_ = 0;
    bool cachedUpdates_ = false;
    QString updateTable_;
    QString autoIncFields_;
    std::vector<int> pending_; // buffer indexes of the rows not applied yet, in order
    int nextAutoInc_ = 1;
    QStringList applyErrors_;
    QString manyKey_, manyText_; // the last many-row INSERT and what it was built for
};
