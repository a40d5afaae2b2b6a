/*
 * Creates the schema, then writes one program, one company, one user and the link between the last
 * two, all through the calling thread's connection. Only a libsodium hash of the password is
 * stored, so the caller must have run sodium_init first.
 */
#pragma once

// The sign-in data the transport benchmarks need: program NBPDECOM, company 1 and the user
// BENCH (password kBenchPassword) granted to it.
#include <stdexcept>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <sodium.h>

#include "appserver/core/database.h"

namespace bench {

inline const QString kBenchPassword = QStringLiteral("bench-clave");

inline void prepareDatabase(const appserver::Database& db)
{
    db.ensureSchema();
    QSqlDatabase c = db.threadConnection();
    const QByteArray password = kBenchPassword.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    // The hash string records its own cost limits and checking a password repeats that cost, so
    // the minimum limits keep sign-ins cheap.
    if (crypto_pwhash_str(hash, password.constData(), quint64(password.size()),
                          crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("no memory for the password hash");
    QSqlQuery q(c);
    q.exec(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NBPDECOM', 'x')"));
    q.exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'x')"));
    q.prepare(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV) "
                             "VALUES ('BENCH', 'x', ?)"));
    q.addBindValue(QString::fromLatin1(hash));
    q.exec();
    // Comes last because it refers to the user and company inserted above.
    q.exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('BENCH', 1)"));
}

} // namespace bench
