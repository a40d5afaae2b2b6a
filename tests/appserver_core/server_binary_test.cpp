// The real nbpdecom-server executable: creates a fresh database with the schema, serves a
// prepared one (sign-in and a call over loopback), stops cleanly on SIGTERM.
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "server_fixture.h"
#include "tests/support/harness/server_process.h"

namespace {

TEST(ServerBinary, CreatesAFreshDatabase)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("nuevo/servidor.sqlite"));
    harness::ServerProcess p(file, {QStringLiteral("--quiet")});
    ASSERT_GT(p.port(), 0) << p.errors().toStdString();
    {
        appserver::Database db(appserver::DatabaseUrl::parse(file));
        const QStringList tables = db.threadConnection().tables();
        EXPECT_TRUE(tables.contains(QStringLiteral("GN_USUAR"), Qt::CaseInsensitive));
        EXPECT_TRUE(tables.contains(QStringLiteral("BP_EMPRE"), Qt::CaseInsensitive));
    }
    EXPECT_EQ(0, p.stop());
}

TEST(ServerBinary, SignsInAndAnswersOverLoopback)
{
    const harness::ServerDatabase file(false, QStringLiteral("servidor.sqlite"));
    {
        appserver::Database db(appserver::DatabaseUrl::parse(file.url()));
        testsrv::fillSignInData(db);
    }
    harness::ServerProcess p(file.url(), {QStringLiteral("--test-echo"),
                                          QStringLiteral("--threads"), QStringLiteral("4")});
    ASSERT_GT(p.port(), 0) << p.errors().toStdString();

    auto connection = harness::connection(p.computerName());
    hostfw::SDCOMConnection& c = *connection;
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1), out,
                                       text))
        << text.toStdString();
    rtl::Variant v = rtl::Variant::fromSmallint(-5);
    const rtl::Variant r = c.appServer().call(QStringLiteral("TestEcho"), v);
    EXPECT_EQ(rtl::varSmallint, r.type());
    EXPECT_EQ(-5, r.toInt());
    c.close();
    EXPECT_EQ(0, p.stop());

    // The log names calls and users, never the password or the token.
    const QString log = p.errors();
    EXPECT_TRUE(log.contains(QStringLiteral("ProgramLogin user=ANA"))) << log.toStdString();
    EXPECT_FALSE(log.contains(testsrv::kAnaPassword));
    EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral("[0-9a-f]{64}"))));
}

} // namespace
