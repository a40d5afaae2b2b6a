#include "appserver/services/process/run_store.h"

#include "appserver/services/process/run_store_impl.h"
#include "rtl/errors.h"

namespace appserver::process {

namespace {

std::mutex activeMutex;
std::set<int>& activeRuns()
{
    static std::set<int> runs;
    return runs;
}

} // namespace

LocalClaim::~LocalClaim()
{
    if (run_ == 0)
        return;
    std::lock_guard lock(activeMutex);
    activeRuns().erase(run_);
}

void LocalClaim::claim(int run)
{
    std::lock_guard lock(activeMutex);
    if (!activeRuns().insert(run).second)
        throw rtl::EDatabaseError(alreadyRunning(run));
    run_ = run;
}

QString alreadyRunning(int run)
{
    return QStringLiteral("El proceso %1 ya está en ejecución").arg(run);
}

QString logEntry(int loan, const QString& text)
{
    return QString(QStringLiteral("<b>%1:</b>  ").arg(loan) + text).left(1024);
}

std::unique_ptr<RunStore> openRunStore(QSqlDatabase db, const RunKey& key)
{
    if (db.driverName() == QLatin1String("QSQLITE"))
        return openSqliteRunStore(db, key);
    if (db.driverName() == QLatin1String("QPSQL"))
        return openPgRunStore(db, key);
    throw rtl::EDatabaseError(QStringLiteral("Base de datos no soportada para el proceso: ") +
                              db.driverName());
}

} // namespace appserver::process
