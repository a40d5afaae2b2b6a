// ProgramLogin against users, company grants and programs in the database (SQLite and
// PostgreSQL): the refusals and their texts, the slow-down of repeated failures.
#include <chrono>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "support/testenv.h"

namespace {

using testsrv::loginArray;

// Parameter of the SignIn suite: every TEST_P below runs once for each value, so both databases
// must give the same results and the same texts.
enum class Backend { SQLite, PG };

// gtest builds a new fixture for every test and parameter, so each run has its own TestServer.
// Failure counts live in the server's throttle, so wrong passwords in one test do not slow down
// another.
class SignIn : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PG) {
            CBP_REQUIRE_PG(pg);
            server = std::make_unique<testsrv::TestServer>(testenv::createPgDatabase("signin"));
        } else {
            server = std::make_unique<testsrv::TestServer>();
        }
    }
    std::unique_ptr<testsrv::TestServer> server;
};

TEST_P(SignIn, RulesAndTexts)
{
    // Success is result 0 with an empty text, refusal is result 1 with the exact message. A bad
    // password, an unknown user and an empty user share one text, so the reply does not tell which
    // codes exist. The last two rows send data of the wrong shape and still expect a result and a
    // text, not an exception.
    const struct {
        const char* name;
        rtl::Variant login;
        int result;
        QString text;
    } rows[] = {
        {"good", loginArray("ana", testsrv::kAnaPassword, 2), 0, QString()},
        {"padded code", loginArray("  Ana ", testsrv::kAnaPassword, 1), 0, QString()},
        {"program any case", loginArray("BETO", testsrv::kBetoPassword, 2, "nbpdecom"), 0,
         QString()},
        {"bad password", loginArray("ANA", "clave.ana-1", 1), 1,
         QStringLiteral("Usuario o contraseña no válidos")},
        {"unknown user", loginArray("NADIE", testsrv::kAnaPassword, 1), 1,
         QStringLiteral("Usuario o contraseña no válidos")},
        {"empty user", loginArray("", "", 1), 1, QStringLiteral("Usuario o contraseña no válidos")},
        {"missing grant", loginArray("BETO", testsrv::kBetoPassword, 1), 1,
         QStringLiteral("El usuario no tiene acceso a la empresa 1")},
        {"unknown company", loginArray("ANA", testsrv::kAnaPassword, 7), 1,
         QStringLiteral("El usuario no tiene acceso a la empresa 7")},
        {"wrong program", loginArray("ANA", testsrv::kAnaPassword, 1, "NBpOtro"), 1,
         QStringLiteral("Programa no autorizado: NBPOTRO")},
        {"inactive", loginArray("INACT", testsrv::kAnaPassword, 1), 1,
         QStringLiteral("El usuario INACT no está activo")},
        {"short array", rtl::Variant::arrayOf({rtl::Variant("ANA")}), 1,
         QStringLiteral("Datos de inicio de sesión no válidos")},
        {"not an array", rtl::Variant("ANA"), 1,
         QStringLiteral("Datos de inicio de sesión no válidos")},
    };
    for (const auto& row : rows) {
        // A fresh connection per row, so the TestEcho check depends on this row's sign-in alone
        // and not on an identity left by an earlier row.
        auto c = server->connection();
        rtl::Variant out;
        QString text;
        EXPECT_EQ(row.result, testsrv::programLogin(*c, row.login, out, text)) << row.name;
        EXPECT_EQ(row.text, text) << row.name;
        // Only a signed-in instance may call anything else.
        rtl::Variant arg(1);
        if (row.result == 0)
            EXPECT_NO_THROW(c->appServer().call(QStringLiteral("TestEcho"), arg)) << row.name;
        else
            EXPECT_THROW(c->appServer().call(QStringLiteral("TestEcho"), arg), rtl::EOleError)
                << row.name;
    }
}

// Follows one connection through its life: the output array, the company check, repeated
// ProgramLogin calls and the loss of the identity. The order matters, since each ProgramLogin call
// replaces the state the later checks rely on.
TEST_P(SignIn, OutputDescribesTheSession)
{
    auto c = server->connection();
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, loginArray("ana", testsrv::kAnaPassword, 2), out, text));
    ASSERT_TRUE(out.isArray());
    // The code was sent as "ana" and comes back in upper case.
    EXPECT_EQ(QStringLiteral("ANA"), out.at(0).toString());
    EXPECT_EQ(2, out.at(2).toInt());
    EXPECT_EQ(QStringLiteral("NBPDECOM"), out.at(3).toString());
    ASSERT_EQ(2, out.at(4).arraySize());
    EXPECT_EQ(1, out.at(4).at(0).toInt());
    EXPECT_EQ(2, out.at(4).at(1).toInt());
    // Element 6: the run number, new for every sign-in (the database's counter).
    ASSERT_EQ(7, out.arraySize());
    const int run = out.at(6).toInt();
    EXPECT_GT(run, 0);
    {
        auto again = server->connection();
        rtl::Variant second;
        ASSERT_EQ(0, testsrv::programLogin(*again, loginArray("ana", testsrv::kAnaPassword, 2),
                                           second, text));
        // Only growth is checked, not run + 1, so gaps in the counter are allowed.
        EXPECT_GT(second.at(6).toInt(), run);
    }

    // Granted companies only; the message names the company.
    rtl::Variant company(1);
    EXPECT_EQ(2, c->appServer().call(QStringLiteral("TestCompany"), company).toInt());
    rtl::Variant other(7);
    // Written out instead of EXPECT_THROW because the message is compared too; a call that returns
    // normally reaches ADD_FAILURE.
    try {
        c->appServer().call(QStringLiteral("TestCompany"), other);
        ADD_FAILURE() << "company 7 was not refused";
    } catch (const rtl::EOleError& e) {
        EXPECT_EQ(QStringLiteral("El usuario no tiene acceso a la empresa 7"), e.message());
    }

    // The login array comes back without the password, whatever the outcome.
    for (const QString& password : {testsrv::kAnaPassword, QStringLiteral("mal")}) {
        // The call is made directly because the server's changes to the login array are what is
        // examined. The programLogin helper also accepts the const rows of RulesAndTexts, so it
        // cannot hand such changes back.
        rtl::Variant login = loginArray("ana", password, 2);
        // A high bound below the low bound makes an array with no elements.
        rtl::Variant output = rtl::Variant::createArray(0, -1);
        rtl::Variant err{QString()};
        c->appServer().call(QStringLiteral("ProgramLogin"), login, output, err);
        ASSERT_TRUE(login.isArray());
        // Trimmed and upper-cased before comparing, so the test does not fix whether the server
        // returns the code as typed or normalized.
        EXPECT_EQ(QStringLiteral("ANA"), login.at(1).toString().trimmed().toUpper());
        EXPECT_EQ(QString(), login.at(2).toString()) << password.toStdString();
    }
    // The loop ended with the password "mal", so the connection signs in again here; otherwise the
    // next step would have no identity to drop.
    ASSERT_EQ(0, testsrv::programLogin(*c, loginArray("ana", testsrv::kAnaPassword, 2), out, text));

    // A failed second sign-in drops the first identity.
    ASSERT_EQ(1, testsrv::programLogin(*c, loginArray("ana", "mal", 2), out, text));
    // The same call with this company succeeded above, so the exception comes from the lost
    // identity and not from a missing grant.
    EXPECT_THROW(c->appServer().call(QStringLiteral("TestCompany"), company), rtl::EOleError);
}

// The lambda names the runs, as in Databases/SignIn.RulesAndTexts/PostgreSQL; without it gtest
// would number them 0 and 1.
INSTANTIATE_TEST_SUITE_P(Databases, SignIn, ::testing::Values(Backend::SQLite, Backend::PG),
                         [](const auto& paramInfo) {
                             return paramInfo.param == Backend::PG ? std::string("PostgreSQL")
                                                                   : std::string("SQLite");
                         });

// Signs in over a real connection and reads the same server's throttle directly, so the measured
// waits can be set against the delays it reports.
TEST(SignInSlowDown, DelayGrowsPerFailureAndSuccessClearsIt)
{
    testsrv::TestServer server;
    auto& throttle = server.server().throttle();
    const QString peer = QStringLiteral("127.0.0.1");
    auto c = server.connection();
    rtl::Variant out;
    QString text;
    std::chrono::milliseconds last(0);
    // Each pass must report a strictly longer delay than the one before. The loop therefore has to
    // end before the delay repeats at its cap of 160 ms, which limits how many passes can be
    // added.
    for (int i = 1; i <= 4; ++i) {
        // A steady clock, so a change of the system time cannot distort the measurement. Only a
        // lower bound is checked, because a slow machine can lengthen the attempt but not shorten
        // it.
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(1, testsrv::programLogin(*c, loginArray("BETO", "mal", 2), out, text));
        const auto waited = std::chrono::steady_clock::now() - started;
        // The attempt waited at least what the earlier failures asked for.
        EXPECT_GE(waited, last) << "attempt " << i;
        const auto now = throttle.delayFor(QStringLiteral("BETO"), peer);
        EXPECT_GT(now, last) << "attempt " << i;
        last = now;
    }
    // Another user from the same address is not slowed down: every local user shares it.
    EXPECT_EQ(std::chrono::milliseconds(0), throttle.delayFor(QStringLiteral("ANA"), peer));
    // The same user from elsewhere only a little (a quarter of the cap).
    EXPECT_EQ(std::chrono::milliseconds(40),
              throttle.delayFor(QStringLiteral("BETO"), QStringLiteral("10.9.9.9")));
    // Never beyond the cap.
    EXPECT_EQ(std::chrono::milliseconds(160), throttle.delayForCount(50));

    ASSERT_EQ(0,
              testsrv::programLogin(*c, loginArray("BETO", testsrv::kBetoPassword, 2), out, text));
    EXPECT_EQ(std::chrono::milliseconds(0),
              throttle.delayFor(QStringLiteral("BETO"), QStringLiteral("10.9.9.9")));
}

} // namespace
