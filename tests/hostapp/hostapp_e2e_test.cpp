// hostapp and nbpdecom-server as a user runs them: --help, a signed-in run that shows the
// plug-in's window and saves it, and runs that cannot sign in.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/harness/server_process.h"

namespace {

// Starts the two built programs as child processes and judges them by exit status, printed text
// and the picture they save. Runs without a terminal go through run(), with an environment that
// baseEnv() prepares and the test adjusts; the terminal test forks its own child, because run()
// only offers a pipe as standard input. The sign-in tests share one demo server, started before
// the first of them, and each checks that it is running before using it. Pictures go to a
// temporary directory that belongs to the single test.
struct RunResult {
    int exitCode = -1;
    QString out, err;
};

// Blocks until the program ends or 120 s pass. On a timeout the child is killed and waited for,
// and the untouched result goes back: exit code -1 with empty output, so a hung program fails the
// caller's check instead of hanging the suite.
RunResult run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    p.setProcessEnvironment(env);
    p.start();
    p.closeWriteChannel(); // standard input is a pipe, never a terminal
    RunResult r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash also becomes -1, since exitCode() means nothing then; no test that expects 0, 1 or 2
    // can pass on one.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Copies the caller's environment but drops CBP_PASSWORD, so a value set in a developer's shell
// cannot sign in for the tests that expect no password. Tests that need one insert it afterwards.
// The offscreen platform lets the window be drawn without a display.
QProcessEnvironment baseEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("CBP_PASSWORD"));
    return env;
}

const QString kHostApp = QStringLiteral(CBP_BINARY_DIR "/bin/hostapp");
const QString kServer = QStringLiteral(CBP_BINARY_DIR "/bin/nbpdecom-server");

TEST(HelpOption, PrintsTheUsageAndExitsZero)
{
    struct Case {
        QString program;
        const char* expected;
    };
    const Case cases[] = {{kHostApp, "--screenshot"}, {kServer, "--database"}};
    for (const Case& c : cases) {
        QProcessEnvironment env = baseEnv();
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // --help needs no display
        const RunResult r = run(c.program, {QStringLiteral("--help")}, env);
        EXPECT_EQ(r.exitCode, 0) << c.program.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.expected))) << r.out.toStdString();
    }
    QProcessEnvironment env = baseEnv();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const RunResult r = run(kHostApp, {QStringLiteral("--help")}, env);
    // startsWith also proves that nothing, such as a warning, is printed ahead of the usage.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Uso: hostapp [opciones]\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Muestra esta ayuda.")));
}

// Option errors in Spanish, exit status 2, before any display is needed.
TEST(HelpOption, BadOptionsAreRefusedInSpanish)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    // An unknown option, an option that ends the line without its value, and a server and user
    // without the company.
    const Case cases[] = {
        {{QStringLiteral("--bogus")}, "Opción desconocida «bogus»."},
        {{QStringLiteral("--batch"), QStringLiteral("--date")}, "Falta valor tras «--date»."},
        {{QStringLiteral("--server"), QStringLiteral("s"), QStringLiteral("--user"),
          QStringLiteral("U")},
         "Falta la empresa (--company)"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = baseEnv();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // With no display and no platform chosen, a program that opened its window system before
        // reading the options would fail differently from the status 2 expected here.
        env.remove(QStringLiteral("DISPLAY"));
        const RunResult r = run(kHostApp, c.args, env);
        EXPECT_EQ(2, r.exitCode) << c.message;
        EXPECT_TRUE(r.err.startsWith(QString::fromUtf8(c.message))) << r.err.toStdString();
    }
}

class HostAppRun : public ::testing::Test {
protected:
    // Runs once for the whole fixture, so what one test does to the server is seen by the next.
    static void SetUpTestSuite() { server_ = new harness::DemoServerProcess(); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    // Returns a new list each time, so a test can append its own options with << without changing
    // another run. The password is left out on purpose: each test decides where it comes from.
    QStringList session() const
    {
        return {QStringLiteral("--server"), server_->computerName(),     QStringLiteral("--user"),
                QStringLiteral("DEMO"),     QStringLiteral("--company"), QStringLiteral("1")};
    }
    static harness::DemoServerProcess* server_;
    // Not static: each test gets a fresh directory, so a picture left by another test cannot
    // satisfy or break an existence check.
    QTemporaryDir dir_;
};

harness::DemoServerProcess* HostAppRun::server_ = nullptr;

TEST_F(HostAppRun, ShowsThePluginWindowAndSavesIt)
{
    ASSERT_TRUE(server_->running()) << server_->errors().toStdString();
    const QString png = dir_.filePath(QStringLiteral("ventana.png"));
    QProcessEnvironment env = baseEnv();
    const QString password = harness::demoPassword();
    env.insert(QStringLiteral("CBP_PASSWORD"), password);
    const RunResult r = run(kHostApp, session() << QStringLiteral("--screenshot") << png, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(png);
    // A null image means that the file is missing or cannot be decoded; exit status 0 alone would
    // not show that.
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 640);
    EXPECT_GE(image.height(), 400);
    EXPECT_FALSE(r.out.contains(password) || r.err.contains(password));
}

TEST_F(HostAppRun, ReportsWhyItCannotSignIn)
{
    ASSERT_TRUE(server_->running()) << server_->errors().toStdString();
    const QString png = dir_.filePath(QStringLiteral("nada.png"));

    // Wrong password: the server's text, exit 1, no picture.
    QProcessEnvironment env = baseEnv();
    env.insert(QStringLiteral("CBP_PASSWORD"), QStringLiteral("otra-clave"));
    RunResult r = run(kHostApp, session() << QStringLiteral("--screenshot") << png, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Usuario o contraseña no válidos")))
        << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("otra-clave")));
    EXPECT_FALSE(QFile::exists(png));

    // No password anywhere and no terminal to ask on.
    r = run(kHostApp, session() << QStringLiteral("--screenshot") << png, baseEnv());
    // Status 1, as for a refused sign-in; 2 is kept for bad options.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Falta la clave"))) << r.err.toStdString();
}

// On a terminal the password is asked for with echo off: the typed text signs in and never
// shows on the terminal.
TEST_F(HostAppRun, PromptsForThePasswordWithoutEcho)
{
    ASSERT_TRUE(server_->running()) << server_->errors().toStdString();
    const QString png = dir_.filePath(QStringLiteral("tty.png"));
    const QString password = harness::demoPassword();
    // argv8 owns the bytes that argv points into, so it must be complete before the pointers are
    // taken and stay unchanged until execve. env8 and envp follow the same rule.
    QList<QByteArray> argv8{kHostApp.toLocal8Bit()};
    const QStringList args = session() << QStringLiteral("--screenshot") << png;
    for (const QString& a : args)
        argv8 << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : argv8)
        argv.push_back(a.data());
    // execve finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    // Built before the fork: the child may only exec (no allocation after fork).
    QList<QByteArray> env8;
    for (const QString& e : baseEnv().toStringList())
        env8 << e.toLocal8Bit();
    std::vector<char*> envp;
    for (QByteArray& e : env8)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int master = -1;
    // The child gets the new pseudo-terminal as its standard input, output and error, so it sees a
    // real terminal; the parent reads and types through master.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and the buffered output
        // copied from the parent; 127 then fails the status check below.
        _exit(127);
    }
    QByteArray screen;
    bool typed = false;
    const QDeadlineTimer deadline(120000);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The 200 ms limit lets the loop reach the deadline check even when the child prints
        // nothing.
        if (poll(&p, 1, 200) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            // On Linux, reading the master after the child's side is closed fails with an error
            // rather than giving 0, so both count as the end.
            if (n <= 0)
                break; // the child closed the terminal
            screen.append(buf, n);
        }
        // Searches all text so far, because the prompt may arrive split over two reads. It stays
        // in screen, so typed keeps the password from being sent again. Typing before the prompt
        // could meet a terminal that still echoes.
        if (!typed && screen.contains("Clave de DEMO: ")) {
            const QByteArray line = password.toLocal8Bit() + '\n';
            ASSERT_EQ(write(master, line.constData(), size_t(line.size())), line.size());
            typed = true;
        }
        if (deadline.hasExpired()) {
            // The child then ends by a signal, and the WIFEXITED assertion below reports the
            // timeout as a failure.
            kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(typed) << screen.toStdString();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen.toStdString();
    // screen holds both what the program printed and what the terminal echoed, so either way of
    // showing the password fails here.
    EXPECT_FALSE(screen.contains(password.toLocal8Bit())) << screen.toStdString();
    EXPECT_TRUE(QFile::exists(png));
}

} // namespace
