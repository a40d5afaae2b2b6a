#pragma once

#include <QString>

// Where the workstation configuration of the Windows system lives on this machine.
namespace gnlibre {

// The folder that stands for "C:\Nubiro": the setting CBP_NUBIRO_ROOT (environment), else
// $XDG_CONFIG_HOME/nubiro, else ~/.config/nubiro. setConfigRoot overrides both (empty: back
// to the environment).
QString configRoot();
void setConfigRoot(const QString& folder);

// A Windows path under the configuration root ("C:\Nubiro\Version\Textos.ini", any letter
// case) as a local path. Each component below the root is matched against the folder's
// entries ignoring letter case, so "Textos.ini" and "textos.ini" reach the same file; a
// component that does not exist keeps the spelling given. Paths outside the root, and
// components "." or "..", raise rtl::EInOutError.
QString nubiroPath(const QString& windowsPath);

// The workstation configuration file, "C:\Nubiro\Version\Textos.ini".
inline constexpr const char* kTextosIni = "C:\\Nubiro\\Version\\Textos.ini";

} // namespace gnlibre
