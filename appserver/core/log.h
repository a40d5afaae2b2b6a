#pragma once

#include <string_view>

#include <QString>

namespace appserver {

// One line to stderr, whole lines from concurrent workers. Never pass secrets (passwords,
// tokens) in the text.
void logLine(const QString& text);
void logLineUtf8(std::string_view text);
void setLogEnabled(bool enabled);
bool logEnabled();

} // namespace appserver
