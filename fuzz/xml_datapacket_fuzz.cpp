// The XML data packet loader: the bytes of a file. What it reads, it writes back in a form it
// reads again to the same shape.

#include <cmath>

#include <QVariant>

#include "fuzz/fuzz_input.h"
#include "host/data/datapacketxml.h"
#include "rtl/errors.h"

namespace {

// Same type and value; floats bit for bit through the Qt bridge (NaN equals NaN).
bool sameValue(const rtl::Variant& a, const rtl::Variant& b)
{
    // The type is compared first, so an integer 1 and a double 1.0 count as different even though
    // their values match.
    if (a.type() != b.type())
        return false;
    // The types are already known to be equal, so testing one side covers both.
    if (a.isEmptyOrNull())
        return true;
    const QVariant qa = a.toQVariant();
    const QVariant qb = b.toQVariant();
    if (a.baseType() == rtl::varDouble || a.baseType() == rtl::varSingle) {
        const double x = qa.toDouble();
        const double y = qb.toDouble();
        // NaN compares unequal to itself, so without the second test a NaN that came back intact
        // would be reported as changed.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return qa == qb;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cbpfuzz::Input in(data, size);
    hostfw::DataPacket packet;
    try {
        packet = hostfw::readXmlDataPacketBytes(in.restBytes());
    } catch (const rtl::EDatabaseError&) {
        // A database error is the accepted way to refuse the bytes. An exception of an unrelated
        // type is not caught here and ends the run as a failure.
        return 0;
    }
    // The value loop below indexes each row by field number, so this must hold first.
    for (const auto& row : packet.rows) {
        if (row.size() != packet.fields.size())
            cbpfuzz::broken("a row does not have one value per field");
    }
    hostfw::DataPacket again;
    // Unlike the first read, a refusal here is a failure, because the XML comes from a packet that
    // was already accepted.
    try {
        again = hostfw::readXmlDataPacket(hostfw::writeXmlDataPacket(packet));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        cbpfuzz::broken("a packet read from XML does not read back from its own XML");
    }
    // The counts are compared before the contents because the loops below index both packets with
    // the counts of the first.
    if (again.fields.size() != packet.fields.size() || again.rows.size() != packet.rows.size())
        cbpfuzz::broken("the packet changed shape through its own XML");
    for (size_t f = 0; f < packet.fields.size(); ++f) {
        if (again.fields[f].name != packet.fields[f].name ||
            again.fields[f].type != packet.fields[f].type)
            cbpfuzz::broken("a field changed through its own XML");
    }
    for (size_t r = 0; r < packet.rows.size(); ++r) {
        for (size_t f = 0; f < packet.fields.size(); ++f) {
            if (!sameValue(packet.rows[r][f], again.rows[r][f])) {
                // The position and both values are printed before the failure is raised, as its
                // message carries neither.
                std::fprintf(stderr, "row %zu field %zu: %s / %s\n", r, f,
                             qPrintable(packet.rows[r][f].toStringOrEmpty()),
                             qPrintable(again.rows[r][f].toStringOrEmpty()));
                cbpfuzz::broken("a value changed through its own XML");
            }
        }
    }
    return 0;
}
