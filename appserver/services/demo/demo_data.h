#pragma once

#include <QByteArray>
#include <QString>

class QSqlDatabase;

namespace appserver::demo {

// What the demo database holds. Read from the environment by fromEnvironment():
// CBP_DEMO_LOANS, CBP_DEMO_EMPLOYEES, CBP_DEMO_SEED, CBP_DEMO_USER, CBP_DEMO_PASSWORD.
struct DemoOptions {
    int loans = 2000;    // loans of both companies together
    int employees = 400; // employees of both companies together
    quint32 seed = 20240315;
    QString user = QStringLiteral("DEMO");
    QString password; // empty: the documented default

    static DemoOptions fromEnvironment();
};

// The demo user's password when CBP_DEMO_PASSWORD is not set (docs/configuration.md).
QString defaultDemoPassword();

// Fills a database that already has the schema: programs, two companies (the first with a
// logo), countries and political divisions, employees, loans and the demo user, granted both
// companies. The same options give the same rows. Runs in one transaction; raises
// rtl::EDatabaseError ("Error al crear los datos de demostración: ...") and leaves nothing on
// failure. kind is "SQLite" or "PG".
void seedDemoData(QSqlDatabase& db, const QString& kind, const DemoOptions& options);

// A small bitmap (BMP): the first company's logo.
QByteArray demoLogoBmp();

// An argon2id hash string (libsodium's crypto_pwhash_str format) of a password.
QString hashPassword(const QString& password);

} // namespace appserver::demo
