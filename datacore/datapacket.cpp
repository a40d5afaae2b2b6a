#include "datacore/datapacket.h"

namespace datacore {

int DataPacket::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

IProviderSource::~IProviderSource() = default;
PacketSink::~PacketSink() = default;

void PacketSink::rowUtf8(std::vector<rtl::Variant>& values,
                         const std::vector<std::optional<std::string_view>>& texts)
{
    for (size_t i = 0; i < texts.size() && i < values.size(); ++i)
        if (texts[i])
            values[i] = rtl::Variant(QString::fromUtf8(texts[i]->data(), qsizetype(texts[i]->size())));
    row(values);
}

void IProviderSource::fetchInto(const QString& providerName, const QString& commandText,
                                const TParams& params, PacketSink& sink)
{
    DataPacket packet = fetch(providerName, commandText, params);
    sink.begin(packet.fields, packet.rows.size());
    for (auto& row : packet.rows) {
        sink.row(row);
        std::vector<rtl::Variant>().swap(row);
    }
}

} // namespace datacore
