#include "host/data/squery.h"

#include <algorithm>
#include <map>
#include <span>

#include <QRegularExpression>

#include "host/data/sdatabase.h"
#include "host/data/sqlbackend.h"
#include "host/data/sqltext.h"
#include "rtl/errors.h"

using rtl::Variant;

SQuery::SQuery(QObject* owner) : TDataSet(owner) {}

SQuery::~SQuery() = default;

void SQuery::setConnection(SDatabase* db)
{
    if (db == connection_)
        return;
    close();
    connection_ = db;
}

void SQuery::setSqlText(const QString& text)
{
    sql_ = hostfw::splitStatementLines(text);
}

SDatabase& SQuery::db() const
{
    if (!connection_)
        throw rtl::EDatabaseError(QStringLiteral("La consulta %1 no tiene conexión asignada")
                                      .arg(objectName()));
    return *connection_;
}

void SQuery::syncParams()
{
    const QString text = sqlText();
    if (parsedOnce_ && text == parsedFor_)
        return;
    params_.rebuild(hostfw::parseStatement(text).names);
    parsedFor_ = text;
    parsedOnce_ = true;
}

std::unique_ptr<hostfw::PreparedStatement> SQuery::prepareStatement(const QString& text) const
{
    return std::make_unique<hostfw::PreparedStatement>(db(), text, debugMode_ || logSQL_);
}

void SQuery::doOpen(hostfw::DataPacket& packet)
{
    auto st = prepareStatement(sqlText());
    st->bind(params());
    st->exec();
    if (!st->hasResult())
        throw rtl::EDatabaseError(QStringLiteral("La sentencia de la consulta %1 no devuelve filas")
                                      .arg(objectName()));
    st->fetch(packet);
    const QStringList autoInc = autoIncFields_.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (auto& meta : packet.fields)
        for (const QString& name : autoInc)
            if (meta.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                meta.type = ftAutoInc;
    pending_.clear();
    nextAutoInc_ = 1;
    applyErrors_.clear();
}

void SQuery::doClose()
{
    pending_.clear();
    nextAutoInc_ = 1;
}

void SQuery::execSQL()
{
    close();
    auto st = prepareStatement(sqlText());
    st->bind(params());
    SDatabase& d = db();
    const bool wrap = d.sTransac() && !d.inTransaction();
    if (wrap)
        d.startTransaction();
    try {
        st->exec();
    } catch (...) {
        if (wrap)
            d.rollback();
        throw;
    }
    if (wrap)
        d.commit();
    rowsAffected_ = st->rowsAffected();
}

// ---------------------------------------------------------------- cached updates

void SQuery::setCachedUpdates(bool on)
{
    if (on == cachedUpdates_)
        return;
    if (active() && !pending_.empty())
        throw rtl::EDatabaseError(
            QStringLiteral("No se puede cambiar el modo de actualización con cambios pendientes"));
    cachedUpdates_ = on;
}

QString SQuery::updateTableName() const
{
    if (!updateTable_.isEmpty())
        return updateTable_;
    static const QRegularExpression from(QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_.$]*)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = from.match(sqlText());
    return m.hasMatch() ? m.captured(1) : QString();
}

bool SQuery::doCanModify() const
{
    return cachedUpdates_;
}

Variant SQuery::doNewValue(const TField& field)
{
    if (field.autoIncrement())
        return Variant(nextAutoInc_++);
    return Variant::null();
}

namespace {
[[noreturn]] void notAppended()
{
    throw rtl::EDatabaseError(
        QStringLiteral("Solo se pueden modificar las filas agregadas que aún no se han aplicado"));
}
} // namespace

void SQuery::doBeforePost(int rowIndex, bool inserting)
{
    if (!inserting && std::find(pending_.begin(), pending_.end(), rowIndex) == pending_.end())
        notAppended();
}

void SQuery::doAfterPost(int rowIndex, bool inserting)
{
    if (inserting)
        pending_.push_back(rowIndex);
}

void SQuery::doBeforeDelete(int rowIndex)
{
    if (std::find(pending_.begin(), pending_.end(), rowIndex) == pending_.end())
        notAppended();
}

void SQuery::doAfterDelete(int rowIndex)
{
    std::vector<int> next;
    for (int i : pending_) {
        if (i == rowIndex)
            continue;
        next.push_back(i > rowIndex ? i - 1 : i);
    }
    pending_ = std::move(next);
}

int SQuery::changeCount() const
{
    return static_cast<int>(pending_.size());
}

void SQuery::commitUpdates()
{
    pending_.clear();
}

void SQuery::cancelUpdates()
{
    if (state() == dsEdit || state() == dsInsert)
        cancel();
    std::vector<int> rows = pending_;
    std::sort(rows.rbegin(), rows.rend());
    pending_.clear();
    for (int r : rows)
        removeBufferRow(r);
    refilter();
}

namespace {

// Values in one many-row INSERT: well under PostgreSQL's limit on bound values.
constexpr int kValuesPerInsert = 30000;
constexpr int kRowsPerInsert = 1000;

// "INSERT INTO t (a, b) VALUES (:R0_0, :R0_1), (:R1_0, :R1_1), ..." for rows rows.
QString manyRowInsert(const QString& table, const QStringList& names, int rows)
{
    QString text =
        QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, names.join(QStringLiteral(", ")));
    text.reserve(text.size() + rows * names.size() * 12);
    for (int r = 0; r < rows; ++r) {
        text += r == 0 ? QStringLiteral("(") : QStringLiteral(", (");
        for (int c = 0; c < names.size(); ++c) {
            text += c > 0 ? QStringLiteral(", :R") : QStringLiteral(":R");
            text += QString::number(r) + QLatin1Char('_') + QString::number(c);
        }
        text += QLatin1Char(')');
    }
    return text;
}

} // namespace

int SQuery::applyUpdates(int maxErrors)
{
    checkActive();
    if (state() == dsEdit || state() == dsInsert)
        post();
    applyErrors_.clear();
    if (pending_.empty())
        return 0;
    const QString table = updateTableName();
    if (table.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("No se encontró la tabla de la consulta %1")
                                      .arg(objectName()));

    // The INSERT names every data field but the ones the database generates.
    std::vector<const TField*> columns;
    QStringList names, markers;
    for (const TField* f : fields()) {
        if (f->isCalculated() || f->autoIncrement())
            continue;
        columns.push_back(f);
        names << f->fieldName();
        markers << QLatin1Char(':') + f->fieldName();
    }
    const QString text = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(table, names.join(QStringLiteral(", ")),
                                  markers.join(QStringLiteral(", ")));

    SDatabase& d = db();
    auto& backend = d.backend();
    const bool abortsTransaction = backend.failureAbortsTransaction();
    // PostgreSQL takes many rows in one INSERT: a flush is then one statement (one round trip)
    // per kRowsPerInsert rows. SQLite has no round trips to save, and one prepared row at a
    // time costs it less than binding a statement of thousands of values; Oracle has no
    // many-row VALUES.
    const bool manyRows = d.kind() == SDatabase::Kind::PG && !columns.empty() &&
                          pending_.size() > 1;
    const int rowsPerInsert = std::clamp(kValuesPerInsert / std::max<int>(1, int(columns.size())),
                                         1, kRowsPerInsert);
    std::vector<int> failed;
    int errors = 0;
    std::vector<std::pair<Variant, TFieldType>> values(columns.size());
    auto bindRow = [&](int row) {
        for (size_t c = 0; c < columns.size(); ++c)
            values[c] = {bufferValue(row, columns[c]->index()), columns[c]->dataType()};
    };
    auto noteFailure = [&](int row, const rtl::Exception& e) {
        ++errors;
        failed.push_back(row);
        applyErrors_ << e.message();
        return maxErrors >= 0 && errors > maxErrors;
    };
    // Row by row, each row's failure noted; false once over the limit.
    auto rowByRow = [&](std::span<const int> rows, bool savepoints) {
        auto st = prepareStatement(text);
        const QString sp = QStringLiteral("cbp_row");
        for (int row : rows) {
            bindRow(row);
            if (savepoints)
                backend.savepoint(sp);
            try {
                st->bindValues(values);
                st->exec();
                if (savepoints)
                    backend.releaseSavepoint(sp);
            } catch (const rtl::Exception& e) {
                if (savepoints) {
                    backend.rollbackToSavepoint(sp);
                    backend.releaseSavepoint(sp);
                }
                if (noteFailure(row, e))
                    return false;
            }
        }
        return true;
    };

    // The many-row INSERT of these rows, bound.
    auto manyRowStatement = [&](std::span<const int> chunk) {
        // The same text flush after flush: built once.
        const QString key = table + QLatin1Char('|') + names.join(QLatin1Char(',')) +
                            QLatin1Char('|') + QString::number(chunk.size());
        if (key != manyKey_) {
            manyText_ = manyRowInsert(table, names, int(chunk.size()));
            manyKey_ = key;
        }
        std::vector<std::pair<Variant, TFieldType>> many;
        many.reserve(chunk.size() * columns.size());
        for (int row : chunk)
            for (const TField* c : columns)
                many.emplace_back(bufferValue(row, c->index()), c->dataType());
        auto st = prepareStatement(manyText_);
        st->bindValues(many);
        return st;
    };

    bool refused = false;
    // Rows that fit one statement, outside a transaction of the caller's: the statement is
    // atomic by itself, so no BEGIN and COMMIT go with it and the flush is one round trip.
    const bool alone = manyRows && pending_.size() <= size_t(rowsPerInsert) && !d.inTransaction();
    if (alone) {
        try {
            manyRowStatement(pending_)->exec();
            pending_.clear();
            return 0;
        } catch (const rtl::Exception&) {
            refused = true; // nothing was written: redone row by row below
        }
    }

    // First the whole batch and nothing else: many rows a statement on PostgreSQL, else one
    // statement per row. Where a failed statement leaves the transaction usable (SQLite undoes
    // just that statement) the failure is noted and the batch goes on.
    // Where the backend writes rows from the buffer itself (SQLite): no variant per value, and
    // several rows a statement. Logged statements keep the cursor, which logs them.
    std::unique_ptr<hostfw::RowWriter> writer;
    if (!alone && !manyRows && !abortsTransaction && !debugMode_ && !logSQL_ && !d.sLogSQL()) {
        std::vector<hostfw::WriterColumn> bound;
        bound.reserve(columns.size());
        for (const TField* f : columns)
            bound.push_back({&bufferColumn(f->index()), f->dataType()});
        writer = backend.rowWriter(table, names, std::move(bound));
    }
    // The trace shows each statement the writer sends: one row with the fields' names, several
    // as the many-row INSERT.
    std::map<size_t, QString> tracedTexts;
    auto traceWrite = [&](std::span<const int> rows) {
        if (!d.trace().enabled())
            return;
        hostfw::TracedStatement t;
        if (rows.size() == 1) {
            t.text = text;
        } else {
            QString& many = tracedTexts[rows.size()];
            if (many.isEmpty())
                many = manyRowInsert(table, names, int(rows.size()));
            t.text = many;
        }
        t.params.reserve(rows.size() * columns.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            bindRow(rows[r]);
            for (size_t c = 0; c < columns.size(); ++c)
                t.params.emplace_back(rows.size() == 1 ? names[int(c)]
                                                       : QStringLiteral("R%1_%2").arg(r).arg(c),
                                      values[c].first);
        }
        d.trace().record(std::move(t));
    };
    if (!alone) {
        d.startTransaction();
        try {
            if (manyRows) {
                const std::span<const int> all(pending_);
                for (size_t at = 0; at < all.size() && !refused;) {
                    const auto chunk = all.subspan(at, std::min(all.size() - at,
                                                                size_t(rowsPerInsert)));
                    at += chunk.size();
                    try {
                        manyRowStatement(chunk)->exec();
                    } catch (const rtl::Exception&) {
                        if (abortsTransaction) {
                            refused = true;
                            break;
                        }
                        if (!rowByRow(chunk, false))
                            break;
                    }
                }
            } else if (writer) {
                // A refused statement wrote none of its rows (SQLite undoes it alone): they go
                // again one a statement, so only the refused ones stay out. A failure that
                // ended the transaction ends the apply: nothing of it was kept.
                const std::span<const int> all(pending_);
                bool over = false;
                auto send = [&](std::span<const int> rows) {
                    try {
                        traceWrite(rows);
                        writer->write(rows);
                        return true;
                    } catch (const rtl::Exception& e) {
                        if (writer->transactionEnded())
                            throw;
                        if (rows.size() == 1)
                            over = noteFailure(rows[0], e);
                        return false;
                    }
                };
                for (size_t at = 0; at < all.size() && !over;) {
                    const auto chunk = all.subspan(at, writer->rowsPerStatement(all.size() - at));
                    at += chunk.size();
                    if (send(chunk) || chunk.size() == 1)
                        continue;
                    for (size_t i = 0; i < chunk.size() && !over; ++i)
                        send(chunk.subspan(i, 1));
                }
            } else {
                auto st = prepareStatement(text);
                for (int row : pending_) {
                    bindRow(row);
                    try {
                        st->bindValues(values);
                        st->exec();
                    } catch (const rtl::Exception& e) {
                        if (abortsTransaction) {
                            refused = true;
                            break;
                        }
                        if (noteFailure(row, e))
                            break;
                    }
                }
            }
        } catch (...) {
            // The database may have ended the transaction itself: the failure is what counts.
            try {
                d.rollback();
            } catch (const rtl::Exception&) {
            }
            throw;
        }
        if (refused)
            d.rollback();
    }

    // The database refused a row and spoiled the transaction (or refused the statement alone):
    // the batch is redone row by row, each under a savepoint, so the failed rows leave nothing
    // and the others are saved.
    if (refused) {
        d.startTransaction();
        try {
            rowByRow(pending_, true);
        } catch (...) {
            d.rollback();
            throw;
        }
    }
    if (maxErrors >= 0 && errors > maxErrors) {
        d.rollback();
        return errors; // nothing applied: every row stays pending
    }
    d.commit();
    pending_ = std::move(failed);
    return errors;
}
