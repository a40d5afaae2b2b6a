#include <QFileInfo>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sdatabase.h"

// The module's own connection. Its settings are supplied by the deployment: first the section
// [DBGnLibre] of <configuration root>/DBGnLibre.ini, then the environment variables
// CBP_DBGNLIBRE_SERVER, _DATABASE, _USER_NAME, _PASSWORD, _PORT, _DRIVERID, which win.
void TDtmGnLibre::LoadConnectionSettings()
{
    const QString file = gnlibre::configRoot() + QStringLiteral("/DBGnLibre.ini");
    if (QFileInfo::exists(file))
        DBGnLibre->loadParamsFromFile(file, QStringLiteral("DBGnLibre"));
    DBGnLibre->loadParamsFromEnvironment(QStringLiteral("CBP_DBGNLIBRE_"));
}

void TDtmGnLibre::DBGnLibreAfterConnect(QObject* /*Sender*/)
{
    // The set-up always concerns DBGnLibre, whichever object raised the event.
    const QString id = DBGnLibre->driverID();
    if (id.compare(QStringLiteral("MSSQL"), Qt::CaseInsensitive) == 0) {
        DBGnLibre->execSQL(QStringLiteral("SET NOCOUNT OFF"));
        DBGnLibre->execSQL(QStringLiteral("SET DATEFORMAT dmy"));
    } else if (id.compare(QStringLiteral("ORA"), Qt::CaseInsensitive) == 0) {
        DBGnLibre->execSQL(QStringLiteral("ALTER SESSION SET NLS_DATE_FORMAT = 'DD/MM/YYYY'"));
    }
}
