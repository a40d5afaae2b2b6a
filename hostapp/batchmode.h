#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "hostapp/commands.h"

class QWidget;

namespace hostapp {
struct Options;
}

namespace hostapp {

// A whole disbursement without anyone at the screen, through the plug-in's own form.
struct BatchOptions {
    QStringList criteria;          // "COLUMN OP VALUE" each, AND-ed onto the active loans
    std::optional<QString> date;   // process date typed into the form; none: the form's (today)
    std::optional<QString> amount; // whole amount typed into the form; none: the default below
    QString screenshot;            // PNG of the window during the run
    QString screenshotEnd;         // PNG of the window after the closing message
    QString errorReport;           // PDF of the error report after a run with errors
    int pollMs = 300;              // how often the progress bar reads the registry
    bool listRuns = false;         // the company's recent disbursements instead of a run
    DisbursementCommand command;   // preview, reverse or export instead of a run
};

inline constexpr const char* kDefaultAmount = "100000";

// Fills the form (selection, date, amount), presses Accept, answers the confirmation with
// Yes, shows a progress bar on the terminal from the run's GN_RGPRO row, prints every message
// box and saves what was asked for. Returns 0 when the run ended successfully, 3 when it
// ended with errors, 1 when it could not run.
int runBatch(QWidget* form, const BatchOptions& options);

// --batch: signs in through the plug-in, shows its window in the host's frame (offscreen when
// there is no display), runs the disbursement and unloads. Returns runBatch's status.
int runBatchMode(const Options& options);

} // namespace hostapp
