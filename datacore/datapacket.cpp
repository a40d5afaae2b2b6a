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

} // namespace datacore
