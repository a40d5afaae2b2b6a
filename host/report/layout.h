#pragma once

#include <map>

#include <QDateTime>

#include "host/report/report.h"

namespace report::detail {

// Builds the pages of a report: page header and footer on every page, then each data band
// once per row of its source; rows grow with their text and continue on the next page.
PreparedReport buildPages(const ReportTemplate& t, const std::map<QString, DataSource*>& sources,
                          const Report::ValueHandler& onValue, const QDateTime& moment);

} // namespace report::detail
