#pragma once

#include <QString>

#include "hostapp/options.h"

namespace hostapp {

// The password of the session: the INI setting Clave, else the environment variable
// CBP_PASSWORD, else a prompt on the terminal with echo off. Raises rtl::Exception when there
// is none to be had (no setting, no variable, standard input not a terminal). The text is
// never written anywhere.
QString obtainPassword(const Options& options);

// Reads one line from the terminal with echo off, the prompt on standard error.
QString promptPassword(const QString& prompt);

} // namespace hostapp
