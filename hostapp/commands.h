#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace hostfw {
class SDCOMConnection;
}

namespace hostapp {

struct Options;

// Batch mode's commands around a disbursement, on the plug-in form's signed-in connection.
struct DisbursementCommand {
    bool preview = false; // --preview: what the run would do, writing nothing
    int reverse = 0;      // --reverse ID
    int exportId = 0;     // --export ID
    QString csv;          // --csv FILE: every row of the preview or the export
    bool any() const { return preview || reverse > 0 || exportId > 0; }
};

void addDisbursementCommandOptions(QCommandLineParser& p);
// Raises rtl::Exception on a bad combination or value.
DisbursementCommand readDisbursementCommand(const QCommandLineParser& p, bool batch);

// The preview of the batch's selection, date and amount: the totals and the first rows as a
// table, every row to the CSV file when one is named. Returns 0, or 1 when refused.
int previewDisbursement(hostfw::SDCOMConnection& c, int company, const QStringList& criteria,
                        const QString& date, const QString& amount, const QString& csv);

// The reversal of a disbursement with the run's confirmation, progress bar and closing
// message. Returns 0 when every loan was set back, 3 when some were refused, 1 when it could
// not run.
int reverseDisbursement(hostfw::SDCOMConnection& c, int company, int id);

// A disbursement's (or a reversal's) loans to the CSV file. Returns 0, or 1 when refused.
int exportDisbursement(hostfw::SDCOMConnection& c, int company, int id, const QString& csv);

// The selection text the server parses: the active loans and the criteria AND-ed onto them.
QString selectionText(const QStringList& criteria);

} // namespace hostapp
