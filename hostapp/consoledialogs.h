#pragma once

#include "host/ui/dialogs.h"

namespace hostapp {

// Message boxes for runs that nobody watches (--screenshot, later the batch mode): each box
// is written to standard error as "title: text" and answered with its first button.
class ConsoleDialogs : public hostfw::Dialogs {
public:
    hostfw::DialogButton ask(hostfw::DialogKind kind, const QString& title, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override;
};

} // namespace hostapp
