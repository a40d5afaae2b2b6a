#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

namespace testenv {

QString dataDir(const QString& area)
{
    return QStringLiteral(CBP_SOURCE_DIR "/tests/") + area + QStringLiteral("/data");
}

QString odbcDriverName(OdbcTarget target)
{
    return target == OdbcTarget::PG ? QStringLiteral("PostgreSQL Unicode")
                                    : QStringLiteral("SQLite3");
}

namespace {

QString systemOdbcInst()
{
    return qEnvironmentVariable("ODBCSYSINI", QStringLiteral("/etc")) +
           QStringLiteral("/odbcinst.ini");
}

// The drivers as the system lists them, without the communication log Debian's psqlODBC
// entries switch on (a file in /tmp per process, written whatever the connection says).
void quietDriverLogs()
{
    static QTemporaryDir dir;
    static const bool done = [] {
        QFile in(systemOdbcInst());
        if (!dir.isValid() || !in.open(QIODevice::ReadOnly))
            return false;
        QString text = QString::fromUtf8(in.readAll());
        static const QRegularExpression log(QStringLiteral("(?im)^\\s*(CommLog|Debug)\\s*=.*$"));
        text.replace(log, QStringLiteral("\\1=0"));
        QFile out(dir.filePath(QStringLiteral("odbcinst.ini")));
        if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0)
            return false;
        out.close();
        qputenv("ODBCSYSINI", QFile::encodeName(dir.path()));
        return true;
    }();
    (void)done;
}

} // namespace

bool odbcDriverInstalled(OdbcTarget target)
{
    const QString ini = systemOdbcInst();
    if (!QFileInfo::exists(ini))
        return false;
    const QSettings settings(ini, QSettings::IniFormat);
    return settings.childGroups().contains(odbcDriverName(target));
}

QMap<QString, QString> odbcParams(OdbcTarget target, const QString& database)
{
    quietDriverLogs();
    QMap<QString, QString> p;
    p.insert(QStringLiteral("ODBC_DRIVER"), odbcDriverName(target));
    p.insert(QStringLiteral("DATABASE"), database);
    if (target == OdbcTarget::PG) {
        const auto pg = pgServer();
        p.insert(QStringLiteral("SERVER"), pg.host);
        p.insert(QStringLiteral("PORT"), QString::number(pg.port));
        p.insert(QStringLiteral("USER_NAME"), pg.user);
        // No savepoint of the driver's around each statement (its default): releasing one
        // would end the savepoints the data layer sets, and a failure is to spoil the
        // transaction as PostgreSQL has it.
        p.insert(QStringLiteral("ODBC_OPTIONS"), QStringLiteral("Protocol=7.4-0"));
    } else {
        p.insert(QStringLiteral("ODBC_OPTIONS"),
                 QStringLiteral("FKSupport=1;LoadExt=" CBP_SQLITE_CHR_EXTENSION));
    }
    return p;
}

} // namespace testenv
