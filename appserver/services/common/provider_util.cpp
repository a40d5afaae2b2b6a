/*
 * Helpers for building packet fields, reading parameters, normalising text and refusing calls;
 * they keep no data of their own apart from one compiled pattern.
 */
#include "appserver/services/common/provider_util.h"

#include <QRegularExpression>

#include "rtl/strutils.h"

namespace appserver {

datacore::DataPacketField field(const char* name, TFieldType type, int size, bool required)
{
    datacore::DataPacketField f;
    f.name = QLatin1String(name);
    f.type = type;
    f.size = size;
    f.required = required;
    return f;
}

bool unassigned(const appserver::ProviderParams& params, const QString& name)
{
    const rtl::Variant* v = params.find(name);
    return !v || v->isEmptyOrNull();
}

const rtl::Variant& required(const appserver::ProviderParams& params, const QString& name)
{
    if (unassigned(params, name))
        throw rtl::Exception(QStringLiteral("Falta el parámetro ") + name);
    // unassigned() has already ruled out a null pointer from find(), so the result can be
    // dereferenced.
    return *params.find(name);
}

QString codeKey(const QString& code)
{
    return rtl::trim(code).toUpper();
}

QString collapseBlanks(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Trimming comes last: a run at either end first becomes one blank, which trimmed() then
    // drops.
    return QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
}

rtl::Variant refuseCall(rtl::VariantList& args, const QString& text)
{
    // Needs at least three arguments, so the caller has to check the count first, for example with
    // requireArgCount().
    args[2] = rtl::Variant(text);
    return rtl::Variant(1);
}

void requireArgCount(const rtl::VariantList& args, size_t count, const char* method)
{
    if (args.size() != count)
        throw rtl::Exception(
            QStringLiteral("%1 espera %2 argumentos").arg(QLatin1String(method)).arg(count));
}

void requireSignedIn(const appserver::Session& session)
{
    if (!session.signedIn())
        throw appserver::AccessDenied(QStringLiteral("Debe iniciar sesión"));
}

} // namespace appserver
