/*
 * Builds the library module's database components in code: one connection, the queries and client
 * datasets of the error log, and the lookups of countries and their divisions. The constructor
 * runs CrearComponentes once, and small helpers apply the settings that components of a kind
 * share. The connection is created first because the queries store its pointer. Each component
 * gets the module as its owner, and the module's public pointers give the other methods access to
 * it. Several components are left without a statement, connection or provider, which must be
 * supplied before they are opened.
 */
#include "gnlibre/UGnLibre.h"

#include "gnlibre/logsql.h"
#include "host/data/sclientdataset.h"
#include "host/data/sdatabase.h"
#include "host/data/sprovider.h"
#include "host/data/squery.h"

namespace {

// Host settings that every query of the stored layout carries.
SQuery* newQuery(QObject* owner, const char* name, SDatabase* db, const QStringList& sql)
{
    auto* q = new SQuery(owner);
    q->setObjectName(QString::fromLatin1(name));
    // The connection may be null, as for QryTemporal, and the statement may be an empty list, as
    // for QryGnDlogeIns; both then have to be set before the query runs.
    q->setConnection(db);
    q->setSql(sql);
    q->setCompany(0);
    q->setDebugMode(false);
    q->setSLogSQL(false);
    return q;
}

// Sets no provider or statement; callers add the one their dataset needs.
SClientDataSet* newClientDataSet(QObject* owner, const char* name)
{
    auto* c = new SClientDataSet(owner);
    c->setObjectName(QString::fromLatin1(name));
    c->setCompany(0);
    c->setSAuditFields(false);
    return c;
}

// A political-division lookup: stored statement and an active filter; the provider and the
// connection are given when it is first loaded.
SClientDataSet* newLookup(QObject* owner, const char* name, const char* sql, const char* filter)
{
    SClientDataSet* c = newClientDataSet(owner, name);
    c->setSql({QString::fromLatin1(sql)});
    c->setFilter(QString::fromLatin1(filter));
    // The filter is active from the start, so rows with code 0 stay hidden even if the statement
    // returns them, as the one for gn_paise can.
    c->setFiltered(true);
    return c;
}

// A size of 0 is passed for types without a length of their own. Without a label the field keeps
// its default caption. Labels are read as UTF-8, names as Latin-1.
void addField(TDataSet* ds, const char* name, TFieldType type, int size, bool required,
              bool key = false, const char* label = nullptr)
{
    TField* f = ds->addField(QString::fromLatin1(name), type, size);
    f->setRequired(required);
    f->setInKey(key);
    if (label)
        f->setDisplayLabel(QString::fromUtf8(label));
}

// The columns of a GN_DLOGE row, in the order of the stored field definitions.
void addLogRowFields(TDataSet* ds, TFieldType rowNumberType)
{
    addField(ds, "ACT_USUA", ftString, 8, true);
    addField(ds, "ACT_HORA", ftDateTime, 0, true);
    addField(ds, "ACT_ESTA", ftFixedChar, 1, true);
    addField(ds, "COD_EMPR", ftSmallint, 0, true, true);
    addField(ds, "RMT_LOGP", ftInteger, 0, true, true);
    addField(ds, "COD_USUA", ftFixedChar, 8, true, true);
    addField(ds, "COD_PROG", ftFixedChar, 8, true, true);
    addField(ds, "FEC_PROC", ftDateTime, 0, true);
    // The number's type is the one difference between the two inserts: ftInteger for the direct
    // one, ftAutoInc for the cached one. Together with company, run, user, program and thread it
    // forms the key.
    addField(ds, "RMT_ERRO", rowNumberType, 0, true, true);
    addField(ds, "RMT_THRD", ftInteger, 0, true, true);
    // The only column that may be left empty.
    addField(ds, "TXT_ERRO", ftMemo, 0, false);
}

} // namespace

TDtmGnLibre::TDtmGnLibre(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnLibre"));
    // The error report previews inside the form that lists this module (TsAsignarRptPreview).
    RptErrores->setPreviewOwner(this);
    CrearComponentes();
}

// Defined here and not in the header, because destroying the unique_ptr to SQuery needs the
// complete class, which the header only forward-declares.
TDtmGnLibre::~TDtmGnLibre() = default;

void TDtmGnLibre::CrearComponentes()
{
    // Must come before the queries: newQuery copies the pointer, so a query made earlier would
    // hold a null connection.
    DBGnLibre = new SDatabase(this);
    DBGnLibre->setObjectName(QStringLiteral("DBGnLibre"));
    DBGnLibre->setDriverID(QStringLiteral("MSSQL"));
    DBGnLibre->setLoginPrompt(false);
    DBGnLibre->setSTransac(false);
    DBGnLibre->setSIsolationLevel(0);
    // The lambda adapts the database reference to the QObject pointer that the handler takes.
    DBGnLibre->setAfterConnect([this](SDatabase& db) { DBGnLibreAfterConnect(&db); });
    LoadConnectionSettings();

    QryTemporal = newQuery(this, "QryTemporal", nullptr, {});
    QryInsGnDloge = newQuery(this, "QryInsGnDloge", DBGnLibre, gnlibre::sqlInsGnDloge());
    addLogRowFields(QryInsGnDloge, ftInteger);
    QryUpdGnDloge = newQuery(this, "QryUpdGnDloge", DBGnLibre, gnlibre::sqlUpdGnDlogeStored());
    QryGnProgr = newQuery(this, "QryGnProgr", DBGnLibre, gnlibre::sqlGnProgr());
    addField(QryGnProgr, "COD_PROG", ftFixedChar, 8, true);
    QryGnDlogeCount = newQuery(this, "QryGnDlogeCount", DBGnLibre, gnlibre::sqlGnDlogeCount());
    QryGnDlogeIns = newQuery(this, "QryGnDlogeIns", DBGnLibre, {});
    QryInsGnDlogeCache = newQuery(this, "QryInsGnDlogeCache", DBGnLibre,
                                  gnlibre::sqlInsGnDlogeCache());
    addLogRowFields(QryInsGnDlogeCache, ftAutoInc);
    QryInsGnDlogeCache->setUpdateTableName(QStringLiteral("GN_DLOGE"));
    // With cached updates on, posted log rows wait in the dataset until they are applied to the
    // table named above.
    QryInsGnDlogeCache->setCachedUpdates(true);

    CdsRptErrores = newClientDataSet(this, "CdsRptErrores");
    CdsRptErrores->addFieldDef(QStringLiteral("TXT_ERRO"), ftString, 1024);
    CdsRptErrorAux = newClientDataSet(this, "CdsRptErrorAux");
    CdsRptErrorAux->addFieldDef(QStringLiteral("TEX_EROR"), ftMemo);
    QryGnDloge = newClientDataSet(this, "QryGnDloge");
    QryGnDloge->setProviderName(QStringLiteral("DtsPGnDloge"));

    QryPais = newLookup(this, "QryPais", "select * from gn_paise", "cod_pais > 0");
    addField(QryPais, "cod_pais", ftSmallint, 0, false, false, "Pais");
    addField(QryPais, "nom_pais", ftString, 40, false, false, "Nombre Pais");
    addField(QryPais, "abr_pais", ftString, 8, false);
    addField(QryPais, "ind_pais", ftInteger, 0, false);
    addField(QryPais, "cod_mone", ftSmallint, 0, false);
    addField(QryPais, "act_usua", ftString, 8, false);
    addField(QryPais, "act_hora", ftDateTime, 0, false);
    addField(QryPais, "act_esta", ftString, 1, false);
    // Departments and municipalities share gn_divip. A row with cod_mpio 0 is the department
    // itself, so nom_mpio holds the department's name here, as the label below says.
    QryDpto = newLookup(this, "QryDpto",
                        "select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0",
                        "cod_dpto > 0");
    addField(QryDpto, "cod_dpto", ftSmallint, 0, false);
    addField(QryDpto, "nom_mpio", ftString, 30, false, false, "Nombre Departamento");
    addField(QryDpto, "cod_pais", ftSmallint, 0, false);
    // For example, with cod_dpto 5, a row with cod_mpio 2 and cod_loca 0 is a municipality and is
    // listed here; with cod_loca 3 it is a locality and belongs to QryLoca.
    QryMpio = newLookup(this, "QryMpio",
                        "select   cod_pais,cod_dpto,cod_mpio,nom_mpio from gn_divip where   "
                        "cod_mpio  >  0 and cod_loca = 0",
                        "cod_mpio > 0");
    addField(QryMpio, "cod_pais", ftSmallint, 0, false);
    addField(QryMpio, "cod_dpto", ftSmallint, 0, false);
    addField(QryMpio, "cod_mpio", ftSmallint, 0, false);
    addField(QryMpio, "nom_mpio", ftString, 30, false);
    // Unlike the three lookups above, this one gets no fields declared here.
    QryLoca = newLookup(this, "QryLoca",
                        "select cod_pais,cod_dpto,cod_mpio,cod_loca,nom_mpio from gn_divip "
                        "where cod_loca > 0",
                        "cod_loca > 0");
}
