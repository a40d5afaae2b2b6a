// Political-division names: local lookups on lists loaded once, and the server's "DiviPol".
#include "gnlibre/UGnLibre.h"

#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "rtl/errors.h"

namespace {

const QString kNoExiste = QStringLiteral("NO EXISTE");

// Found: the named field of the row located; not found: "NO EXISTE".
QString lookUp(SClientDataSet* ds, const char* keys, const rtl::VariantList& values,
               const char* nameField)
{
    // Key names, separated by semicolons, pair with the values by position. A hit also moves the
    // list's current row, which is where the name is then read from.
    if (ds->locate(QLatin1String(keys), values))
        return ds->fieldByName(QLatin1String(nameField))->asString();
    return kNoExiste;
}

} // namespace

void TDtmGnLibre::LocalQuerys(hostfw::SDCOMConnection* DComConnection, const rtl::Variant& Pais,
                              const rtl::Variant& Dpto, const rtl::Variant& Mpio,
                              const rtl::Variant& Loca, QString& NomPais, QString& NomDpto,
                              QString& NomMpio, QString& NomLoca)
{
    // Loaded once per module: an open list keeps its connection and rows.
    for (SClientDataSet* ds : {QryPais, QryDpto, QryMpio, QryLoca}) {
        // DComConnection matters only for lists still closed; once the four are open, later calls
        // search local rows and ignore it.
        if (!ds->active()) {
            ds->setRemoteServer(DComConnection);
            ds->setProviderName(QStringLiteral("DtsPTemporal"));
            ds->open();
        }
    }
    NomPais = lookUp(QryPais, "cod_pais", {Pais}, "nom_pais");
    // Codes are searched together with those of the levels above, so the same Dpto code under two
    // Pais values gives two different rows. The name is read from nom_mpio in this list as well.
    NomDpto = lookUp(QryDpto, "cod_pais;cod_dpto", {Pais, Dpto}, "nom_mpio");
    NomMpio = lookUp(QryMpio, "cod_pais;cod_dpto;cod_mpio", {Pais, Dpto, Mpio}, "nom_mpio");
    NomLoca = QString();
    if (Loca.isNull())
        return;
    // A Loca of 0 counts as "none given": if no row has it the name stays empty, while an
    // unmatched 7 gives "NO EXISTE".
    if (QryLoca->locate(QStringLiteral("cod_pais;cod_dpto;cod_mpio;cod_loca"),
                        rtl::VariantList{Pais, Dpto, Mpio, Loca}))
        NomLoca = QryLoca->fieldByName(QStringLiteral("nom_mpio"))->asString();
    else if (Loca != rtl::Variant(0))
        NomLoca = kNoExiste;
}

void TDtmGnLibre::DiviPol(hostfw::SDCOMConnection* pConexion, TDataSet* pQryDestino,
                          const rtl::VariantList& pVrCodigos, const QStringList& pStCampos)
{
    rtl::VariantList codes;
    // Nulls travel as 0, so {5, null} is sent as {5, 0} and positions are kept.
    for (const rtl::Variant& v : pVrCodigos)
        codes.push_back(v.isNull() ? rtl::Variant(0) : v);
    rtl::Variant codesArray = rtl::Variant::array(codes);
    rtl::Variant names = rtl::Variant::array({});
    rtl::Variant error = rtl::Variant::fromOleStr(QString());
    const rtl::Variant status = pConexion->appServer().call(QStringLiteral("DiviPol"), codesArray,
                                                            names, error);
    // Any status other than 0 raises the server's text before a destination field is touched.
    if (status != rtl::Variant(0))
        throw rtl::Exception(error.toStringOrEmpty());
    // Names pair with pStCampos by position, counted from the array's own lower bound: with bound
    // 1, field 0 takes element 1. Putting the destination in edit mode and posting it are left to
    // the caller.
    for (int i = 0; i < pStCampos.size(); ++i)
        pQryDestino->fieldByName(pStCampos[i])
            ->setAsString(names.at(names.arrayLowBound() + i).toStringOrEmpty());
}
