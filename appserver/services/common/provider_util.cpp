#include "appserver/services/common/provider_util.h"

#include "rtl/strutils.h"

namespace appsrv {

hostfw::DataPacketField field(const char* name, TFieldType type, int size, bool required)
{
    hostfw::DataPacketField f;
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
    return *params.find(name);
}

QString codeKey(const QString& code)
{
    return rtl::trim(code).toUpper();
}

void requireSignedIn(const appserver::Session& session)
{
    if (!session.signedIn())
        throw appserver::AccessDenied(QStringLiteral("Debe iniciar sesión"));
}

} // namespace appsrv
