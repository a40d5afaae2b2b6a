// The tree `cmake --install` makes, put into a scratch DESTDIR and run from there: what it
// holds, every binary finding the project's libraries through its own relative RUNPATH (no
// path of the build), the installed server serving and the installed hostapp loading the
// installed plug-in for a whole run against it.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/harness/server_process.h"
#include "tests/support/http_post.h"

namespace {

// Installs the build under a temporary root, then checks the files, the service unit and the
// dynamic links, and finally runs the installed programs against each other. It is one test
// because each step works on the tree made by the first. run() executes every external tool and
// program but the server, which the harness starts and which must answer before the client runs.
struct Finished {
    int exitCode = -1;
    QString out;
};

// Without the variables a developer's shell may carry, so that only the RUNPATH finds the
// libraries and no display is used.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LD_LIBRARY_PATH", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

// Ends within timeoutMs: a hung program is killed and reported with exit code -1, as a crash is.
// Unlike the exit code, the output is read in every case, so what a stuck program printed still
// reaches the failure message.
Finished run(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& env = cleanEnvironment(), int timeoutMs = 180000)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setProcessEnvironment(env);
    // Errors and normal output share one stream, so a single string explains any failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    p.closeWriteChannel();
    Finished r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.exitCode = p.exitCode();
    }
    r.out = QString::fromLocal8Bit(p.readAll());
    return r;
}

TEST(InstalledTree, RunsFromWhereItIsPut)
{
    QTemporaryDir dest;
    QProcessEnvironment installEnv = cleanEnvironment();
    // DESTDIR goes in front of the prefix: files land in <temporary directory>/usr, while paths
    // written into them still begin with /usr.
    installEnv.insert(QStringLiteral("DESTDIR"), dest.path());
    const Finished install = run(QStringLiteral(CBP_CMAKE_COMMAND),
                                 {QStringLiteral("--install"), QStringLiteral(CBP_BINARY_DIR),
                                  QStringLiteral("--prefix"), QStringLiteral("/usr")},
                                 installEnv);
    // Stops here on failure, since nothing below means anything without the tree.
    ASSERT_EQ(0, install.exitCode) << install.out.toStdString();
    const QDir root(dest.filePath(QStringLiteral("usr")));

    const char* expected[] = {
        "bin/nbpdecom-server",
        "bin/hostapp",
        "lib/cbpdecom/libCBpDecom.so",
        "lib/cbpdecom/libhostfw.so",
        "lib/cbpdecom/libcbprtl.so",
        "lib/cbpdecom/libcbpdatacore.so",
        "lib/systemd/system/nbpdecom-server.service",
        "lib/sysusers.d/nbpdecom.conf",
        "share/cbpdecom/schema/sqlite/schema.sql",
        "share/cbpdecom/schema/pg/schema.sql",
        "share/doc/cbpdecom/README.md",
        "share/doc/cbpdecom/operations.md",
    };
    // EXPECT rather than ASSERT, so that one run lists every missing file.
    for (const char* file : expected)
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QLatin1String(file)))) << file;

    // The unit runs the server where the prefix put it.
    QFile unit(root.filePath(QStringLiteral("lib/systemd/system/nbpdecom-server.service")));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    // The leading newline ties the match to the start of a line, and the final space ends the
    // program name. The path must not contain the temporary directory, as DESTDIR is no part of
    // the prefix.
    EXPECT_TRUE(QString::fromUtf8(unit.readAll())
                    .contains(QStringLiteral("\nExecStart=/usr/bin/nbpdecom-server ")));

    // Each binary: a RUNPATH of its own place, every library found, the project's in the tree.
    for (const char* file : {"bin/nbpdecom-server", "bin/hostapp", "lib/cbpdecom/libCBpDecom.so",
                             "lib/cbpdecom/libhostfw.so", "lib/cbpdecom/libcbpdatacore.so"}) {
        const QString path = root.filePath(QLatin1String(file));
        const Finished elf = run(QStringLiteral("readelf"), {QStringLiteral("-d"), path});
        // Takes the text between the brackets of readelf's RUNPATH line: "(RUNPATH) Library
        // runpath: [$ORIGIN/x]" gives "$ORIGIN/x". Without such a line the capture is empty and
        // the next check fails. $ORIGIN stands for the directory of the binary itself.
        const auto runpath = QRegularExpression(QStringLiteral("RUNPATH\\).*\\[([^\\]]*)\\]"))
                                 .match(elf.out)
                                 .captured(1);
        EXPECT_TRUE(runpath.startsWith(QStringLiteral("$ORIGIN")))
            << file << ": " << elf.out.toStdString();
        EXPECT_FALSE(runpath.contains(QStringLiteral(CBP_BINARY_DIR))) << file;
        // ldd resolves the libraries as the loader would, here without LD_LIBRARY_PATH, so the
        // result depends on the RUNPATH and the system's own directories.
        const Finished ldd = run(QStringLiteral("ldd"), {path});
        EXPECT_EQ(0, ldd.exitCode) << file;
        EXPECT_FALSE(ldd.out.contains(QStringLiteral("not found"))) << file << ":\n"
                                                                    << ldd.out.toStdString();
        // A library found in the build directory would hide a broken install on this machine and
        // be absent on another.
        EXPECT_FALSE(ldd.out.contains(QStringLiteral(CBP_BINARY_DIR))) << file;
        const auto rtl = QRegularExpression(QStringLiteral("libcbprtl\\.so => (\\S+)"))
                             .match(ldd.out)
                             .captured(1);
        // cleanPath removes the ".." steps that a path built from $ORIGIN can contain, so that
        // equal places compare equal. A binary that does not link libcbprtl gives an empty path
        // and fails, so all five must link it.
        EXPECT_EQ(root.filePath(QStringLiteral("lib/cbpdecom/libcbprtl.so")), QDir::cleanPath(rtl))
            << file;
    }

    const QString serverBinary = root.filePath(QStringLiteral("bin/nbpdecom-server"));
    const Finished help = run(serverBinary, {QStringLiteral("--help")});
    EXPECT_EQ(0, help.exitCode) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--metrics-listen")));

    // serverBinary makes the harness run the installed server. It stays up until the end of the
    // test, as the batch run below signs in to it.
    harness::DemoServerProcess server(harness::DemoSize{60, 20}, {}, serverBinary);
    ASSERT_TRUE(server.running()) << server.errors().toStdString();
    testhttp::Connection probe(server.port());
    // Shows that the server answers over HTTP, so a later failure of hostapp points to hostapp or
    // the sign-in.
    EXPECT_EQ(200, probe.request("/readyz").status);

    const QString hostapp = root.filePath(QStringLiteral("bin/hostapp"));
    const Finished hostHelp = run(hostapp, {QStringLiteral("--help")});
    EXPECT_EQ(0, hostHelp.exitCode) << hostHelp.out.toStdString();
    QProcessEnvironment env = cleanEnvironment();
    env.insert(QStringLiteral("CBP_PASSWORD"), harness::demoPassword());
    // No plug-in is named, so hostapp has to find the installed one by itself. The environment has
    // no display and no platform setting, so the batch run must do without both.
    const Finished batch = run(hostapp,
                               {QStringLiteral("--batch"), QStringLiteral("--server"),
                                server.computerName(), QStringLiteral("--user"),
                                QStringLiteral("DEMO"), QStringLiteral("--company"),
                                QStringLiteral("1")},
                               env);
    EXPECT_EQ(0, batch.exitCode) << batch.out.toStdString();
    // The closing message is checked besides the status, to show that the process ran to its end.
    EXPECT_TRUE(batch.out.contains(QStringLiteral("Proceso Terminado Exitosamente.")))
        << batch.out.toStdString();
}

} // namespace
