#include "appserver/core/registry.h"

#include "appserver/core/metrics.h"
#include "protocol/messages.h"

namespace appserver {

const rtl::Variant* ProviderParams::find(const QString& name) const
{
    for (const auto& p : items_)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p.value;
    return nullptr;
}

const rtl::Variant& ProviderParams::value(const QString& name) const
{
    if (const auto* v = find(name))
        return *v;
    throw rtl::Exception(QStringLiteral("Falta el parámetro ") + name);
}

void Registry::addMethod(const QString& name, MethodHandler handler, Access access)
{
    methods_[name.toUpper()] = MethodEntry{name, std::move(handler), access,
                                           &metrics().series(protocol::kCall, name.toStdString())};
}

void Registry::addProvider(const QString& name, ProviderHandler handler)
{
    ProviderEntry e;
    e.name = name;
    e.handler = std::move(handler);
    e.series = &metrics().series(protocol::kProvider, name.toStdString());
    providers_[name.toUpper()] = std::move(e);
}

void Registry::addStreamingProvider(const QString& name, ProviderWriter writer)
{
    ProviderEntry e;
    e.name = name;
    e.writer = std::move(writer);
    e.series = &metrics().series(protocol::kProvider, name.toStdString());
    providers_[name.toUpper()] = std::move(e);
}

void Registry::addRowProvider(const QString& name, ProviderRowWriter writer)
{
    ProviderEntry e;
    e.name = name;
    e.rowWriter = std::move(writer);
    e.series = &metrics().series(protocol::kProvider, name.toStdString());
    providers_[name.toUpper()] = std::move(e);
}

const MethodEntry* Registry::method(const QString& name) const
{
    const auto it = methods_.find(name.toUpper());
    return it == methods_.end() ? nullptr : &it->second;
}

const ProviderEntry* Registry::provider(const QString& name) const
{
    const auto it = providers_.find(name.toUpper());
    return it == providers_.end() ? nullptr : &it->second;
}

} // namespace appserver
