#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "hostapp/commands.h"

namespace hostapp {

// What the host was asked to do.
enum class Mode {
    Help,  // print the usage and exit 0
    Gui,   // load the plug-in and show its window
    Batch, // run one disbursement through the plug-in's window, unattended
};

// The session and the run options, from the command line over an INI file.
struct Options {
    Mode mode = Mode::Gui;

    // The session handed to the plug-in.
    QString server; // application-server computer ("host:port")
    QString protocol = QStringLiteral("DCOM");
    QString user;
    QString company;
    QString alias;
    QString params;      // host parameter string (parameter 8)
    QString versionDate; // "version;date" (parameter 9)

    // Where the password comes from when not prompted for: a setting of the INI file.
    QString passwordSetting;
    bool hasPasswordSetting = false;

    QString plugin;         // path of libCBpDecom.so; empty: next to the executable
    QString screenshot;     // save the shown window to this file, then quit
    QString screenshotHelp; // press "Ayuda", save the guide's window to this file, then quit
    QString iniFile;

    // Batch mode (--batch): the selection, the date and the amount typed into the form.
    QStringList criteria;          // --where, one criterion each
    std::optional<QString> date;   // --date; not given: the form's own (today)
    std::optional<QString> amount; // --amount; not given: the batch default
    QString errorReport;         // --error-report: PDF of the error report after a run with errors
    QString screenshotEnd;       // --screenshot-end: PNG of the window after the closing message
    bool listRuns = false;       // --runs: list the company's recent disbursements instead of a run
    DisbursementCommand command; // --preview, --reverse, --export, --csv
};

// Reads the options. args holds the program name first. Raises rtl::Exception with a clear
// text (and the usage) on a bad option.
Options parseOptions(const QStringList& args);

// The usage text printed by --help.
QString usage();

} // namespace hostapp
