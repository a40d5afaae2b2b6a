#pragma once

#include <memory>
#include <ostream>

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include "host/remote/sdcomconnection.h"
#include "tests/support/harness/inprocess_server.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace svctest {

inline const QString kPassword = QStringLiteral("Clave-Demo.7");
inline const QString kProgram = QStringLiteral("NBpDecom");

// The real server in this process on a free loopback port, with every service registered and
// a database filled by the demo seed (SQLite file, or a fresh PostgreSQL database when pg).
// A second user OTRO (company 1 only) shares the data.
class ServicesServer {
public:
    explicit ServicesServer(bool pg);

    QString computerName() const { return server_.computerName(); }
    // A new connection, signed in (raises on failure).
    std::unique_ptr<hostfw::SDCOMConnection> signedIn(int company = 1,
                                                      const QString& user = QStringLiteral("DEMO"),
                                                      const QString& program = kProgram) const;
    std::unique_ptr<hostfw::SDCOMConnection> connection() const
    {
        return harness::connection(computerName());
    }

    // The test thread's own connection to the server's database.
    QSqlDatabase db() const { return server_.database().threadConnection(); }
    bool pg() const { return pg_; }

private:
    bool pg_;
    harness::ServerDatabase database_;
    harness::InProcessServer server_;
};

// One server per backend for the whole test program (the seed and the hashes cost time).
ServicesServer& sharedServer(bool pg);

void exec(QSqlDatabase db, const QString& sql, const QVariantList& values = {});
qint64 count(QSqlDatabase db, const QString& sql, const QVariantList& values = {});

} // namespace svctest

#include <gtest/gtest.h>

namespace svctest {

// Runs a test on SQLite and on PostgreSQL (skipped without the test cluster).
class OnBackend : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override;
    ServicesServer* srv = nullptr;
};

std::string backendName(const ::testing::TestParamInfo<bool>& info);

} // namespace svctest

#define SVC_INSTANTIATE(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(false, true), svctest::backendName)
