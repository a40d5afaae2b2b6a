// Brings a database made by an earlier version up to the current scripts: columns the scripts
// cannot add (CREATE TABLE IF NOT EXISTS skips a table that exists) come first, then the
// scripts themselves, which add the new tables and indexes.
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include "rtl/errors.h"
#include "schema/schema.h"

namespace schema {
namespace {

const QString kErrorPrefix = QStringLiteral("Error al crear el esquema de la base de datos: ");

struct NewColumn {
    const char* table;
    const char* column;
    const char* type; // as ALTER TABLE ... ADD COLUMN takes it on SQLite and PostgreSQL
};

// Columns added after the first release, in the order they came.
const NewColumn kNewColumns[] = {
    {"GN_RGPRO", "NRO_ERRO", "INTEGER"},
    {"GN_RGPRO", "IND_FINA", "CHAR(1)"},
    {"BP_MVDES", "RMT_DESE", "INTEGER"},
    {"BP_MVDES", "EST_MOVI", "CHAR(1) NOT NULL DEFAULT 'V'"},
    {"BP_MVDES", "VPR_ANTE", "DOUBLE PRECISION"},
    {"BP_MVDES", "VPR_NUEV", "DOUBLE PRECISION"},
    {"BP_MVDES", "SPR_ANTE", "DOUBLE PRECISION"},
    {"BP_MVDES", "SPR_NUEV", "DOUBLE PRECISION"},
    {"BP_MVDES", "SCA_ANTE", "DOUBLE PRECISION"},
    {"BP_MVDES", "SCA_NUEV", "DOUBLE PRECISION"},
    {"BP_MVDES", "VCU_ANTE", "DOUBLE PRECISION"},
    {"BP_MVDES", "VCU_NUEV", "DOUBLE PRECISION"},
    {"BP_MVDES", "FPR_ANTE", "TIMESTAMP"},
    {"BP_MVDES", "FPR_NUEV", "TIMESTAMP"},
    {"BP_MVDES", "RMT_MORI", "INTEGER"},
    {"BP_DESEM", "TIP_DESE", "CHAR(1) NOT NULL DEFAULT 'D'"},
};

bool hasColumn(const QSqlRecord& record, const char* column)
{
    return record.indexOf(QLatin1String(column)) >= 0 ||
           record.indexOf(QString::fromLatin1(column).toLower()) >= 0;
}

void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw rtl::EDatabaseError(kErrorPrefix + q.lastError().text());
}

// The unique index over standing movements cannot be made while two of them share a loan and
// a date: the operator is told which, and nothing of the upgrade is kept.
void refuseDuplicateMovements(QSqlDatabase& db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT COD_EMPR, RMT_PRES, FEC_PROC, COUNT(*) FROM BP_MVDES WHERE EST_MOVI = 'V' "
            "GROUP BY COD_EMPR, RMT_PRES, FEC_PROC HAVING COUNT(*) > 1 "
            "ORDER BY COD_EMPR, RMT_PRES, FEC_PROC")))
        throw rtl::EDatabaseError(kErrorPrefix + q.lastError().text());
    QStringList found;
    int total = 0;
    while (q.next()) {
        ++total;
        if (found.size() < 10)
            found << QStringLiteral("empresa %1, préstamo %2, fecha %3 (%4 movimientos)")
                         .arg(q.value(0).toInt())
                         .arg(q.value(1).toInt())
                         .arg(q.value(2).toString().left(10))
                         .arg(q.value(3).toInt());
    }
    if (total == 0)
        return;
    throw rtl::EDatabaseError(
        QStringLiteral("No se puede actualizar la base de datos: %1 préstamos tienen más de un "
                       "desembolso complementario vigente en la misma fecha de proceso (BP_MVDES)"
                       ": %2%3. Revise esos movimientos antes de iniciar el servidor.")
            .arg(total)
            .arg(found.join(QStringLiteral("; ")),
                 total > found.size() ? QStringLiteral("; ...") : QString()));
}

// Movements older than the before and after columns keep what they knew: the balance before
// and after, and the process date the run wrote on the loan. The other columns stay NULL (the
// amount, capital and instalment before cannot be known exactly), so a reversal refuses them.
void migrateMovements(QSqlDatabase& db)
{
    exec(db, QStringLiteral("UPDATE BP_MVDES SET SPR_ANTE = SAL_ANTE, SPR_NUEV = SAL_NUEV, "
                            "FPR_NUEV = FEC_PROC WHERE VPR_NUEV IS NULL AND SPR_NUEV IS NULL"));
}

// The identity index of an earlier version also held reversed disbursements: made again by
// the scripts without them.
void dropOldIdentityIndex(QSqlDatabase& db, Dialect dialect)
{
    QSqlQuery q(db);
    const QString look = dialect == Dialect::PostgreSQL
                             ? QStringLiteral("SELECT indexdef FROM pg_indexes "
                                              "WHERE indexname = 'bp_desem_iden'")
                             : QStringLiteral("SELECT sql FROM sqlite_master "
                                              "WHERE type = 'index' AND name = 'BP_DESEM_IDEN'");
    if (!q.exec(look))
        throw rtl::EDatabaseError(kErrorPrefix + q.lastError().text());
    if (!q.next() || q.value(0).toString().contains(QLatin1String("'X'")))
        return;
    q.finish();
    exec(db, QStringLiteral("DROP INDEX BP_DESEM_IDEN"));
}

} // namespace

bool needsUpgrade(const QSqlDatabase& db)
{
    const QStringList tables = db.tables();
    for (const NewColumn& c : kNewColumns) {
        if (!tables.contains(QLatin1String(c.table), Qt::CaseInsensitive))
            continue;
        if (!hasColumn(db.record(QLatin1String(c.table)), c.column) &&
            !hasColumn(db.record(QString::fromLatin1(c.table).toLower()), c.column))
            return true;
    }
    return false;
}

void upgradeSchema(QSqlDatabase& db)
{
    const Dialect dialect = dialectOf(db);
    if (dialect != Dialect::SQLite && dialect != Dialect::PostgreSQL)
        throw rtl::EDatabaseError(kErrorPrefix +
                                  QStringLiteral("la actualización solo se hace en SQLite y "
                                                 "PostgreSQL; use los scripts de schema/"));
    if (!db.transaction())
        throw rtl::EDatabaseError(kErrorPrefix + db.lastError().text());
    try {
        // The scripts skip what exists; PostgreSQL would say so for every table.
        if (dialect == Dialect::PostgreSQL)
            exec(db, QStringLiteral("SET LOCAL client_min_messages = warning"));
        const QStringList tables = db.tables();
        bool movementColumnsAdded = false;
        for (const NewColumn& c : kNewColumns) {
            if (!tables.contains(QLatin1String(c.table), Qt::CaseInsensitive))
                continue;
            // PostgreSQL folds the unquoted names of the scripts to lower case.
            if (hasColumn(db.record(QLatin1String(c.table)), c.column) ||
                hasColumn(db.record(QString::fromLatin1(c.table).toLower()), c.column))
                continue;
            exec(db,
                 QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                     .arg(QLatin1String(c.table), QLatin1String(c.column), QLatin1String(c.type)));
            if (qstrcmp(c.column, "SPR_NUEV") == 0)
                movementColumnsAdded = true;
        }
        if (movementColumnsAdded)
            migrateMovements(db);
        if (tables.contains(QStringLiteral("BP_DESEM"), Qt::CaseInsensitive))
            dropOldIdentityIndex(db, dialect);
        if (tables.contains(QStringLiteral("BP_MVDES"), Qt::CaseInsensitive))
            refuseDuplicateMovements(db);
        for (const QString& statement : splitStatements(scriptText(dialect)))
            exec(db, statement);
        if (!db.commit())
            throw rtl::EDatabaseError(kErrorPrefix + db.lastError().text());
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace schema
