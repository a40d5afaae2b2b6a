#include "testenv.h"

namespace testenv {

QString dataDir(const QString& area)
{
    return QStringLiteral(CBP_SOURCE_DIR "/tests/") + area + QStringLiteral("/data");
}

} // namespace testenv
