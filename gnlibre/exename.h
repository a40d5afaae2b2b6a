#pragma once

#include <QString>

// The file name (with folder) of the host executable, as the error log's program fallback
// reads it. By default the running program; a host that embeds the module under another name,
// and the tests, can set it.
namespace gnlibre {

QString hostExeName();
void setHostExeName(const QString& path); // empty: back to the running program

} // namespace gnlibre
