#pragma once

#include <QString>

#include "protocol/selection/loan_selection.h"
#include "rtl/currency.h"
#include "rtl/datetime.h"

// What makes two disbursements the same one: the company, the process date, the amount and
// the selection as the server parsed it, written as a set (protocol::selection's
// normalizedSelection), so that another spelling of the same criteria is the same disbursement.
namespace appserver::process {

struct Identity {
    qint16 company = 0;
    QString day;            // the process date, yyyy-MM-dd
    qint64 amountUnits = 0; // the amount in ten-thousandths, as the currency type holds it
    QString selection;      // normalized criteria, empty for every active loan

    // 32 hexadecimal digits (BLAKE2b, 128 bits) of the four parts, each length-prefixed.
    QString hash() const;
};

Identity makeIdentity(qint16 company, TDateTime processDate, rtl::Currency amount,
                      const protocol::selection::LoanSelection& selection);

} // namespace appserver::process
