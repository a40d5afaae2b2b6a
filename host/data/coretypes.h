#pragma once

// The data types the host shares with the server live in datacore; inside the host framework
// they keep their short names.
#include "datacore/datapacket.h"
#include "datacore/fieldtype.h"
#include "datacore/params.h"
#include "datacore/sqltrace.h"
#include "datacore/sqlvalues.h"

namespace hostfw {
using datacore::DataPacket;
using datacore::DataPacketField;
using datacore::fieldTypeName;
using datacore::IProviderSource;
using datacore::PacketSink;
using datacore::PlainCell;
using datacore::isBlobType;
using datacore::isDateTimeType;
using datacore::isFloatType;
using datacore::isIntegerType;
using datacore::isMemoType;
using datacore::isStringType;
using datacore::SqlTrace;
using datacore::TracedStatement;
namespace sqlvalues = datacore::sqlvalues;
} // namespace hostfw
