// Query re-execution with positional values, ordering of a statement, grid columns by field
// name, the dataset to work with for a form opened more than once, and the dataset form of
// SentenciaWhere.
#include <QTableView>

#include "gnlibre/UGnLibre.h"
#include "host/app/tapplication.h"
#include "host/data/datasetmodel.h"
#include "host/data/sclientdataset.h"
#include "host/data/squery.h"
#include "rtl/errors.h"
#include "rtl/strutils.h"

using rtl::Variant;

namespace {

// Equality by the variant comparison; values that cannot be compared are different.
bool sameValue(const Variant& a, const Variant& b)
{
    try {
        return a == b;
    } catch (const rtl::EVariantError&) {
        return false;
    } catch (const rtl::EInvalidOp&) {
        return false;
    }
}

// True when the dataset already holds exactly these values. A position beyond the
// parameters raises the list's index error.
bool sameValues(const TParams& params, const rtl::VariantList& values)
{
    if (values.empty())
        return false;
    for (int i = 0; i < static_cast<int>(values.size()); ++i) {
        const Variant& v = values[static_cast<size_t>(i)];
        if (v.isEmptyOrNull() || !sameValue(v, params[i].value()))
            return false;
    }
    return true;
}

// The setter of the value's own variant type, for parameters whose declared type names none.
void assignByVariantType(TParam& p, const Variant& v)
{
    switch (v.baseType()) {
    case rtl::varSmallint:
        p.setAsSmallInt(v.toInt());
        break;
    case rtl::varInteger:
    case rtl::varShortInt:
    case rtl::varByte:
    case rtl::varWord:
    case rtl::varLongWord:
    case rtl::varUInt64:
        p.setAsInteger(v.toInt());
        break;
    case rtl::varSingle:
    case rtl::varDouble:
    case rtl::varCurrency:
        p.setAsFloat(v.toDouble());
        break;
    case rtl::varDate:
        p.setAsDateTime(v.toDate());
        break;
    case rtl::varOleStr:
    case 0x0048:
    case 0x004A:
    case rtl::varString:
    case rtl::varUString:
        p.setAsString(v.toString());
        break;
    default:
        p.setValue(v);
        break;
    }
}

// The setter of the parameter's declared type.
void assign(TParam& p, const Variant& v)
{
    switch (p.dataType()) {
    case ftString:
        p.setAsString(v.toString());
        break;
    case ftSmallint:
        p.setAsSmallInt(v.toInt()); // keeps the low 16 bits
        break;
    case ftInteger:
    case ftWord:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        p.setAsInteger(v.toInt());
        break;
    case ftFloat:
    case ftCurrency:
    case ftSingle:
        p.setAsFloat(v.toDouble());
        break;
    // A declared date takes the value as a number of days, the way the date-time is held.
    case ftDate:
        p.setAsDate(v.toDouble());
        break;
    case ftDateTime:
        p.setAsDateTime(v.toDouble());
        break;
    default:
        assignByVariantType(p, v);
        break;
    }
}

} // namespace

void TDtmGnLibre::ReConsultarDataSet(TDataSet* pConsulta, const rtl::VariantList& pVrValores,
                                     bool pBoForzar)
{
    const bool again = pBoForzar || !pConsulta->active() ||
                       !sameValues(pConsulta->params(), pVrValores);
    if (again) {
        pConsulta->close();
        TParams& params = pConsulta->params();
        for (int i = 0; i < static_cast<int>(pVrValores.size()); ++i) {
            const Variant& v = pVrValores[static_cast<size_t>(i)];
            if (!v.isEmptyOrNull())
                assign(params[i], v);
        }
        for (int i = 0; i < params.count(); ++i)
            if (params[i].paramType() == ptInput && params[i].isNull())
                throw rtl::EDatabaseError(
                    QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2")
                        .arg(QString::number(i + 1), pConsulta->name()));
        pConsulta->open();
    }
    if (pConsulta->active() && !pConsulta->isEmpty())
        pConsulta->first();
}

void TDtmGnLibre::ReConsultar(SClientDataSet* pConsulta, const rtl::VariantList& pVrValores)
{
    ReConsultarDataSet(pConsulta, pVrValores, false);
}

void TDtmGnLibre::ReConsultar(SQuery* pConsulta, const rtl::VariantList& pVrValores)
{
    ReConsultarDataSet(pConsulta, pVrValores, false);
}

void TDtmGnLibre::ReConsultar(SClientDataSet* pConsulta, const rtl::VariantList& pVrValores,
                              bool pBoForzar)
{
    ReConsultarDataSet(pConsulta, pVrValores, pBoForzar);
}

void TDtmGnLibre::ReConsultar(SQuery* pConsulta, const rtl::VariantList& pVrValores, bool pBoForzar)
{
    ReConsultarDataSet(pConsulta, pVrValores, pBoForzar);
}

void TDtmGnLibre::VerOrden(SQuery* pQuery, const QString& pStFiltro)
{
    pQuery->close();
    QString text;
    for (const QString& line : pQuery->sql())
        text += line + QLatin1Char('\n');
    // Only a to z change case, so positions in the copy match the text.
    const qsizetype orderBy = rtl::upperAscii(text).indexOf(QLatin1String("ORDER BY"));
    if (orderBy >= 0)
        pQuery->setSql({text.left(orderBy)});
    if (!rtl::trim(pStFiltro).isEmpty())
        pQuery->sql().append(QStringLiteral(" ORDER BY ") + pStFiltro);
    pQuery->open();
}

qint32 TDtmGnLibre::NumeroColumna(QTableView* Grilla, const QString& NomCampo)
{
    const auto* model = Grilla ? qobject_cast<const hostfw::DataSetModel*>(Grilla->model())
                               : nullptr;
    const int count = model ? model->columnCount() : 0;
    for (int i = 0;; ++i) {
        if (i >= count)
            throw rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(i));
        const TField* f = model->fieldAt(i);
        if (f && f->fieldName() == NomCampo)
            return i;
    }
}

TDataSet* TDtmGnLibre::BuscarDataset(TDataSet* pDataset)
{
    // A dataset without owner, or whose owner the application object does not own, is
    // itself the one to work with.
    const QObject* owner = pDataset ? pDataset->parent() : nullptr;
    if (!owner || !owner->objectName().contains(QLatin1Char('_')))
        return pDataset;
    const QObject* component = Application()->FindComponent(owner->objectName());
    if (!component)
        return pDataset;
    for (QObject* child : component->children()) {
        if (child->objectName().compare(pDataset->objectName(), Qt::CaseInsensitive) != 0)
            continue;
        auto* found = qobject_cast<TDataSet*>(child);
        if (!found)
            throw rtl::EInvalidCast(QStringLiteral("Invalid class typecast"));
        return found;
    }
    return nullptr;
}

QString TDtmGnLibre::SentenciaWhere(SClientDataSet* pQry) const
{
    return pQry ? SentenciaWhere(pQry->commandText()) : QString();
}
