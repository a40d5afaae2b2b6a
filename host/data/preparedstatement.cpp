/*
 * Runs an SQL statement with named markers on a backend that binds by position. The constructor
 * expands and parses the text, maps each marker occurrence to its distinct name and prepares a
 * cursor. bind() looks up the values by name and bindValues() spreads them over the positions;
 * exec() then logs, traces and runs the statement. The result calls go straight to the cursor. A
 * statement with markers must be bound before exec().
 */
#include <QHash>
#include <QLoggingCategory>

#include "host/data/sdatabase.h"
#include "host/data/sqlbackend.h"
#include "host/data/sqltext.h"
#include "rtl/errors.h"

Q_LOGGING_CATEGORY(lcCbpSql, "cbp.sql")

namespace hostfw {

struct PreparedStatement::Impl {
    // A reference, so the database must outlive the statement.
    SDatabase& db;
    QString text; // expanded, with its markers
    ParsedStatement parsed;
    std::unique_ptr<SqlCursor> cursor;
    bool log = false;
    // What the log and the trace show; filled only when one of them is on at binding time.
    std::vector<std::pair<QString, rtl::Variant>> bound; // by distinct name
    // For each marker position, the index of its name in parsed.names.
    std::vector<int> occurrenceToName;
    bool boundOnce = false;
    Impl(SDatabase& d) : db(d) {}
};

PreparedStatement::PreparedStatement(SDatabase& db, const QString& text, bool log)
    : d(std::make_unique<Impl>(db))
{
    d->log = log || db.sLogSQL();
    d->text = db.expandConditionals(text);
    d->parsed = parseStatement(d->text);
    // By a hash of the names: a many-row INSERT has thousands of markers.
    QHash<QString, int> byName;
    byName.reserve(d->parsed.names.size());
    // Names and occurrences are both looked up by markerKey(), so they meet under the same form of
    // the name.
    for (int i = 0; i < d->parsed.names.size(); ++i)
        byName.insert(markerKey(d->parsed.names[i]), i);
    d->occurrenceToName.reserve(size_t(d->parsed.occurrences.size()));
    // For "a = :x or b = :y or c = :x" the names are x, y and the map becomes 0, 1, 0.
    for (const QString& occ : d->parsed.occurrences)
        d->occurrenceToName.push_back(byName.value(markerKey(occ), 0));
    d->cursor = db.backend().prepare(d->parsed.positional, d->text,
                                     static_cast<int>(d->parsed.occurrences.size()));
}

// Defaulted here because the unique_ptr needs the complete Impl to delete it.
PreparedStatement::~PreparedStatement() = default;

const QStringList& PreparedStatement::names() const
{
    return d->parsed.names;
}

void PreparedStatement::bind(const TParams& params)
{
    // Collected in the order of the names, as bindValues() expects. A missing value raises before
    // the cursor is touched, and parameters the statement does not name are ignored.
    std::vector<std::pair<rtl::Variant, TFieldType>> values;
    values.reserve(d->parsed.names.size());
    for (const QString& name : d->parsed.names) {
        const TParam* p = params.findParam(name);
        if (!p || !p->bound())
            throw rtl::EDatabaseError(QStringLiteral("Parameter '%1' has no value assigned")
                                          .arg(name));
        values.emplace_back(p->value(), p->dataType());
    }
    bindValues(values);
}

void PreparedStatement::bindValues(const std::vector<std::pair<rtl::Variant, TFieldType>>& byName)
{
    // The loop below indexes byName without a check, so the counts must agree first.
    if (byName.size() != static_cast<size_t>(d->parsed.names.size()))
        throw rtl::EDatabaseError(QStringLiteral("Parameter count mismatch: %1 values for %2")
                                      .arg(byName.size())
                                      .arg(d->parsed.names.size()));
    // Positions count from 0, and a name used twice has its value bound at both.
    for (size_t pos = 0; pos < d->occurrenceToName.size(); ++pos) {
        const auto& [value, type] = byName[d->occurrenceToName[pos]];
        d->cursor->bind(static_cast<int>(pos), value, type);
    }
    d->boundOnce = true;
    // Cleared even when nothing is recorded, so values of an earlier binding are not shown with
    // this one.
    d->bound.clear();
    if (d->db.trace().enabled() || d->log) {
        d->bound.reserve(byName.size());
        for (int i = 0; i < d->parsed.names.size(); ++i)
            d->bound.emplace_back(d->parsed.names[i], byName[i].first);
    }
}

void PreparedStatement::exec()
{
    // Without markers there is nothing to bind, so such a statement may run directly. After one
    // binding, later calls pass as well.
    if (!d->boundOnce && !d->parsed.names.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("Parameter '%1' has no value assigned")
                                      .arg(d->parsed.names.first()));
    TracedStatement t;
    t.text = d->text;
    t.params = d->bound;
    if (d->log) {
        QStringList shown;
        for (const auto& [n, v] : t.params)
            shown << n + QLatin1Char('=') +
                         (v.isEmptyOrNull() ? QStringLiteral("NULL") : v.toString());
        // simplified() puts a statement of several lines on one log line.
        qCInfo(lcCbpSql).noquote()
            << d->db.objectName() << t.text.simplified() << shown.join(QStringLiteral(", "));
    }
    // Recorded before running, so a statement that fails is in the trace too. The log above reads
    // t, so the move has to come after it.
    d->db.trace().record(std::move(t));
    d->cursor->exec();
}

bool PreparedStatement::hasResult() const
{
    return d->cursor->hasResult();
}

void PreparedStatement::fetch(DataPacket& out, bool metadataOnly)
{
    d->cursor->fetch(out, metadataOnly);
}

int PreparedStatement::rowsAffected() const
{
    return d->cursor->rowsAffected();
}

} // namespace hostfw
