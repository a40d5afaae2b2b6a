/*
 * Fills in the default halves of the packet interfaces. A source that implements just fetch()
 * still feeds a sink through fetchInto(), and a sink that takes variants alone still accepts plain
 * cells, since rowPlain() converts them and passes the row to row().
 */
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

rtl::Variant PlainCell::toVariant() const
{
    switch (type) {
    case rtl::varSmallint:
        return rtl::Variant::fromSmallint(qint16(integer));
    case rtl::varInteger:
        return rtl::Variant(int(integer));
    case rtl::varDouble:
        return rtl::Variant(number);
    case rtl::varDate:
        return rtl::Variant::fromDate(number);
    case rtl::varUString:
        return rtl::Variant(QString::fromUtf8(text.data(), qsizetype(text.size())));
    default:
        // varNull lands here, and so does a varEmpty cell.
        return rtl::Variant::null();
    }
}

void PacketSink::rowPlain(std::vector<rtl::Variant>& values, const std::vector<PlainCell>& plain)
{
    // A varEmpty cell keeps the variant the caller already put in values.
    for (size_t i = 0; i < plain.size() && i < values.size(); ++i)
        if (plain[i].type != rtl::varEmpty)
            values[i] = plain[i].toVariant();
    row(values);
}

void PacketSink::expect(size_t) {}

void IProviderSource::fetchInto(const QString& providerName, const QString& commandText,
                                const TParams& params, PacketSink& sink)
{
    DataPacket packet = fetch(providerName, commandText, params);
    sink.begin(packet.fields, packet.rows.size());
    for (auto& row : packet.rows) {
        sink.row(row);
        // Frees each row once the sink has taken it, so memory falls as the sink's own grows.
        std::vector<rtl::Variant>().swap(row);
    }
}

} // namespace datacore
