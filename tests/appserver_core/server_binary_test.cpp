// The real nbpdecom-server executable: creates a fresh database with the schema, serves a
// prepared one (sign-in and a call over loopback), stops cleanly on SIGTERM, tells a service
// manager when it serves and when it stops.
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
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

// The socket a service manager gives a Type=notify service (NOTIFY_SOCKET).
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(QFile::encodeName(path))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.constData(), sizeof a.sun_path - 1);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool ok() const { return ok_; }
    // The next message, empty when none came within timeoutMs.
    std::string next(int timeoutMs = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return {};
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

private:
    QByteArray path_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(ServerBinary, TellsTheServiceManagerWhenItServesAndWhenItStops)
{
    QTemporaryDir dir;
    NotifySocket manager(dir.filePath(QStringLiteral("notify")));
    ASSERT_TRUE(manager.ok());
    qputenv("NOTIFY_SOCKET", QFile::encodeName(dir.filePath(QStringLiteral("notify"))));
    harness::ServerProcess p(dir.filePath(QStringLiteral("servidor.sqlite")),
                             {QStringLiteral("--quiet")});
    qunsetenv("NOTIFY_SOCKET");
    ASSERT_GT(p.port(), 0) << p.errors().toStdString();
    // Ready once it listens: the port it names answers.
    const std::string ready = manager.next();
    EXPECT_NE(std::string::npos, ready.find("READY=1")) << ready;
    EXPECT_NE(std::string::npos, ready.find("STATUS=listening on port " + std::to_string(p.port())))
        << ready;
    EXPECT_EQ("", manager.next(200)); // nothing more while it serves
    EXPECT_EQ(0, p.stop());
    const std::string stopping = manager.next();
    EXPECT_NE(std::string::npos, stopping.find("STOPPING=1")) << stopping;
}

} // namespace
