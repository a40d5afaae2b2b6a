#pragma once

#include <memory>
#include <span>
#include <vector>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "host/data/coretypes.h"
#include "rtl/variant.h"

class SDatabase;

namespace hostfw {

// A prepared statement of a backend, bound by marker position.
class SqlCursor {
public:
    virtual ~SqlCursor();
    virtual void bind(int position, const rtl::Variant& value, TFieldType type) = 0;
    // Raises EDatabaseError carrying the driver text.
    virtual void exec() = 0;
    virtual bool hasResult() const = 0;
    // Columns (and rows unless metadataOnly) of the result.
    virtual void fetch(DataPacket& out, bool metadataOnly) = 0;
    virtual int rowsAffected() const = 0;
};

class ColumnStore;

// One INSERT prepared by the database's own interface, its values bound straight from the
// dataset's column stores, several rows a statement.
class RowWriter {
public:
    virtual ~RowWriter();
    // Rows the next statement takes when `left` rows are still to go (1 to left).
    virtual size_t rowsPerStatement(size_t left) const = 0;
    // The rows (buffer indexes) in one statement. Raises EDatabaseError carrying the driver
    // text when the database refuses it: then none of them was written.
    virtual void write(std::span<const int> rows) = 0;
    // After a refusal: whether the database rolled the whole transaction back by itself.
    virtual bool transactionEnded() const = 0;
};

// A marker's values: the column store of a field and the field's type.
struct WriterColumn {
    const ColumnStore* store = nullptr;
    TFieldType type = ftUnknown;
};

// The connection behind an SDatabase: the Qt SQL drivers, or the recording double.
class SqlBackend {
public:
    virtual ~SqlBackend();
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // positional: the statement with "?" markers; named: the same with its colon markers.
    virtual std::unique_ptr<SqlCursor> prepare(const QString& positional, const QString& named,
                                               int markerCount) = 0;
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual void savepoint(const QString& name) = 0;
    virtual void releaseSavepoint(const QString& name) = 0;
    virtual void rollbackToSavepoint(const QString& name) = 0;
    // Whether a failed statement spoils the open transaction (so rows need savepoints).
    virtual bool failureAbortsTransaction() const = 0;
    // The INSERT into `table` of the columns `names`, one value store each, in order. Null
    // where the backend has no such path (the statement then goes through a cursor).
    virtual std::unique_ptr<RowWriter> rowWriter(const QString& /*table*/,
                                                 const QStringList& /*names*/,
                                                 std::vector<WriterColumn> /*columns*/)
    {
        return nullptr;
    }
};

std::unique_ptr<SqlBackend> makeQtBackend(SDatabase& db);
std::unique_ptr<SqlBackend> makeRecordingBackend(SDatabase& db);
QSqlDatabase qtDatabaseOf(SqlBackend& backend); // invalid for the recording backend

// A statement ready to run on a connection: markers parsed, cursor prepared once, values bound
// from parameters by name, every run traced (and logged when asked).
class PreparedStatement {
public:
    PreparedStatement(SDatabase& db, const QString& text, bool log);
    ~PreparedStatement();
    const QStringList& names() const;
    // Raises EDatabaseError "Parameter '<name>' has no value" for an unbound marker.
    void bind(const TParams& params);
    void bindValues(const std::vector<std::pair<rtl::Variant, TFieldType>>& byName);
    void exec();
    bool hasResult() const;
    void fetch(DataPacket& out, bool metadataOnly = false);
    int rowsAffected() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace hostfw
