/*
 * Keeps the methods and providers the server offers under their upper-case names, and looks up the
 * parameters of a provider request. Each registration also obtains the entry's metrics series, so
 * a call can be counted without searching for it. Methods have a second index by ASCII bytes that
 * points into the main map; a lookup by bytes tries it first and falls back to the full case
 * mapping.
 */
#include "appserver/core/registry.h"

#include "appserver/core/metrics.h"
#include "protocol/messages.h"

namespace appserver {

const rtl::Variant* ProviderParams::find(const QString& name) const
{
    // With a name given twice the first one wins. The pointer is into items_ and holds no longer
    // than this object does.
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

namespace {

// The ASCII upper case of a name; false when it is not all ASCII.
bool asciiUpper(std::string_view name, std::string& out)
{
    out.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Leaves out half written, so callers may use it only on true.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
        out[i] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    return true;
}

} // namespace

void Registry::addMethod(const QString& name, MethodHandler handler, Access access)
{
    const QString key = name.toUpper();
    MethodEntry& entry = methods_[key];
    entry = MethodEntry{name, std::move(handler), access,
                        &metrics().series(protocol::kCall, name.toStdString())};
    const QByteArray bytes = key.toUtf8();
    std::string ascii;
    // The entry's address stays valid because std::map does not move its elements on later
    // insertions. The test is on the mapped key, not the name as given: straße becomes STRASSE,
    // which is ASCII and is filed here.
    if (asciiUpper(std::string_view(bytes.constData(), size_t(bytes.size())), ascii))
        asciiMethods_[ascii] = &entry;
}

void Registry::addProviderEntry(const QString& name, ProviderEntry entry)
{
    entry.name = name;
    entry.series = &metrics().series(protocol::kProvider, name.toStdString());
    // Adding a name again replaces its entry, whatever kind it was.
    providers_[name.toUpper()] = std::move(entry);
}

void Registry::addProvider(const QString& name, ProviderHandler handler)
{
    ProviderEntry e;
    e.handler = std::move(handler);
    addProviderEntry(name, std::move(e));
}

void Registry::addStreamingProvider(const QString& name, ProviderWriter writer)
{
    ProviderEntry e;
    e.writer = std::move(writer);
    addProviderEntry(name, std::move(e));
}

void Registry::addRowProvider(const QString& name, ProviderRowWriter writer)
{
    ProviderEntry e;
    e.rowWriter = std::move(writer);
    addProviderEntry(name, std::move(e));
}

const MethodEntry* Registry::method(const QString& name) const
{
    const auto it = methods_.find(name.toUpper());
    return it == methods_.end() ? nullptr : &it->second;
}

const MethodEntry* Registry::method(std::string_view utf8) const
{
    std::string key; // a name of up to 15 bytes needs no allocation
    if (asciiUpper(utf8, key)) {
        const auto it = asciiMethods_.find(key);
        if (it != asciiMethods_.end())
            return it->second;
    }
    // Not ASCII, or unknown: the full case mapping decides (a name of other letters may
    // still upper-case to a registered one).
    return method(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

const ProviderEntry* Registry::provider(const QString& name) const
{
    const auto it = providers_.find(name.toUpper());
    return it == providers_.end() ? nullptr : &it->second;
}

} // namespace appserver
