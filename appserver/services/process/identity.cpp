/*
 * Reduces a disbursement request to a key, so that the ledger can recognise the same request when
 * it comes again. makeIdentity() brings the four parts to one canonical form and hash() digests
 * them in a fixed order. The ledger stores the digest, so a change in order, format or size stops
 * old records from matching.
 */
#include "appserver/services/process/identity.h"

#include <cmath>

#include <sodium.h>

#include "rtl/errors.h"

namespace appserver::process {

namespace {

void addPart(crypto_generichash_state& state, const QByteArray& part)
{
    const quint64 size = quint64(part.size());
    unsigned char length[8];
    // Lowest byte first, whatever the machine. The length keeps "1","23" apart from "12","3".
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(size >> (8 * i));
    crypto_generichash_update(&state, length, sizeof length);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.constData()),
                              size_t(part.size()));
}

} // namespace

QString Identity::hash() const
{
    // Returns 1 when already initialised, so only a negative value is a failure.
    if (sodium_init() < 0)
        throw rtl::Exception(QStringLiteral("No se pudo iniciar la biblioteca criptográfica"));
    crypto_generichash_state state;
    unsigned char out[16];
    crypto_generichash_init(&state, nullptr, 0, sizeof out);
    addPart(state, QByteArray::number(company));
    addPart(state, day.toUtf8());
    addPart(state, QByteArray::number(amountUnits));
    addPart(state, selection.toUtf8());
    crypto_generichash_final(&state, out, sizeof out);
    char hex[2 * sizeof out + 1];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return QString::fromLatin1(hex);
}

Identity makeIdentity(qint16 company, TDateTime processDate, rtl::Currency amount,
                      const protocol::selection::LoanSelection& selection)
{
    Identity id;
    id.company = company;
    quint16 y = 0, m = 0, d = 0;
    // floor drops the time, so two hours of one day give the same identity.
    rtl::decodeDate(std::floor(processDate), y, m, d);
    id.day = QStringLiteral("%1-%2-%3")
                 .arg(y, 4, 10, QLatin1Char('0'))
                 .arg(m, 2, 10, QLatin1Char('0'))
                 .arg(d, 2, 10, QLatin1Char('0'));
    id.amountUnits = amount.scaled();
    id.selection = protocol::selection::normalizedSelection(selection);
    return id;
}

} // namespace appserver::process
