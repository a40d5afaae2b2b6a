#pragma once

#include <QByteArray>
#include <QString>

#include "host/data/coretypes.h"
#include "rtl/export.h"

namespace hostfw {

// The client-dataset XML data packet (DATAPACKET Version 2.0). Reading parses the whole text
// first and raises EDatabaseError "Paquete de datos XML no válido: <reason>" on any fault;
// rows with RowState 2 (deleted) are skipped.
CBP_EXPORT DataPacket readXmlDataPacket(const QString& xml);
// The same from the bytes of a file: a byte-order mark or the declared encoding decides.
CBP_EXPORT DataPacket readXmlDataPacketBytes(const QByteArray& xml);
// Writes the packet in the same format (UTF-8 declared).
CBP_EXPORT QString writeXmlDataPacket(const DataPacket& packet);

} // namespace hostfw
