// The real nbpdecom-server executable: creates a fresh database with the schema, serves a
// prepared one (sign-in and a call over loopback), stops cleanly on SIGTERM.
#include <csignal>

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "server_fixture.h"

namespace {

// Started with --port 0; the port is read from its first line on stdout.
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& args)
    {
        process.setProgram(QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server"));
        process.setArguments(args + QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                                QStringLiteral("--listen"),
                                                QStringLiteral("127.0.0.1")});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        QString line;
        while (process.waitForReadyRead(60000)) {
            line += QString::fromUtf8(process.readAllStandardOutput());
            const auto m = QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(line);
            if (m.hasMatch()) {
                port = m.captured(1).toInt();
                break;
            }
        }
    }
    ~ServerProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    int stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(30000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QProcess process;
    int port = 0;
};

TEST(ServerBinary, CreatesAFreshDatabase)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("nuevo/servidor.sqlite"));
    ServerProcess p({QStringLiteral("--database"), file, QStringLiteral("--quiet")});
    ASSERT_GT(p.port, 0) << p.process.readAllStandardError().toStdString();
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
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("servidor.sqlite"));
    {
        appserver::Database db(appserver::DatabaseUrl::parse(file));
        testsrv::fillSignInData(db);
    }
    ServerProcess p({QStringLiteral("--database"), file, QStringLiteral("--test-echo"),
                     QStringLiteral("--threads"), QStringLiteral("4")});
    ASSERT_GT(p.port, 0) << p.process.readAllStandardError().toStdString();

    hostfw::SDCOMConnection c;
    c.setComputerName(QStringLiteral("127.0.0.1:%1").arg(p.port));
    c.setServerGUID(QStringLiteral("{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}"));
    c.setServerName(QStringLiteral("NBpDecom.NBpDecomDmr"));
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text)) << text.toStdString();
    rtl::Variant v = rtl::Variant::fromSmallint(-5);
    const rtl::Variant r = c.appServer().call(QStringLiteral("TestEcho"), v);
    EXPECT_EQ(rtl::varSmallint, r.type());
    EXPECT_EQ(-5, r.toInt());
    c.close();
    EXPECT_EQ(0, p.stop());

    // The log names calls and users, never the password or the token.
    const QString log = QString::fromUtf8(p.process.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("ProgramLogin user=ANA"))) << log.toStdString();
    EXPECT_FALSE(log.contains(testsrv::kAnaPassword));
    EXPECT_FALSE(log.contains(QRegularExpression(QStringLiteral("[0-9a-f]{64}"))));
}

} // namespace
