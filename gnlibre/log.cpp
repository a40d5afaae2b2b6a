#include <QDir>
#include <QFileInfo>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "gnlibre/exename.h"
#include "gnlibre/logsql.h"
#include "host/data/sclientdataset.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/errors.h"
#include "rtl/formatfloat.h"
#include "rtl/strutils.h"

// The process error log: one GN_DLOGE row per run key (direct mode) or one per entry (cached
// mode), the client-side error list and the error text file.

namespace {

const int kLongitudEntrada = 1024;             // a new row, and a client-side line, hold this much
const int kCambiosPorLote = 50;                // cached mode applies at this many unapplied rows
const qint64 kEnteroExacto = 1000000000000000; // 10^15: printed alike by both ways

QString driverOf(const SQuery* q)
{
    return q->connection() ? q->connection()->driverID() : QString();
}

// The session statement of SQL Server connections around each recorded entry.
void setNoCount(SQuery* q, bool on)
{
    if (q->connection() && q->connection()->driverID().compare(u"MSSQL", Qt::CaseInsensitive) == 0)
        q->connection()->execSQL(on ? QStringLiteral("SET NOCOUNT ON")
                                    : QStringLiteral("SET NOCOUNT OFF"));
}

// A program code usable as part of a file name.
QString fileSafe(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' ? c : QChar(u'_');
    return out.isEmpty() ? QStringLiteral("_") : out;
}

} // namespace

QString TDtmGnLibre::DepurarMensaje(const QString& pStMenErro) const
{
    static const char* const prefijos[] = {"[Phys]",
                                           "[ODBC]",
                                           "[Microsoft]",
                                           "[SQL Server Native Client 10.0]",
                                           "[SQL Server Native Client 11.0]",
                                           "[SQL Server Native Client 12.0]",
                                           "[SQL Server]",
                                           "dbo.",
                                           "[Firedac]"};
    QString texto = pStMenErro;
    // Case folding keeps brackets and dots: a text without them holds none of the bracketed
    // prefixes, or no "dbo.", and is not searched for them.
    const bool corchete = texto.contains(u'[');
    const bool punto = texto.contains(u'.');
    for (const char* prefijo : prefijos)
        if (prefijo[0] == '[' ? corchete : punto)
            texto.remove(QLatin1String(prefijo), Qt::CaseInsensitive);
    return texto;
}

QString TDtmGnLibre::CodigoTexto(const rtl::Variant& pVaCodigo) const
{
    // Whole numbers of up to 15 digits print the same through the pattern "0"; the pattern
    // engine is the slow way (and keeps its own precision for longer ones).
    if (pVaCodigo.isOrdinal() && pVaCodigo.baseType() != rtl::varBoolean &&
        pVaCodigo.baseType() != rtl::varUInt64) {
        const qint64 valor = pVaCodigo.toInt64();
        if (valor > -kEnteroExacto && valor < kEnteroExacto)
            return QString::number(valor);
    }
    if (EsNumero(pVaCodigo))
        return rtl::formatFloat(QStringLiteral("0"), pVaCodigo.toLongDouble());
    return pVaCodigo.toStringOrEmpty();
}

void TDtmGnLibre::InicLog()
{
    gBoCacheLogErrores = false;
    gBoIndErro = false;
    if (!CdsRptErrores->active())
        CdsRptErrores->createDataSet();
    CdsRptErrores->emptyDataSet();
}

void TDtmGnLibre::InicLog(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                          SDatabase* pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                          const QString& /*pStSqlQbe*/, qint32 pInThreadID)
{
    gBoCacheLogErrores = false;
    if (!pDataBase)
        throw rtl::EDatabaseError(
            QStringLiteral("Error al iniciar Log de Errores: no se indicó la conexión"));
    try {
        if (rtl::trim(gStCodUsua).isEmpty())
            gStCodUsua = pStCodUsua;
        gStCodProg = pStNomProg;
        gSmCodigoEmpresa = pSmCodigoEmpresa;
        gBoIndErro = false;
        if (!CdsRptErrores->active())
            CdsRptErrores->createDataSet();
        CdsRptErrores->emptyDataSet();

        for (SQuery* q : findChildren<SQuery*>(Qt::FindDirectChildrenOnly))
            q->setConnection(pDataBase);

        if (rtl::trim(gStCodProg).isEmpty())
            gStCodProg = QFileInfo(gnlibre::hostExeName())
                             .fileName()
                             .remove(QStringLiteral(".exe"), Qt::CaseInsensitive);
        if (rtl::trim(gStCodProg).isEmpty())
            throw rtl::Exception(QStringLiteral(
                "Error al iniciar Log de Errores: El código de programa no ha sido encontrado "
                "en el maestro de programas."));

        QryGnProgr->close();
        QryGnProgr->paramByName(QStringLiteral("PSTCODPROG")).setAsString(gStCodProg);
        QryGnProgr->open();
        gStCodProg =
            QryGnProgr->isEmpty()
                ? QString()
                : rtl::trim(QryGnProgr->fieldByName(QStringLiteral("COD_PROG"))->asString());

        gDtFecProc = pDtFecProc;
        gInRmtLogP = pInSessionID;
        gInRmtThrd = pInThreadID;

        QryUpdGnDloge->close();
        QryUpdGnDloge->setSql(gnlibre::sqlUpdGnDloge(pDataBase->driverID()));
        QryGnDlogeIns->close();
        QryGnDlogeIns->setSql(gnlibre::sqlGnDlogeIns(driverOf(QryGnDlogeIns)));
    } catch (...) {
        QryGnProgr->close();
        throw;
    }
    QryGnProgr->close();
    AbrirArchivoErrores();
}

void TDtmGnLibre::InicLogCache(const QString& pStNomProg, qint16 pSmCodigoEmpresa,
                               qint32 pInSessionID, SDatabase* pDataBase, const QString& pStCodUsua,
                               TDateTime pDtFecProc, const QString& pStSqlQbe, qint32 pInThreadID)
{
    InicLog(pStNomProg, pSmCodigoEmpresa, pInSessionID, pDataBase, pStCodUsua, pDtFecProc,
            pStSqlQbe, pInThreadID);
    // Oracle writes the row number itself (0, numbered by the schema's trigger); the other
    // databases generate it, so there it stays an auto-increment field.
    SQuery* q = QryInsGnDlogeCache;
    TField* rmtErro = q->fieldByName(QStringLiteral("RMT_ERRO"));
    const bool ora = driverOf(q) == u"ORA";
    rmtErro->setAutoIncrement(!ora);
    rmtErro->setReadOnly(!ora);
    // Each entry sets every column: the fields are found here once, not by name per entry.
    const auto campo = [q](const char* name) { return q->fieldByName(QLatin1String(name)); };
    gCamposCache = {campo("ACT_USUA"), campo("ACT_HORA"), campo("ACT_ESTA"),
                    campo("COD_EMPR"), campo("RMT_LOGP"), campo("COD_USUA"),
                    campo("COD_PROG"), campo("FEC_PROC"), ora ? rmtErro : nullptr,
                    campo("RMT_THRD"), campo("TXT_ERRO")};
    gBoCacheLogErrores = true;
}

void TDtmGnLibre::BindSessionColumns(SQuery* q, SessionColumns names)
{
    enum Kind { Text, Moment, Company, Number };
    struct Column {
        Kind kind;
        const char* type; // the parameter's type prefix
        const char* name;
        QString text;
        TDateTime moment;
    };
    const Column columns[] = {{Text, "ST", "ACT_USUA", gStCodUsua, 0},
                              {Moment, "DT", "ACT_HORA", QString(), rtl::now()},
                              {Text, "ST", "ACT_ESTA", QStringLiteral("A"), 0},
                              {Company, "SM", "COD_EMPR", QString(), 0},
                              {Number, "IN", "RMT_LOGP", QString(), 0},
                              {Text, "ST", "COD_USUA", gStCodUsua, 0},
                              {Text, "ST", "COD_PROG", gStCodProg, 0},
                              {Moment, "DT", "FEC_PROC", QString(), gDtFecProc}};
    for (const Column& c : columns) {
        const QString separator = names == SessionColumns::LogParams ? QStringLiteral("_")
                                                                     : QString();
        TParam& p = q->paramByName(QLatin1Char('P') + QLatin1String(c.type) + separator +
                                   QLatin1String(c.name));
        switch (c.kind) {
        case Text:
            p.setAsString(c.text);
            break;
        case Moment:
            p.setAsDateTime(c.moment);
            break;
        case Company:
            p.setAsSmallInt(gSmCodigoEmpresa);
            break;
        case Number:
            p.setAsInteger(gInRmtLogP);
            break;
        }
    }
}

// Cached mode: one buffered row per entry, applied in batches.
void TDtmGnLibre::GrabarEntradaCache(const QString& nueva)
{
    SQuery* q = QryInsGnDlogeCache;
    if (!q->active())
        q->open();
    const CamposLogCache& c = gCamposCache;
    q->append();
    c.ActUsua->setAsString(gStCodUsua);
    c.ActHora->setAsDateTime(rtl::now());
    c.ActEsta->setAsString(QStringLiteral("A"));
    c.CodEmpr->setAsInteger(gSmCodigoEmpresa);
    c.RmtLogp->setAsInteger(gInRmtLogP);
    c.CodUsua->setAsString(gStCodUsua);
    c.CodProg->setAsString(gStCodProg);
    c.FecProc->setAsDateTime(gDtFecProc);
    if (c.RmtErro)
        c.RmtErro->setAsInteger(0);
    c.RmtThrd->setAsInteger(gInRmtThrd);
    c.TxtErro->setAsString(nueva);
    q->post();
    if (q->changeCount() >= kCambiosPorLote)
        AplicarLogCache();
}

// Direct mode: the run key's row is inserted with `nueva` or, when it exists, has `completa`
// appended.
void TDtmGnLibre::GrabarEntradaDirecta(const QString& nueva, const QString& completa)
{
    setNoCount(QryUpdGnDloge, false);
    try {
        const QString usua = rtl::trim(gStCodUsua).toUpper();
        const QString prog = rtl::trim(gStCodProg).toUpper();
        // The run key: which row the count looks for and the append extends.
        const auto bindRunKey = [&](SQuery* q) {
            q->paramByName(QStringLiteral("PSM_COD_EMPR")).setAsSmallInt(gSmCodigoEmpresa);
            q->paramByName(QStringLiteral("PIN_RMT_LOGP")).setAsInteger(gInRmtLogP);
            q->paramByName(QStringLiteral("PST_COD_USUA")).setAsString(usua);
            q->paramByName(QStringLiteral("PST_COD_PROG")).setAsString(prog);
            q->paramByName(QStringLiteral("PIN_RMT_THRD")).setAsInteger(gInRmtThrd);
        };
        QryGnDlogeCount->close();
        bindRunKey(QryGnDlogeCount);
        QryGnDlogeCount->open();
        const int conteo = QryGnDlogeCount->fieldByName(QStringLiteral("CONTEO"))->asInteger();
        QryGnDlogeCount->close();
        if (conteo <= 0) {
            SQuery* q = QryGnDlogeIns;
            q->close();
            BindSessionColumns(q, SessionColumns::LogParams);
            if (driverOf(q) == u"ORA")
                q->paramByName(QStringLiteral("PIN_RMT_ERRO")).setAsInteger(0);
            q->paramByName(QStringLiteral("PIN_RMT_THRD")).setAsInteger(gInRmtThrd);
            q->paramByName(QStringLiteral("PST_TXT_ERRO")).setAsMemo(nueva);
            q->execSQL();
        } else {
            SQuery* q = QryUpdGnDloge;
            q->close();
            q->paramByName(QStringLiteral("PST_TXT_ERRO")).setAsMemo(completa);
            bindRunKey(q);
            q->execSQL();
        }
    } catch (rtl::Exception& e) {
        e.setMessage(QStringLiteral("Error GrabarLog: ") + e.message());
        throw;
    }
}

// Records one entry: `nueva` is the text of a new row, `completa` the text appended to an
// existing row. `qryNoCount` names the connection that gets the closing session statement.
void TDtmGnLibre::GrabarEntrada(const QString& nueva, const QString& completa, SQuery* qryNoCount)
{
    try {
        if (gBoCacheLogErrores)
            GrabarEntradaCache(nueva);
        else
            GrabarEntradaDirecta(nueva, completa);
    } catch (...) {
        // The session statement still goes out; the recording failure is what the caller sees.
        try {
            setNoCount(qryNoCount, true);
        } catch (...) {
        }
        throw;
    }
    setNoCount(qryNoCount, true);
}

void TDtmGnLibre::GrabarLog(const rtl::Variant& pVaCodigo, const QString& pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    const QString entrada = QStringLiteral("<b>") + CodigoTexto(pVaCodigo) +
                            QStringLiteral(":</b>  ") + mensaje;
    GrabarEntrada(entrada.left(kLongitudEntrada), entrada, QryInsGnDloge);
}

void TDtmGnLibre::GrabarLogQ2(const QString& pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = DepurarMensaje(pStMenErro);
    GrabarEntrada(mensaje, mensaje, QryUpdGnDloge);
}

void TDtmGnLibre::GrabarLogCli(const rtl::Variant& pVaCodigo, const QString& pStMenErro)
{
    gBoIndErro = true;
    const QString mensaje = DepurarMensaje(pStMenErro);
    const QString entrada = QStringLiteral("<b>") + CodigoTexto(pVaCodigo) +
                            QStringLiteral(":</b>  ") + rtl::trim(mensaje);
    CdsRptErrores->append();
    CdsRptErrores->fieldByName(QStringLiteral("TXT_ERRO"))
        ->setAsString(entrada.left(kLongitudEntrada));
    CdsRptErrores->post();
}

void TDtmGnLibre::GrabarLogQ2Cli(const QString& pStMenErro)
{
    const QString mensaje = DepurarMensaje(pStMenErro);
    gBoIndErro = true;
    CdsRptErrores->append();
    CdsRptErrores->fieldByName(QStringLiteral("TXT_ERRO"))
        ->setAsString(rtl::trim(mensaje).left(kLongitudEntrada));
    CdsRptErrores->post();
}

void TDtmGnLibre::GrabarTitulo(const QString& pStMenErro)
{
    gTxArcErro.writeLine(pStMenErro + u' ');
}

void TDtmGnLibre::CerrarLog(TDateTime /*pDtHorInic*/, TDateTime& pDtHorFina)
{
    pDtHorFina = rtl::now();
}

void TDtmGnLibre::AplicarLogCache()
{
    if (QryInsGnDlogeCache->changeCount() <= 0)
        return;
    // Rows that fail stay pending and go again with the next call; the others are saved.
    if (QryInsGnDlogeCache->applyUpdates(-1) == 0)
        QryInsGnDlogeCache->commitUpdates();
}

// The error text file of a run: <configuration
// root>/Errores/<program>_<company>_<log>_<thread>.txt, appended to as UTF-8. A file the caller
// opened itself is left alone; one opened here for an earlier run is closed first. When it cannot
// be opened the database log still works and GrabarTitulo raises the input/output error.
void TDtmGnLibre::AbrirArchivoErrores()
{
    if (gBoArchivoPropio && gTxArcErro.isOpen()) {
        gTxArcErro.close();
        gBoArchivoAbierto = false;
    }
    gBoArchivoPropio = false;
    if (gTxArcErro.isOpen())
        return;
    const QString folder = gnlibre::configRoot() + QStringLiteral("/Errores");
    const QString name = fileSafe(rtl::trim(gStCodProg).toUpper()) + u'_' +
                         QString::number(gSmCodigoEmpresa) + u'_' + QString::number(gInRmtLogP) +
                         u'_' + QString::number(gInRmtThrd) + QStringLiteral(".txt");
    try {
        QDir().mkpath(folder);
        gTxArcErro.assign(folder + u'/' + name);
        gTxArcErro.append();
        gBoArchivoPropio = true;
        gBoArchivoAbierto = true;
    } catch (const rtl::EInOutError&) {
        gBoArchivoAbierto = false;
    }
}
