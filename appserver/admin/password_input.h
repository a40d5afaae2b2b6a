#pragma once

#include <QString>

namespace appserver::admin {

// A new password: the first line of file when one is named, otherwise standard input (on a
// terminal asked twice, without echo, the prompts on standard error). The line end is not part
// of it. Raises UsageError when it is empty, the two answers differ or the file cannot be read.
QString readNewPassword(const QString& file, const QString& user);

} // namespace appserver::admin
