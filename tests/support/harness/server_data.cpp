/*
 * Prepares the database a tested server will use. ServerDatabase settles where it lives and what
 * URL the server gets; fillSignInData or seedDemo then creates the schema and the rows through the
 * connection of the calling thread. A failed statement in fillSignInData raises at once and leaves
 * the rows written before it, unless the caller holds a transaction.
 */
#include "server_data.h"

#include <stdexcept>
#include <vector>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sodium.h>

#include "pg_env.h"

namespace harness {

namespace {

QString fastHash(const QString& password)
{
    // Minimum cost: tests check the sign-in rules and benchmarks the transport, not the hash.
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    // libsodium writes a zero-terminated text that carries the salt and cost with the hash, so
    // this one string is all that checking a password needs.
    char out[crypto_pwhash_STRBYTES];
    const QByteArray p = password.toUtf8();
    if (crypto_pwhash_str(out, p.constData(), quint64(p.size()), crypto_pwhash_OPSLIMIT_MIN,
                          crypto_pwhash_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
    return QString::fromLatin1(out);
}

// The handle is passed by value but shares the connection. Values bind by position, the first to
// the first question mark, and an error at either step raises.
void exec(QSqlDatabase db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw std::runtime_error(q.lastError().text().toStdString());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text())
                                     .toStdString());
}

} // namespace

// Exactly one of pgName_ and dir_ gets set, and pg() tells the two kinds apart by pgName_. The
// SQLite file is named here but not yet created.
ServerDatabase::ServerDatabase(bool pg, const QString& name)
{
    if (pg) {
        pgName_ = createPgDatabase(name);
        url_ = pgUrl(pgName_);
        return;
    }
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid())
        throw std::runtime_error("no temporary folder for the server's database");
    url_ = dir_->filePath(name);
}

ServerDatabase::~ServerDatabase()
{
    if (drop_ && !pgName_.isEmpty())
        dropPgDatabase(pgName_);
}

void fillSignInData(const appserver::Database& db)
{
    db.ensureSchema();
    QSqlDatabase c = db.threadConnection();
    exec(c, QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES (?, ?)"),
         {QStringLiteral("NBPDECOM"), QStringLiteral("Desembolsos Complementarios")});
    // No user below is given company 7, so it exists without anyone being allowed in.
    for (int company : {1, 2, 7})
        exec(c, QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (?, ?)"),
             {QVariant(company), QStringLiteral("Empresa %1").arg(company)});
    // ANA is stored padded to eight characters, as in a fixed-width column, while BETO is not.
    // INACT shares ANA's password, so its state is what sets it apart at sign-in.
    const struct {
        const char* code;
        QString password;
        const char* state;
        std::vector<int> companies;
    } users[] = {
        {"ANA     ", kAnaPassword, "A", {1, 2}},
        {"BETO", kBetoPassword, "A", {2}},
        {"INACT", kAnaPassword, "I", {1}},
    };
    for (const auto& u : users) {
        exec(c,
             QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                            "EST_USUA) VALUES (?, ?, ?, 'U', ?)"),
             {QString::fromLatin1(u.code),
              QString(QStringLiteral("Usuario ") + QLatin1String(u.code)), fastHash(u.password),
              QString::fromLatin1(u.state)});
        for (int company : u.companies)
            exec(c, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?)"),
                 {QString::fromLatin1(u.code), QVariant(company)});
    }
}

void seedDemo(const appserver::Database& db, const appserver::demo::DemoOptions& options)
{
    db.ensureSchema();
    QSqlDatabase c = db.threadConnection();
    appserver::demo::seedDemoData(c, db.kind(), options);
}

QString demoUser()
{
    return appserver::demo::DemoOptions::fromEnvironment().user;
}

QString demoPassword()
{
    const QString p = appserver::demo::DemoOptions::fromEnvironment().password;
    return p.isEmpty() ? appserver::demo::defaultDemoPassword() : p;
}

} // namespace harness
