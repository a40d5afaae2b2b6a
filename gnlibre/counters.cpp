// Sequence counters (GN_CORMT).
//
// GenerarRMT reads the counter, reads the numbered table's maximum and writes the counter back;
// two callers doing that at once would draw the same number, so the three statements run in one
// transaction that holds the counter row: BEGIN IMMEDIATE on SQLite (the busy timeout of the
// connection lets a second caller wait), SELECT ... FOR UPDATE on PostgreSQL and Oracle, and
// the table hints UPDLOCK, HOLDLOCK on SQL Server.
#include <QRegularExpression>

#include "gnlibre/UGnLibre.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/errors.h"

namespace {

const QString kCounterWhere = QStringLiteral(
    " WHERE (COD_EMPR = :P_COD_EMPR) AND  (UPPER (NOM_TABL) = UPPER (:P_NOM_TABL)) ");

// The counter lookup, holding the row until the transaction ends.
QString counterLookup(SDatabase::Kind kind)
{
    switch (kind) {
    case SDatabase::Kind::MSSQL:
        return QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT WITH (UPDLOCK, HOLDLOCK) ") +
               kCounterWhere;
    case SDatabase::Kind::PG:
    case SDatabase::Kind::ORA:
        return QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT ") + kCounterWhere +
               QStringLiteral("FOR UPDATE");
    default:
        return QStringLiteral(" SELECT RMT_MAXI  FROM GN_CORMT ") + kCounterWhere;
    }
}

// Names spliced into the statement text: plain identifiers only. The table name must also
// fit NOM_TABL (30 characters).
constexpr int kMaxIdentifier = 30;

void checkIdentifier(const QString& name, const char* what)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (name.size() > kMaxIdentifier || !plain.match(name).hasMatch())
        throw rtl::EDatabaseError(
            QStringLiteral("Error en GenerarRMT: el nombre de %1 \"%2\" no es válido "
                           "(letras, dígitos y _, hasta %3 caracteres)")
                .arg(QString::fromLatin1(what), name, QString::number(kMaxIdentifier)));
}

// How long a SQLite caller waits for another's counter transaction.
constexpr int kSqliteCounterWaitMs = 120000;

// The counter's transaction; rolled back unless committed. Inside a transaction of the
// caller it becomes a savepoint, and the lock lasts until the caller ends its transaction.
class CounterTransaction {
public:
    explicit CounterTransaction(SDatabase& db) : db_(db)
    {
        immediate_ = db.kind() == SDatabase::Kind::SQLite && !db.inTransaction();
        if (immediate_) {
            // The statements below are this transaction's own: none may start another.
            savedTransac_ = db.sTransac();
            db.setSTransac(false);
            try {
                beginImmediate(db);
            } catch (...) {
                db.setSTransac(savedTransac_);
                throw;
            }
        } else {
            db.startTransaction();
        }
        open_ = true;
    }
    CounterTransaction(const CounterTransaction&) = delete;
    CounterTransaction& operator=(const CounterTransaction&) = delete;

    ~CounterTransaction()
    {
        if (open_) {
            try {
                if (immediate_)
                    db_.execSQL(QStringLiteral("ROLLBACK"));
                else
                    db_.rollback();
            } catch (const rtl::Exception&) {
                // The statement's own error is the one the caller gets.
            }
        }
        if (immediate_)
            db_.setSTransac(savedTransac_);
    }

    void commit()
    {
        if (immediate_)
            db_.execSQL(QStringLiteral("COMMIT"));
        else
            db_.commit();
        open_ = false;
    }

private:
    // SQLite's busy handler polls, so a caller that draws many numbers in a row can hold the
    // lock again before a waiting one wakes up; the wait for the counter's lock is therefore
    // much longer than the connection's own. Only this BEGIN waits that long.
    static void beginImmediate(SDatabase& db)
    {
        const hostfw::DataPacket current = db.select(QStringLiteral("PRAGMA busy_timeout"));
        const int saved = current.rows.empty() ? 0 : current.rows[0][0].toInt();
        const auto setTimeout = [&db](int ms) {
            db.select(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
        };
        setTimeout(kSqliteCounterWaitMs);
        try {
            db.execSQL(QStringLiteral("BEGIN IMMEDIATE"));
        } catch (...) {
            setTimeout(saved);
            throw;
        }
        setTimeout(saved);
    }

    SDatabase& db_;
    bool immediate_ = false;
    bool savedTransac_ = false;
    bool open_ = false;
};

} // namespace

qint32 TDtmGnLibre::GenerarRMT(const rtl::Variant& pDataIn)
{
    const qint16 company = static_cast<qint16>(pDataIn.at(0).toInt());
    const QString table = pDataIn.at(1).toString();
    const QString column = pDataIn.at(2).toString();
    checkIdentifier(table, "tabla");
    checkIdentifier(column, "columna");

    SDatabase& db = *DBGnLibre;
    const auto q = std::make_unique<SQuery>();
    q->setObjectName(QStringLiteral("QryGenerarRMT"));
    q->setConnection(DBGnLibre);

    const auto tableMaximum = [&] {
        q->close();
        q->setSqlText(QStringLiteral(" SELECT MAX (") + column +
                      QStringLiteral(") AS SECUENCIAL ") + QStringLiteral(" FROM ") + table +
                      QStringLiteral(" WHERE (COD_EMPR = :P_COD_EMPR) "));
        q->paramByName(QStringLiteral("P_COD_EMPR")).setAsInteger(company);
        q->open();
        return q->fieldByName(QStringLiteral("SECUENCIAL"))->asInteger();
    };
    const auto bindKey = [&](qint32 number) {
        q->paramByName(QStringLiteral("P_COD_EMPR")).setAsInteger(company);
        q->paramByName(QStringLiteral("P_NOM_TABL")).setAsString(table);
        q->paramByName(QStringLiteral("P_RMT_MAXI")).setAsInteger(number);
    };

    // Two first callers can both find no counter row; the one whose INSERT loses to the
    // other's key starts again and then finds the row.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        CounterTransaction tx(db);
        q->close();
        q->setSqlText(counterLookup(db.kind()));
        q->paramByName(QStringLiteral("P_COD_EMPR")).setAsInteger(company);
        q->paramByName(QStringLiteral("P_NOM_TABL")).setAsString(table);
        q->open();
        qint32 next = 0;
        if (!q->isEmpty() && !q->fieldByName(QStringLiteral("RMT_MAXI"))->isNull()) {
            const qint32 counter = q->fieldByName(QStringLiteral("RMT_MAXI"))->asInteger();
            const qint32 maximum = tableMaximum();
            next = counter >= maximum ? counter + 1 : maximum + 1;
            q->close();
            q->setSqlText(QStringLiteral(" UPDATE GN_CORMT SET RMT_MAXI = :P_RMT_MAXI ") +
                          kCounterWhere);
            bindKey(next);
            q->execSQL();
        } else {
            next = tableMaximum() + 1;
            q->close();
            q->setSqlText(QStringLiteral(
                " INSERT INTO GN_CORMT  VALUES (:P_COD_EMPR, UPPER (:P_NOM_TABL), :P_RMT_MAXI) "));
            bindKey(next);
            try {
                q->execSQL();
            } catch (const rtl::EDatabaseError&) {
                if (attempt >= kAttempts)
                    throw;
                continue; // rolled back by tx
            }
        }
        tx.commit();
        return next;
    }
}
