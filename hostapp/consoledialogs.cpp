/*
 * Answers message boxes without a person: the text goes to standard error, flushed at once, and
 * the caller gets back its first button, or None when it offered none.
 */
#include "hostapp/consoledialogs.h"

#include <cstdio>

namespace hostapp {

hostfw::DialogButton ConsoleDialogs::ask(hostfw::DialogKind, const QString& title,
                                         const QString& text,
                                         const std::vector<hostfw::DialogButton>& buttons)
{
    const QString line = title.isEmpty() ? text : title + QStringLiteral(": ") + text;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return buttons.empty() ? hostfw::DialogButton::None : buttons.front();
}

} // namespace hostapp
