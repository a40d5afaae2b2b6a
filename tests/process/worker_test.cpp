// The disbursement worker against the real server: its own connection and sign-in, the
// messages it shows (in order, on the GUI thread) and its result; the server identity it
// picks by protocol.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

#include "host/app/globals.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/dialogs.h"
#include "process/ThLiquidador.h"
#include "session.h"
#include "tests/support/harness/server_process.h"

namespace {

// The static starts the process on the first call and keeps it for the rest of the program, so the
// tests share one server and its data.
harness::DemoServerProcess& server()
{
    static harness::DemoServerProcess s(harness::DemoSize{120, 40});
    return s;
}

// Records on which thread each box was shown.
class ThreadDialogs : public hostfw::ScriptedDialogs {
public:
    // Runs on whichever thread shows the box, so the check is made here, before the scripted
    // answer is looked up.
    hostfw::DialogButton ask(hostfw::DialogKind kind, const QString& title, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override
    {
        if (QThread::currentThread() != qApp->thread())
            offGuiThread = true;
        return ScriptedDialogs::ask(kind, title, text, buttons);
    }
    // Atomic because a box shown on the wrong thread would set it from the worker while the GUI
    // thread goes on.
    std::atomic<bool> offGuiThread{false};
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server().running());
        // Sets the session globals again before each test, so a wrong password or company left by
        // one test does not reach the next.
        proctest::setSession(server().computerName());
        auto d = std::make_unique<ThreadDialogs>();
        // The plain pointer is taken before ownership moves to installDialogs(). It stays valid
        // until TearDown puts the previous dialogs back.
        dialogs = d.get();
        previous = hostfw::installDialogs(std::move(d));
    }
    void TearDown() override
    {
        // Must be checked before the previous dialogs are restored, as that destroys the object
        // dialogs points to.
        EXPECT_FALSE(dialogs->offGuiThread) << "every box is shown on the GUI thread";
        hostfw::installDialogs(std::move(previous));
    }

    // Runs a worker to its end, pumping the GUI thread so its boxes can be shown.
    qint32 run(const rtl::Variant& dataIn)
    {
        TThLiquidador th(true);
        // Input and callback are set before start(), because from then on the worker's thread uses
        // them.
        th.setDataIn(dataIn);
        guiThreadOnly = true;
        th.setOnTerminado([this] { guiThreadOnly = QThread::currentThread() != qApp->thread(); });
        th.start(QThread::HighPriority);
        QElapsedTimer t;
        t.start();
        // Blocking in wait() straight away would hang: the worker's boxes are shown by the GUI
        // thread, which has to keep handling events. The loop gives up after 60 seconds.
        while (!th.Terminado() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(th.Terminado());
        // Joins the thread, so its result and the flag written by the callback can be read without
        // a race.
        th.wait();
        EXPECT_TRUE(guiThreadOnly) << "Execute ran on its own thread";
        return th.Resultado();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& r : dialogs->records())
            out << r.text;
        return out;
    }

    ThreadDialogs* dialogs = nullptr;
    std::unique_ptr<hostfw::Dialogs> previous;
    // Holds the opposite of what its name suggests: it is true when the callback ran on a thread
    // other than the GUI's.
    bool guiThreadOnly = true;
};

// Five elements in the order the worker takes them. The tests that use it fail before any loan is
// processed, so the values just have to be well formed.
rtl::Variant someInput()
{
    return rtl::Variant::arrayOf({rtl::Variant(1), rtl::Variant(0),
                                  rtl::Variant(QStringLiteral("SELECT * FROM BP_EMPRE\n"
                                                              "WHERE EST_PRES = 'A'")),
                                  rtl::Variant::fromDate(45000.0),
                                  rtl::Variant(rtl::Currency::fromInt(10000))});
}

TEST_F(WorkerTest, SignInFailureIsShownAloneThenWrapped)
{
    gStPassUsua = QStringLiteral("no-es-la-clave");
    // A result of 1 stands for failure in each test of this fixture.
    EXPECT_EQ(1, run(someInput()));
    const QStringList t = texts();
    // A refused sign-in is reported twice, first by itself and then inside the thread's general
    // message. The other failures tested here show the wrapped one alone.
    ASSERT_EQ(2, t.size()) << t.join(u'|').toStdString();
    EXPECT_TRUE(t[0].startsWith(QStringLiteral("Error al iniciar sesión: "))) << t[0].toStdString();
    EXPECT_GT(t[0].size(), QStringLiteral("Error al iniciar sesión: ").size())
        << "the server's text follows";
    EXPECT_EQ(QStringLiteral("Error en la ejecución del hilo de Desembolso: ") + t[0], t[1]);
}

TEST_F(WorkerTest, UnreachableServerIsWrapped)
{
    // Started just to obtain a well-formed address, then stopped, so the worker is sent to a place
    // where this server no longer answers.
    harness::DemoServerProcess gone(harness::DemoSize{1, 1});
    ASSERT_TRUE(gone.running());
    gStParSrv = gone.computerName();
    gone.stop();
    EXPECT_EQ(1, run(someInput()));
    const QStringList t = texts();
    ASSERT_EQ(1, t.size());
    EXPECT_TRUE(t[0].startsWith(QStringLiteral("Error en la ejecución del hilo de Desembolso: ")));
}

TEST_F(WorkerTest, NonNumericCompanyFailsBeforeConnecting)
{
    // The server is running and the password is right, so the company code is the one thing that
    // can fail. The message has to quote it.
    gStCodiEmpr = QStringLiteral("uno");
    EXPECT_EQ(1, run(someInput()));
    const QStringList t = texts();
    ASSERT_EQ(1, t.size());
    EXPECT_TRUE(t[0].startsWith(QStringLiteral("Error en la ejecución del hilo de Desembolso: ")));
    EXPECT_TRUE(t[0].contains(QStringLiteral("uno")));
}

TEST(WorkerLogin, ArrayOfTheSession)
{
    // Company 2, not the default 1, shows that the number really comes from the session. The
    // server name is plain text here, as no connection is made.
    proctest::setSession(QStringLiteral("srv:1"), 2);
    const rtl::Variant a = TThLiquidador::ArregloLogin();
    ASSERT_EQ(9, a.arraySize());
    EXPECT_EQ(QStringLiteral("NUBIRO"), a.at(0).toString());
    EXPECT_EQ(QStringLiteral("DEMO"), a.at(1).toString());
    EXPECT_EQ(QStringLiteral("demo"), a.at(2).toString());
    EXPECT_EQ(QStringLiteral("U"), a.at(3).toString());
    // The session keeps the company as text, but the login array must carry it as an integer.
    EXPECT_EQ(rtl::varInteger, a.at(4).type());
    EXPECT_EQ(2, a.at(4).toInt());
    EXPECT_EQ(QStringLiteral("NBpDecom"), a.at(5).toString());
    EXPECT_EQ(QStringLiteral("127.0.0.1"), a.at(6).toString());
    EXPECT_EQ(QStringLiteral("DCOM"), a.at(7).toString());
    EXPECT_EQ(QStringLiteral("N"), a.at(8).toString());
}

TEST(WorkerIdentity, OnlyExactDcomSelectsTheClassicServer)
{
    struct Case {
        const char* protocol;
        bool classic;
    };
    for (const Case& c : {Case{"DCOM", true}, Case{"dcom", false}, Case{"Dcom", false},
                          Case{"HTTP", false}, Case{"", false}}) {
        proctest::setSession(QStringLiteral("servidor:4000"));
        // Has to follow setSession(), which sets the protocol to DCOM.
        gStProtocolo = QString::fromLatin1(c.protocol);
        hostfw::SDCOMConnection conn;
        // Filled in beforehand so that both outcomes prove something: the classic case must clear
        // it, the other must replace it with the .NET identity.
        conn.setSServerGUID(QStringLiteral("x"));
        TThLiquidador::ConfigurarConexion(conn);
        SCOPED_TRACE(c.protocol);
        if (c.classic) {
            EXPECT_EQ(QStringLiteral("servidor:4000"), conn.computerName());
            EXPECT_EQ(gStServerGUID, conn.serverGUID());
            EXPECT_EQ(gStServerName, conn.serverName());
            EXPECT_TRUE(conn.sServerGUID().isEmpty());
            EXPECT_TRUE(conn.sServerName().isEmpty());
            EXPECT_TRUE(conn.sPublicKeyToken().isEmpty());
        } else {
            // The server name is in the session here too, but outside the exact "DCOM" it is not
            // copied to the connection.
            EXPECT_TRUE(conn.computerName().isEmpty());
            EXPECT_EQ(gStServerGUIDNet, conn.serverGUID());
            EXPECT_EQ(gStServerNameNet, conn.serverName());
            EXPECT_EQ(gStServerGUIDNet, conn.sServerGUID());
            EXPECT_EQ(gStServerNameNet, conn.sServerName());
            EXPECT_EQ(gStPublicKeyToken, conn.sPublicKeyToken());
        }
    }
}

} // namespace
