#pragma once

#include <array>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

#include "host/report/datasetsource.h"
#include "host/report/report.h"
#include "rtl/datetime.h"
#include "rtl/textfile.h"
#include "rtl/variant.h"

class SClientDataSet;
class SDatabase;
class SProvider;
class SQuery;
class TDataSet;
class TField;
class QTableView;
namespace hostfw {
class SDCOMConnection;
}

// The general library module shared by the host's process plug-ins.

enum TTipoRedondeo { trNormal, trPorArriba, trPorAbajo };
using TArrayPalabras = QStringList;
using TArrayVar = std::array<rtl::Variant, 2>;

class TDtmGnLibre : public QObject {
    Q_OBJECT
public:
    explicit TDtmGnLibre(QObject* owner = nullptr);
    ~TDtmGnLibre() override;

    // ---- Calendar arithmetic (calendar.cpp) ----
    bool EsBisiesto(quint16 Year) const;
    void ValidarLimFecCalCom(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay) const;
    void ValidarLimFecCalComInic(quint16& pWoYear, quint16& pWoMonth, quint16& pWoDay) const;
    qint16 DiasEntre(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                     const QString& pStTipoDeCalentario) const;
    qint16 DiasEntreConsol(TDateTime pDTFechaIni, TDateTime pDTFechaFin,
                           const QString& pStTipoDeCalentario) const;
    TDateTime EncodeDateC(qint16 pSmAno, qint16 pSmMes, qint16 pSmDia) const;
    TDateTime SumaAFecha(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                         bool pBoAjusteUnDia) const;
    TDateTime SumaAFechaComerc(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDFecha,
                               bool pBoAjusteUnDia, QChar pChTipoCalen) const;
    quint16 Year(TDateTime pTDFecha) const;
    quint16 Month(TDateTime pTDFecha) const;
    quint16 Day(TDateTime pTDFecha) const;
    TDateTime EneroPrimero(TDateTime pDTFecha) const;
    TDateTime DiciembreUltimo(TDateTime pDTFecha) const;
    TDateTime PrimerDiaDelMes(TDateTime pDTFecha) const;
    TDateTime UltimoDiaDelMes(TDateTime pDTFecha) const;
    TArrayVar IntersecRangNum(const rtl::Variant& pVrRango1Izq, const rtl::Variant& pVrRango1Der,
                              const rtl::Variant& pVrRango2Izq,
                              const rtl::Variant& pVrRango2Der) const;

    // ---- Stopwatches and elapsed-time text (stopwatch.cpp) ----
    TDateTime Cronometro(quint8 pByCronometro, QChar pChAccion);
    void IniciarCronometro(quint8 pByCronometro);
    TDateTime GetTiempoCronometro(quint8 pByCronometro);
    TDateTime SumaATiempo(qint16 pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) const;
    QString TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) const;

    // ---- Rounding, validation and formatting (rounding.cpp, formatting.cpp) ----
    long double RedondearFloat(long double pExNumero, qint16 pSmPotenciaDiez) const;
    long double RedondearValor(long double pNumeroARedondear, qint32 pNumeroDeRedondeo,
                               TTipoRedondeo pTipoRedondeo) const;
    long double RedondearVenez(long double pExNumero) const;
    long double FormatearFloat(const QString& pStFormato, long double pExNumero) const;
    QString FormatFloatDef(const QString& Format, const rtl::Variant& Value,
                           long double Default) const;
    QString FStFormatearFlotante(long double PExValFlot) const;
    QString FormatearNumero(long double pExNumero, const QString& pStSeparador,
                            qint16 pSmDecimales) const;
    QString CorregirLongitud(qint16 pSmLongitud, const QString& pStCadena, QChar pChTruncamiento,
                             QChar pChRelleno, QChar pChJustificacion) const;
    QString FormatearFecha(TDateTime pTDFecha, const QString& pStFormato) const;
    QString NombreMes(qint16 pSmMes, QChar pChTipo) const;
    bool EsNumero(const rtl::Variant& pVrNumero) const;
    bool EsFecha(const rtl::Variant& pVrFecha) const;

    // ---- Query re-execution and SQL text helpers (sqltext.cpp, requery.cpp) ----
    TArrayPalabras SepararPalabras(const QString& pStFrase) const;
    // The WHERE clause of a statement text; the dataset form is below.
    static QString SentenciaWhere(const QString& pStSentencia);

    // ---- Module shell, connection and process error log (UGnLibre.cpp, config.cpp,
    //      connection.cpp, log.cpp) ----
public:
    // Identity of the current run and the module's working state.
    qint16 gSmCodigoEmpresa = 0;
    QString gStCodUsua;
    QString gStCodProg;
    TDateTime gDtFecProc = 0;
    qint32 gInRmtLogP = 0;
    qint32 gInRmtThrd = 0;
    bool gBoIndErro = false;
    QString gStTituloRpt;
    QString gStRptDefinicion;
    rtl::TextFile gTxArcErro;
    bool gBoArchivoAbierto = false;
    rtl::TextFile gTxArcBand;
    bool gBoBanderasAbierto = false;
    SQuery* gQrTemporalB = nullptr;
    rtl::Variant gDataIB;
    SProvider* gDtsProvider = nullptr;

    // Components, owned by the module (object names as the component names).
    SDatabase* DBGnLibre = nullptr;
    SQuery* QryTemporal = nullptr;
    SQuery* QryInsGnDloge = nullptr;
    SQuery* QryUpdGnDloge = nullptr;
    SQuery* QryGnProgr = nullptr;
    SQuery* QryGnDlogeCount = nullptr;
    SQuery* QryGnDlogeIns = nullptr;
    SQuery* QryInsGnDlogeCache = nullptr;
    SClientDataSet* CdsRptErrores = nullptr;
    SClientDataSet* CdsRptErrorAux = nullptr;
    SClientDataSet* QryGnDloge = nullptr;
    SClientDataSet* QryPais = nullptr;
    SClientDataSet* QryDpto = nullptr;
    SClientDataSet* QryMpio = nullptr;
    SClientDataSet* QryLoca = nullptr;

    // Session set-up of DBGnLibre, run each time it opens.
    void DBGnLibreAfterConnect(QObject* Sender);
    // Readers of the workstation configuration file.
    qint16 VersionMSSQL() const;
    QString FechaServidor(TDateTime pDTFecha) const;

    // Process error log.
    void InicLog(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                 SDatabase* pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                 const QString& pStSqlQbe, qint32 pInThreadID);
    void InicLog();
    void InicLogCache(const QString& pStNomProg, qint16 pSmCodigoEmpresa, qint32 pInSessionID,
                      SDatabase* pDataBase, const QString& pStCodUsua, TDateTime pDtFecProc,
                      const QString& pStSqlQbe, qint32 pInThreadID);
    void GrabarLog(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2(const QString& pStMenErro);
    void GrabarLogCli(const rtl::Variant& pVaCodigo, const QString& pStMenErro);
    void GrabarLogQ2Cli(const QString& pStMenErro);
    void GrabarTitulo(const QString& pStMenErro);
    void CerrarLog(TDateTime pDtHorInic, TDateTime& pDtHorFina);
    void AplicarLogCache();

    // Whether the error log runs in cached mode (read-only view for callers and tests).
    bool cacheLogErrores() const { return gBoCacheLogErrores; }

    // ---- Error report (report.cpp) ----
public:
    // The report (template :/layouts/RptErrores.json) and its dataset links: "CdsRptErrores",
    // "QryGnEmpre" and "QryGnDloge". The links never close their sources. The report's sink
    // is the preview unless a caller (a batch run, a test) gives it another one.
    std::unique_ptr<report::Report> RptErrores = std::make_unique<report::Report>();
    std::unique_ptr<report::DataSetSource> frxDtsErrorres =
        std::make_unique<report::DataSetSource>();
    std::unique_ptr<report::DataSetSource> frxDtsGnEmpre =
        std::make_unique<report::DataSetSource>();
    std::unique_ptr<report::DataSetSource> frxDtsGnDloge =
        std::make_unique<report::DataSetSource>();

    void GenerarRptError(qint32 pInSessionID, SClientDataSet* pQryGnEmpre, bool pBoCliente);
    void CopiarErrores(const QString& pStErrores);
    void RptErroresGetValue(const QString& VarName, rtl::Variant& Value);

private:
    // Template, links, value event and the fields and parameters of QryGnDloge; once.
    void PrepararRptErrores();
    bool gBoRptPreparado = false;
    // ---- end of the error report ----

    // ---- Log clean-up and political-division lookups (cleanup.cpp, lookups.cpp) ----
public:
    // Delete the session's previous error log (detail, then header) or process registry entry
    // through the server's "EjecutarSQL"; a reported failure raises with the server's text.
    void LimpiarLogErrores(hostfw::SDCOMConnection* pDcomCnction, qint16 pSmCodEmpr,
                           qint32 pInSessionID, const QString& pStCodUsua,
                           const QString& pStCodProg);
    void LimpiarRegistroProc(hostfw::SDCOMConnection* pDcomCnction, qint16 pSmCodEmpr,
                             qint32 pInSessionID, const QString& pStCodUsua,
                             const QString& pStCodProg);
    // Names of a country and its divisions from the lists loaded once through "DtsPTemporal";
    // "NO EXISTE" for a code not found.
    void LocalQuerys(hostfw::SDCOMConnection* DComConnection, const rtl::Variant& Pais,
                     const rtl::Variant& Dpto, const rtl::Variant& Mpio, const rtl::Variant& Loca,
                     QString& NomPais, QString& NomDpto, QString& NomMpio, QString& NomLoca);
    // Names for the codes from the server's "DiviPol", written into the fields of pQryDestino
    // (which the caller has in edit or insert state).
    void DiviPol(hostfw::SDCOMConnection* pConexion, TDataSet* pQryDestino,
                 const rtl::VariantList& pVrCodigos, const QStringList& pStCampos);
    // ---- end of clean-up and lookups ----

    // ---- Flag files and flag log, sequence counters and numbered file names, query
    //      re-execution (flags.cpp, counters.cpp, requery.cpp) ----
public:
    // Opens the flag file for appending (folder created) and prepares the flag query on
    // DBGnLibre; an earlier run that was not closed is closed first.
    void InicBanderas(const QString& pStArchivoBanderas, SDatabase* pDataBase,
                      const QString& pStCodUsua, TDateTime pDtFecProc);
    // One line in the flag file, then one GN_DLOGF row numbered by GenerarRMT.
    void GenerarBandera(const QString& pStMenBand);
    void CerrarBanderas(TDateTime pDtHorInic, TDateTime pDtHorFina);

    // Next number of the counter (company, table, column) in GN_CORMT, drawn in a transaction
    // that locks the counter row.
    qint32 GenerarRMT(const rtl::Variant& pDataIn);
    // Random form: pStFileName + 000..099 + "." + pStFileExt.
    void GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                 QString& pStArchivoError);
    // Counted form: folder + name + "_001" + extension, the first free number.
    QString GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist);
    // An existing file is in use when it cannot be opened for reading and writing or another
    // open file holds its lock.
    bool ArchivoenUso(const QString& pStFileName);

    void ReConsultar(SClientDataSet* pConsulta, const rtl::VariantList& pVrValores);
    void ReConsultar(SQuery* pConsulta, const rtl::VariantList& pVrValores);
    void ReConsultar(SClientDataSet* pConsulta, const rtl::VariantList& pVrValores, bool pBoForzar);
    void ReConsultar(SQuery* pConsulta, const rtl::VariantList& pVrValores, bool pBoForzar);
    void VerOrden(SQuery* pQuery, const QString& pStFiltro);
    // Grid = a QTableView over a hostfw::DataSetModel.
    qint32 NumeroColumna(QTableView* Grilla, const QString& NomCampo);
    TDataSet* BuscarDataset(TDataSet* pDataset);
    QString SentenciaWhere(SClientDataSet* pQry) const;

private:
    void ReConsultarDataSet(TDataSet* pConsulta, const rtl::VariantList& pVrValores,
                            bool pBoForzar);
    void LiberarBanderas();
    std::unique_ptr<SQuery> FQrBanderas; // the live flag query; gQrTemporalB points at it
    // ---- end of flags, counters and query re-execution ----

private:
    QString DepurarMensaje(const QString& pStMenErro) const;
    QString CodigoTexto(const rtl::Variant& pVaCodigo) const;
    void GrabarEntrada(const QString& pStEntradaNueva, const QString& pStEntradaCompleta,
                       SQuery* pQryNoCount);
    void GrabarEntradaCache(const QString& pStEntradaNueva);
    void GrabarEntradaDirecta(const QString& pStEntradaNueva, const QString& pStEntradaCompleta);
    // How a statement names the session columns (who, when, which run) that every log and flag
    // row carries: parameters "PST_ACT_USUA" (log) or "PSTACT_USUA" (flags).
    enum class SessionColumns { LogParams, FlagParams };
    void BindSessionColumns(SQuery* pQuery, SessionColumns pNames);
    // The fields of a cached log row, looked up once by InicLogCache (they are persistent).
    struct CamposLogCache {
        TField* ActUsua = nullptr;
        TField* ActHora = nullptr;
        TField* ActEsta = nullptr;
        TField* CodEmpr = nullptr;
        TField* RmtLogp = nullptr;
        TField* CodUsua = nullptr;
        TField* CodProg = nullptr;
        TField* FecProc = nullptr;
        TField* RmtErro = nullptr; // set by hand only on Oracle
        TField* RmtThrd = nullptr;
        TField* TxtErro = nullptr;
    };
    CamposLogCache gCamposCache;
    void AbrirArchivoErrores();
    void CrearComponentes();
    void LoadConnectionSettings();

    bool gBoCacheLogErrores = false;
    bool gBoArchivoPropio = false; // the error text file was opened by InicLog
};
