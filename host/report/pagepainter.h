#pragma once

#include "host/report/preparedreport.h"
#include "rtl/export.h"

class QPainter;

namespace report {

// Paints one built page on a painter whose device has the paper's size (full page, no
// margins of its own); millimetres are converted with the device's resolution.
CBP_EXPORT void paintPage(QPainter& painter, const PreparedPage& page);

// Paints every page, calling `newPage` between pages (QPrinter/QPdfWriter::newPage).
template <typename Device>
void paintReport(QPainter& painter, Device& device, const PreparedReport& report)
{
    for (size_t i = 0; i < report.pages.size(); ++i) {
        if (i > 0)
            device.newPage();
        paintPage(painter, report.pages[i]);
    }
}

} // namespace report
