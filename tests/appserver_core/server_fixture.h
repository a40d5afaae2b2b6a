#pragma once

#include <memory>

#include <QString>

#include "host/remote/sdcomconnection.h"
#include "rtl/variant.h"
#include "tests/support/harness/inprocess_server.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/signin.h"

namespace testsrv {

// Users of the test database (harness::fillSignInData): ANA (companies 1 and 2), BETO
// (company 2), INACT (inactive).
using harness::fillSignInData;
using harness::kAnaPassword;
using harness::kBetoPassword;
using harness::kProgram;
using harness::programLogin;

// An in-process server on a free loopback port over a fresh database (SQLite file in a
// temporary folder, or the PostgreSQL database given) holding the sign-in data. Registers
// TestEcho, TestSwap (swaps its two arguments, result their count), TestFails (raises),
// TestCompany (authorizeCompany of its argument), TestWait (sleeps its argument in
// milliseconds, holding its worker), the provider DtsPTest and the row provider DtsPTestFilas
// (N rows; with FALLA = k it fails after k rows).
class TestServer {
public:
    explicit TestServer(const QString& pgDatabase = QString(),
                        appserver::ServerOptions options = defaultOptions());

    static appserver::ServerOptions defaultOptions();

    int port() const { return server_->port(); }
    QString computerName() const { return server_->computerName(); }
    appserver::Server& server() { return server_->server(); }
    const appserver::Database& database() const { return server_->database(); }

    // A connection to the classic server class, not yet open.
    std::unique_ptr<hostfw::SDCOMConnection> connection() const
    {
        return harness::connection(computerName());
    }

private:
    std::unique_ptr<harness::ServerDatabase> file_; // the SQLite file, when not PostgreSQL
    std::unique_ptr<harness::InProcessServer> server_;
};

// The nine-element login array (program defaults to the test program).
inline rtl::Variant loginArray(const QString& user, const QString& password, int company,
                               const QString& program = kProgram)
{
    return harness::loginArray(user, password, company, program);
}

} // namespace testsrv
