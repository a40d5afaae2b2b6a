/*
 * Declares the columns of the loan list and of the holder-name lookup, and keeps a label in step
 * with the number of loans loaded. The constructor creates both datasets and defines their fields,
 * after which the form binds a connection before anything is opened. Computing a loan row's
 * calculated field runs the second dataset for that row's holder, so both need the same server.
 * Opening and closing the loan dataset update the label.
 */
#include "process/DBpDecom.h"

#include <QLabel>

#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"

namespace {

// One column of the loan dataset. size is a length for ftString and ftFixedChar, and 0 for the
// other types.
struct LoanField {
    const char* name;
    TFieldType type;
    int size;
    const char* label; // nullptr: the field name is shown
};

// The 45 columns of BP_EMPRE in table order, with the labels the grid shows.
constexpr LoanField kLoanFields[] = {
    {"COD_EMPR", ftSmallint, 0, nullptr},
    {"RMT_PRES", ftInteger, 0, "Consecutivo Préstamo"},
    {"RMT_SOLI", ftInteger, 0, nullptr},
    {"COD_EMPL", ftFloat, 0, "Identificación"},
    {"NRO_CONT", ftString, 12, "Contrato"},
    {"COD_TERC", ftFloat, 0, "Tercero"},
    {"COD_PRES", ftSmallint, 0, "Código Prestamo"},
    {"FEC_DESE", ftDateTime, 0, "Fecha Desembolso"},
    {"FEC_DESC", ftDateTime, 0, "Fecha Descuento"},
    {"FEC_EXT1", ftDateTime, 0, "Fecha de Abono"},
    {"FEC_EXT2", ftDateTime, 0, "Fecha Extraordinaria 2"},
    {"FEC_EXT3", ftDateTime, 0, "Fecha Extraordinaria 3"},
    {"FEC_PROC", ftDateTime, 0, "Fecha de Proceso"},
    {"FEC_CAPI", ftDateTime, 0, "Fecha Capitalización"},
    {"MOD_PRES", ftFixedChar, 1, "Modalidad"},
    {"TIP_COMB", ftFixedChar, 1, "Tipo Combinación"},
    {"VAL_PRES", ftFloat, 0, "Valor Prestamo"},
    {"PLZ_PRES", ftSmallint, 0, "Plazo Prestamo"},
    {"NUM_CUOT", ftSmallint, 0, "Número de Cuotas"},
    {"VAL_CUOT", ftFloat, 0, "Valor de la Cuota"},
    {"VAL_EXT1", ftFloat, 0, "Valor Extraordinaria 1"},
    {"VAL_EXT2", ftFloat, 0, "Valor Extraordinaria 2"},
    {"VAL_EXT3", ftFloat, 0, "Valor Extraordinaria 3"},
    {"VAL_SEVI", ftFloat, 0, "Seguro de Vida"},
    {"VAL_SINI", ftFloat, 0, "Valor Siniestro"},
    {"VAL_OTRO", ftFloat, 0, "Valor Otro"},
    {"CAP_PAGA", ftFloat, 0, "Capital Pagado"},
    {"INT_PAGA", ftFloat, 0, "Interes Pagado"},
    {"SEV_PAGA", ftFloat, 0, "Seguro de Vida Pagado"},
    {"SIN_PAGA", ftFloat, 0, "Siniestro Pagado"},
    {"INM_PAGA", ftFloat, 0, "Interes Mora Pagado"},
    {"OTR_PAGA", ftFloat, 0, "Otro Valor Pagado"},
    {"CUO_PAGA", ftFloat, 0, "Cuotas Pagadas"},
    {"PER_PAGO", ftSmallint, 0, "Periodo Pagado"},
    {"SAL_PRES", ftFloat, 0, "Saldo Prestamo"},
    {"SAL_CAPI", ftFloat, 0, "Saldo Capital"},
    {"EST_PRES", ftFixedChar, 1, "Estado Prestamo"},
    {"TMV_DECI", ftFloat, 0, "Tasa Mensual"},
    {"TQV_DECI", ftFloat, 0, "Tasa Quincenal"},
    {"TSV_DECI", ftFloat, 0, "Tasa Semestral"},
    {"TAD_DECI", ftFloat, 0, "Tasa Diaria"},
    {"ACT_USUA", ftFixedChar, 8, nullptr},
    {"ACT_HORA", ftDateTime, 0, nullptr},
    {"ACT_ESTA", ftFixedChar, 1, nullptr},
    {"RMT_RELI", ftInteger, 0, "Secuencial Reliquidación"},
};

} // namespace

// Ends inside its WHERE clause so that more conditions can be appended with AND. Rereading loans
// 5, 6, 7 and 9, for example, adds "AND (RMT_PRES BETWEEN 5 AND 7 OR RMT_PRES = 9)" on a new line.
const char* const TDtmBpDecom::kBaseStatement = "SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'";

TDtmBpDecom::TDtmBpDecom(QObject* owner) : QObject(owner)
{
    setObjectName(QStringLiteral("DtmBpDecom"));
    QryBpDecom = new SClientDataSet(this);
    QryBpDecom->setObjectName(QStringLiteral("QryBpDecom"));
    QryBiemple = new SClientDataSet(this);
    QryBiemple->setObjectName(QStringLiteral("QryBiemple"));
    CrearCampos();
}

TDtmBpDecom::~TDtmBpDecom() = default;

// Runs once, from the constructor, after both datasets exist; a second call would add the same
// fields and parameters again.
void TDtmBpDecom::CrearCampos()
{
    QryBpDecom->setProviderName(QStringLiteral("DtsPBpDecom"));
    QryBpDecom->setCommandText(QString::fromUtf8(kBaseStatement));
    QryBpDecom->setCompany(0);
    QryBpDecom->setSAuditFields(false);
    for (const LoanField& f : kLoanFields) {
        TField* field = QryBpDecom->addField(QString::fromLatin1(f.name), f.type, f.size);
        // Columns without a label, such as COD_EMPR, keep their field name as title. The labels
        // hold accented letters, hence the UTF-8 conversion; the names are ASCII.
        if (f.label)
            field->setDisplayLabel(QString::fromUtf8(f.label));
    }
    // Not a column of BP_EMPRE: QryBpDecomCalcFields fills it, and the grid asks for it by this
    // name.
    QryBpDecom->addCalculatedField(QStringLiteral("DtfNmbEmpl"), ftString, 80)
        ->setDisplayLabel(QStringLiteral("Nombre"));
    QryBpDecom->setOnCalcFields([this](TDataSet& d) { QryBpDecomCalcFields(d); });
    QryBpDecom->setAfterOpen([this](TDataSet& d) { QryBpDecomAfterOpen(d); });
    QryBpDecom->setAfterClose([this](TDataSet& d) { QryBpDecomAfterClose(d); });

    QryBiemple->setProviderName(QStringLiteral("DtsPBiemple"));
    // The names and types must match what QryBpDecomCalcFields sets before each lookup. COD_EMPL
    // is a float here because it is one in the loan table.
    QryBiemple->params().createParam(ftSmallint, QStringLiteral("COD_EMPR"));
    QryBiemple->params().createParam(ftFloat, QStringLiteral("COD_EMPL"));
    QryBiemple->addField(QStringLiteral("NOM_EMPL"), ftString, 40);
    QryBiemple->addField(QStringLiteral("APE_EMPL"), ftString, 40);
}

// Must run before either dataset is opened. Both get the same server because painting loan rows
// opens the name lookup too.
void TDtmBpDecom::setRemoteServer(datacore::IProviderSource* server)
{
    QryBpDecom->setRemoteServer(server);
    QryBiemple->setRemoteServer(server);
}

// Runs only for the rows whose calculated fields are asked for (the rows a grid paints or
// the code reads), so a large selection costs name lookups for what is shown, not for all.
void TDtmBpDecom::QryBpDecomCalcFields(TDataSet& DataSet)
{
    // Closed first so that the open below fetches with this row's key instead of keeping the
    // previous holder's record.
    QryBiemple->close();
    // The company comes from the application's Tag, not from the row's own COD_EMPR.
    QryBiemple->paramByName(QStringLiteral("COD_EMPR")).setAsSmallInt(Application()->Tag());
    QryBiemple->paramByName(QStringLiteral("COD_EMPL"))
        .setAsFloat(DataSet.fieldByName(QStringLiteral("COD_EMPL"))->asFloat());
    // Counted before the open, so a lookup that fails is counted as well.
    ++nameLookups_;
    QryBiemple->open();
    // Each part is trimmed before joining: "ANA  " and "PEREZ " give "ANA PEREZ". If both are
    // empty, a single space remains.
    DataSet.fieldByName(QStringLiteral("DtfNmbEmpl"))
        ->setAsString(QryBiemple->fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed() +
                      QLatin1Char(' ') +
                      QryBiemple->fieldByName(QStringLiteral("APE_EMPL"))->asString().trimmed());
}

void TDtmBpDecom::QryBpDecomAfterOpen(TDataSet& DataSet)
{
    // Label2 is a QPointer, so it reads as null when no label was bound or the label has been
    // destroyed, and the count is then not shown.
    if (Label2)
        Label2->setText(QString::number(DataSet.recordCount()));
}

void TDtmBpDecom::QryBpDecomAfterClose(TDataSet&)
{
    if (Label2)
        Label2->setText(QStringLiteral("0"));
}
