// The recording double for SQL Server and Oracle, where no server runs: every statement is
// traced by the common layer; this answers with scripted rows or an empty result.
#include "host/data/sdatabase.h"
#include "host/data/sqlbackend.h"
#include "rtl/errors.h"

namespace hostfw {
namespace {

// Every answer depends on the statement text alone: bound values are dropped, exec() looks for a
// scripted failure and fetch() for a scripted packet. Both lists are held by reference, so they
// must outlive the cursor, and entries added after it was prepared still count.
class RecordingCursor : public SqlCursor {
public:
    RecordingCursor(QString text, const std::vector<std::pair<QString, DataPacket>>& scripts,
                    const std::vector<std::pair<QString, QString>>& failures)
        : text_(std::move(text)), scripts_(scripts), failures_(failures)
    {
        // Six characters cover the longer keyword once leading blanks are gone: "  with t as"
        // becomes "WITH T" and counts as a query.
        const QString head = text_.trimmed().left(6).toUpper();
        select_ = head.startsWith(QLatin1String("SELECT")) ||
                  head.startsWith(QLatin1String("WITH"));
    }

    void bind(int, const rtl::Variant&, TFieldType) override {}

    void exec() override
    {
        // Searched from the end, so the failure added last wins when several keys occur in the
        // text.
        for (auto it = failures_.rbegin(); it != failures_.rend(); ++it)
            if (text_.contains(it->first, Qt::CaseInsensitive))
                throw rtl::EDatabaseError(QStringLiteral("Error al ejecutar la sentencia: ") +
                                          it->second);
    }

    bool hasResult() const override { return select_; }
    int rowsAffected() const override { return select_ ? -1 : 0; }

    void fetch(DataPacket& out, bool metadataOnly) override
    {
        out = DataPacket();
        // The newest match wins here too. An empty key fits any statement, so a catch-all has to
        // be added before the specific entries or it hides them. With no match the packet stays
        // empty, without fields or rows.
        for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it)
            if (it->first.isEmpty() || text_.contains(it->first, Qt::CaseInsensitive)) {
                out = it->second;
                break;
            }
        // The field definitions stay, so a caller can still read the columns.
        if (metadataOnly)
            out.rows.clear();
    }

private:
    QString text_;
    bool select_ = false;
    const std::vector<std::pair<QString, DataPacket>>& scripts_;
    const std::vector<std::pair<QString, QString>>& failures_;
};

class RecordingBackend : public SqlBackend {
public:
    RecordingBackend(const std::vector<std::pair<QString, DataPacket>>& scripts,
                     const std::vector<std::pair<QString, QString>>& failures)
        : scripts_(scripts), failures_(failures)
    {
    }
    void open() override { open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    // Only the second text reaches the cursor, so scripted keys are compared with that one.
    std::unique_ptr<SqlCursor> prepare(const QString&, const QString& named, int) override
    {
        return std::make_unique<RecordingCursor>(named, scripts_, failures_);
    }
    void begin() override {}
    void commit() override {}
    void rollback() override {}
    void savepoint(const QString&) override {}
    void releaseSavepoint(const QString&) override {}
    void rollbackToSavepoint(const QString&) override {}
    // With false, SQuery::applyUpdates notes a row that fails inside its batch transaction and
    // goes on, instead of rolling back and replaying the rows under savepoints.
    bool failureAbortsTransaction() const override { return false; }

private:
    const std::vector<std::pair<QString, DataPacket>>& scripts_;
    const std::vector<std::pair<QString, QString>>& failures_;
    bool open_ = false;
};

} // namespace

std::unique_ptr<SqlBackend> makeRecordingBackend(SDatabase& db)
{
    return std::make_unique<RecordingBackend>(db.scriptedResults(), db.scriptedFailures());
}

} // namespace hostfw
