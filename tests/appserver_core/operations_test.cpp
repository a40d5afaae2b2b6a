// The server executable as an operator runs it: exit statuses, settings from flags, environment
// and a file, no demo data unasked, the administration commands, the log, SIGHUP and SIGTERM.
#include <csignal>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "appserver/core/database.h"
#include "rtl/errors.h"
#include "tests/support/harness/server_data.h"
#include "tests/support/harness/server_process.h"
#include "tests/support/harness/signin.h"
#include "tests/support/testenv.h"

namespace {

// What one run of the executable left behind. A status of -1 means there is no exit status to
// judge: the program did not start, was killed after the time limit, or ended by a signal. No test
// here expects -1, so each of these fails the comparison of statuses.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// The executable run to its end; env holds variables besides the test's own ("NAME=value"),
// whose NBPDECOM_* ones are dropped first.
Outcome run(const QStringList& args, const QStringList& env = {}, const QByteArray& input = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing variables from e inside the loop does not
    // disturb the iteration.
    for (const QString& k : e.keys())
        if (k.startsWith(QLatin1String("NBPDECOM_")))
            e.remove(k);
    // The name is what stands before the first '='; the value is all that follows it, further '='
    // signs included: "A=b=c" sets A to "b=c".
    for (const QString& v : env)
        e.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(CBP_SERVER_BINARY), args);
    // The default Outcome, with status -1 and no text.
    if (!p.waitForStarted())
        return {};
    p.write(input);
    // Closing the channel gives the program the end of its standard input. A command that reads a
    // password then gets what was written, or nothing at all, instead of waiting for more.
    p.closeWriteChannel();
    // Most cases expect the program to refuse and end by itself. If it took the settings and began
    // to serve, it would run on; the limit of 60 seconds turns that into status -1 instead of a
    // hung test.
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to be gone before its QProcess is destroyed.
        p.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is given as -1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

// A loopback port held by a listening socket of the test.
class BusyPort {
public:
    BusyPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // The braces zero the whole address, so sin_port is 0 and bind() lets the system choose a
        // free port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The order matters: the port number exists only after bind(), listen() makes the socket
        // hold it against another listener, and getsockname() writes the chosen port back into a.
        // If a step fails the rest are skipped and port_ stays 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    // The port is held just as long as the object lives, so a test must keep it in scope while the
    // server tries to listen there.
    ~BusyPort() { ::close(fd_); }
    QString port() const { return QString::number(port_); }

private:
    int fd_;
    int port_ = 0;
};

// Replaces the whole content of the file. The QFile closes when the function returns, so a server
// started or signalled afterwards finds the complete text. The function returns void because
// ASSERT_TRUE needs that; a failed assertion leaves this function but not the test that called it.
void write(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that cannot be opened reads as empty text. That lets waitFor poll for a log the server
// has not created yet.
QString read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits (a few seconds at most) until the file's text contains what.
QString waitFor(const QString& path, const QString& what)
{
    QString text;
    // At most 100 rounds of 50 ms, about 5 seconds. Running out of rounds is no failure here: the
    // last text read is returned either way, and the caller checks it and can print it.
    for (int i = 0; i < 100; ++i) {
        text = read(path);
        if (text.contains(what))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
}

// First column of the first row of a query, read over a connection of the test's own and not
// through the server. A query that fails or gives no row yields -1, so a missing table is not
// mistaken for an empty one when 0 is expected.
qint64 count(const QString& url, const QString& sql)
{
    const appserver::Database db(appserver::DatabaseUrl::parse(url));
    QSqlQuery q(db.threadConnection());
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// Whether a sign-in succeeds; the connection it gives is dropped at once. An rtl::Exception counts
// as a refusal whatever its cause, so a test that needs the reason passes why, which is written
// only on failure.
bool canSignIn(const QString& computerName, const QString& user, const QString& password,
               int company, QString* why = nullptr)
{
    try {
        harness::signedIn(computerName, user, password, company, harness::kProgram);
        return true;
    } catch (const rtl::Exception& e) {
        if (why)
            *why = e.message();
        return false;
    }
}

// Each case runs the executable once and checks its exit status, a fragment of its message, that
// no password is repeated and that no database file is left. In these cases 2 stands for bad
// arguments or settings, 3 for a database that cannot be made and 4 for an address that cannot be
// listened on.
TEST(Operations, ExitStatusesTellWhatWentWrongAndNothingIsTouched)
{
    QTemporaryDir dir;
    // QTemporaryDir creates the folder but not this file, so the file can exist later only if a
    // run made it.
    const QString file = dir.filePath(QStringLiteral("nuevo.sqlite"));
    // Declared outside the loop so that the port is still taken when the "address in use" case
    // runs.
    const BusyPort busy;
    struct Case {
        const char* name;
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {"version", {"--version"}, 0, "(commit "},
        {"another scheme",
         {"--database", "odbc:DSN=nomina;UID=sa;PWD=Secreto1"},
         2,
         "esquema odbc: no admitido"},
        {"connection string",
         {"--database", "Driver={SQL Server};Server=db;PWD=Secreto1"},
         2,
         "cadena de conexión"},
        {"URL of another database",
         {"--database", "mysql://sa:Secreto1@db/nomina"},
         2,
         "esquema mysql:"},
        {"PostgreSQL parameters",
         {"--database", "postgres://db/nomina?sslmode=require"},
         2,
         "PGSSLMODE"},
        {"unknown option", {"--database", file, "--bogus"}, 2, "bogus"},
        {"port out of range", {"--database", file, "--port", "70000"}, 2, "--port"},
        {"unknown log level", {"--database", file, "--log-level", "loud"}, 2, "loud"},
        {"certificate without key", {"--database", file, "--tls-cert", "x.pem"}, 2, "--tls-key"},
        {"listen address that is no address",
         {"--database", file, "--listen", "servidor"},
         2,
         "Dirección de escucha no válida"},
        {"unknown command", {"--database", file, "borrar"}, 2, "borrar"},
        {"address in use",
         {"--database", file, "--port", busy.port()},
         4,
         "Address already in use"},
        {"address of no interface here",
         {"--database", file, "--listen", "192.0.2.1"},
         4,
         "No se puede escuchar en 192.0.2.1"},
        {"database that cannot be created",
         {"--database", "/proc/nbpdecom/x.sqlite", "--port", "0"},
         3,
         "No se puede crear la carpeta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.args);
        EXPECT_EQ(c.status, o.status) << o.err.toStdString();
        // The two streams are joined because one table covers both the version text of a
        // successful run and the messages of the refused ones.
        EXPECT_TRUE(QString(o.out + o.err).contains(QString::fromUtf8(c.says)))
            << o.err.toStdString();
        // Three of the cases carry this password inside a connection text that is refused. The
        // message has to explain the refusal without quoting it.
        EXPECT_FALSE(o.err.contains(QLatin1String("Secreto1")));
        // Checked after each run and not once at the end, so that the trace names the case that
        // made the file. It covers the two cases with an unusable address too: they must fail
        // without leaving a database behind.
        EXPECT_FALSE(QFile::exists(file)) << "the database was touched";
    }
}

// The three sources overlap on purpose. threads is given as 3 in the file, 5 in the environment
// and 7 as a flag, and 7 must win; port is 1111 in the file and 2222 in the environment, and 2222
// must win; log-level, listen and quiet stand only in the file and come from there.
TEST(Operations, SettingsComeFromFlagsThenEnvironmentThenFile)
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("nbpdecom.conf"));
    write(conf, "# the service's settings\n"
                "port = 1111\n"
                "threads = 3\n"
                "log-level = debug\n"
                "listen = '127.0.0.1'\n"
                "quiet = yes\n");
    // Neither the folder x nor the file exists, so creating either would show.
    const QString db = dir.filePath(QStringLiteral("x/y.sqlite"));
    const QStringList env{QStringLiteral("NBPDECOM_PORT=2222"),
                          QStringLiteral("NBPDECOM_THREADS=5"),
                          QStringLiteral("NBPDECOM_DATABASE=sqlite:") + db};
    // Runs the same check twice, with the settings file named by the --config flag and then by the
    // NBPDECOM_CONFIG variable. The output expected is the same both times.
    for (const QStringList& how : {QStringList{QStringLiteral("--config"), conf},
                                   QStringList{QStringLiteral("--check-config")}}) {
        // The arguments become "--config FILE --threads 7 --check-config" in the first round and
        // "--check-config --threads 7" in the second, which gets the file's path from the
        // environment below.
        const QStringList args = how.first() == QLatin1String("--config")
                                     ? how + QStringList{QStringLiteral("--threads"),
                                                         QStringLiteral("7"),
                                                         QStringLiteral("--check-config")}
                                     : how + QStringList{QStringLiteral("--threads"),
                                                         QStringLiteral("7")};
        const Outcome o = run(args,
                              how.first() == QLatin1String("--config")
                                  ? env
                                  : env + QStringList{QStringLiteral("NBPDECOM_CONFIG=") + conf});
        ASSERT_EQ(0, o.status) << o.err.toStdString();
        // Each line gives the value in force and, after the '#', where it came from: a variable, a
        // flag, or the file with its line number. The line break is part of the text sought, so
        // nothing may follow the source, and the reload remark must stand exactly on the settings
        // listed with it.
        for (const QString& line :
             {QStringLiteral("port = 2222    # NBPDECOM_PORT\n"),
              QStringLiteral("threads = 7    # --threads\n"),
              QStringLiteral("log-level = debug    # %1:4, reloaded on SIGHUP\n").arg(conf),
              QStringLiteral("listen = 127.0.0.1    # %1:5\n").arg(conf),
              QStringLiteral("quiet = yes    # %1:6, reloaded on SIGHUP\n").arg(conf),
              QStringLiteral("database = sqlite:%1    # NBPDECOM_DATABASE\n").arg(db)})
            EXPECT_TRUE(o.out.contains(line)) << line.toStdString() << o.out.toStdString();
        EXPECT_FALSE(QFile::exists(db)) << "--check-config opens no database";
    }

    const QString bad = dir.filePath(QStringLiteral("bad.conf"));
    // Either the file or the environment is at fault in a case, not both. Where the file's text is
    // empty, the variable in env is the only thing that can be refused.
    struct Case {
        const char* name;
        QByteArray file;
        QStringList env;
        const char* says;
    } cases[] = {
        {"unknown key", "port = 1\nprot = 2\n", {}, ":2: clave desconocida «prot»"},
        {"no value", "port 1\n", {}, ":1: se espera clave = valor"},
        {"key twice", "port = 1\nport = 2\n", {}, "ya se dio en la línea 1"},
        {"bad value in the file", "threads = muchos\n", {}, "threads ("},
        {"misspelt variable", "", {"NBPDECOM_PROT=1"}, "NBPDECOM_PROT"},
        {"bad value in the environment", "", {"NBPDECOM_PORT=abc"}, "port (NBPDECOM_PORT)"},
        {"switch that is not one", "", {"NBPDECOM_QUIET=maybe"}, "NBPDECOM_QUIET"},
        {"bad URL in the file", "database = odbc:x\n", {}, ":1: URL de base de datos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case. An empty text still creates the file, so the
        // cases about variables do not fail for want of a file.
        write(bad, c.file);
        const Outcome o = run({QStringLiteral("--config"), bad, QStringLiteral("--check-config")},
                              c.env);
        // --check-config must report a bad setting through its exit status and not only print it.
        EXPECT_EQ(2, o.status) << o.out.toStdString();
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.says))) << o.err.toStdString();
    }
    // A settings file asked for by name has to exist. This run has no --check-config: if the
    // missing file were ignored the server would start, and run() would return -1 after its time
    // limit.
    const Outcome missing = run({QStringLiteral("--config"),
                                 dir.filePath(QStringLiteral("no.conf"))});
    EXPECT_EQ(2, missing.status);
}

// First a server on a new file without --demo, where sign-in must fail and the tables must be
// empty but for one row; then the same file with --demo, twice, to see it filled once and left
// alone the second time.
TEST(Operations, AnEmptyDatabaseGetsDemoDataOnlyWhenAsked)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("servidor.sqlite"));
    {
        // The block ends the server before count() opens the file, so the counts are of what it
        // left behind.
        harness::ServerProcess p(file, {QStringLiteral("--quiet")});
        // Without a port there is nothing to sign in to, so the test ends here and shows what the
        // server wrote to its error output.
        ASSERT_GT(p.port(), 0) << p.errors().toStdString();
        EXPECT_FALSE(canSignIn(p.computerName(), harness::demoUser(), harness::demoPassword(), 1));
        EXPECT_EQ(0, p.stop());
    }
    // The schema and the program row the sign-in and the error log need; nothing else.
    EXPECT_EQ(1, count(file, QStringLiteral("SELECT COUNT(*) FROM GN_PROGR WHERE "
                                            "COD_PROG = 'NBpDecom'")));
    // Exactly one row is expected in GN_PROGR, the one just found by its code, and none in the
    // other tables. A table that does not exist gives -1 and fails as well.
    for (const char* table :
         {"GN_PROGR", "GN_USUAR", "GN_EMPRE", "GN_USEMP", "BI_EMPLE", "BP_EMPRE", "GN_PAISE"})
        EXPECT_EQ(QLatin1String(table) == QLatin1String("GN_PROGR") ? 1 : 0,
                  count(file, QStringLiteral("SELECT COUNT(*) FROM ") + QLatin1String(table)))
            << table;

    // The first number of DemoSize is the 40 rows expected in BP_EMPRE below. Both rounds use the
    // same options, so what differs between them is only the state of the file.
    const harness::ProcessOptions demo{file,
                                       {QStringLiteral("--demo"), QStringLiteral("--quiet"),
                                        QStringLiteral("--login-delay-ms"), QStringLiteral("0")},
                                       harness::DemoSize{40, 10},
                                       QString(),
                                       {}};
    // The first round finds no data but the program row and fills the file. The second finds the
    // 40 rows and must neither add to them nor fail on them.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "empty database" : "database with data");
        harness::ServerProcess p(demo);
        ASSERT_GT(p.port(), 0) << p.errors().toStdString();
        EXPECT_TRUE(canSignIn(p.computerName(), harness::demoUser(), harness::demoPassword(), 1));
        EXPECT_EQ(0, p.stop());
        EXPECT_EQ(40, count(file, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")));
        // The run without --demo left the row as "NBpDecom". Comparing in upper case shows that
        // filling the demo data added no second row spelt with other capitals.
        EXPECT_EQ(1, count(file, QStringLiteral("SELECT COUNT(*) FROM GN_PROGR WHERE "
                                                "UPPER(COD_PROG) = 'NBPDECOM'")));
    }
}

// Runs the administration commands against a database of its own for each backend: the parameter
// is true for PostgreSQL and false for SQLite.
class Administration : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The cluster is asked for only when the parameter needs it. Skipping in SetUp also keeps
        // the test body from running, so the body can use database without checking that it is
        // set.
        if (GetParam() && !testenv::pgServer().available())
            GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
        database = std::make_unique<harness::ServerDatabase>(GetParam(),
                                                             GetParam()
                                                                 ? QStringLiteral("admin")
                                                                 : QStringLiteral("a.sqlite"));
        database->dropOnExit();
    }
    // Runs one command on the fixture's database, with the --database option before the command.
    // input is what the command reads as its standard input, such as a password line.
    Outcome admin(const QStringList& args, const QByteArray& input = {})
    {
        return run(QStringList{QStringLiteral("--database"), database->url()} + args, {}, input);
    }
    std::unique_ptr<harness::ServerDatabase> database;
};

// The steps build on each other: two companies, a user with access to the first, a running server,
// then a grant and a new password made while it runs. The refusals come last, so that the final
// counts show they changed nothing.
TEST_P(Administration, CommandsMakeWhatASignInNeedsAndRefuseTheRest)
{
    QTemporaryDir dir;
    // A command that succeeds must end with 0 and confirm on standard output; refusals are looked
    // for in the error output further down.
    const auto ok = [](const Outcome& o, const char* says) {
        EXPECT_EQ(0, o.status) << o.err.toStdString();
        EXPECT_TRUE(o.out.contains(QString::fromUtf8(says))) << o.out.toStdString();
    };
    ok(admin({"company", "add", "1", "--name", "EMPRESA UNO", "--nit", "900.1"}),
       "Empresa 1 creada");
    // The database may also come after the command.
    ok(run({"company", "add", "2", "--name", "EMPRESA DOS", "--database", database->url()}),
       "Empresa 2 creada");
    // The code is given as "ana" and confirmed as ANA, the form used to sign in below. The
    // password comes from standard input, and its line break is not part of it: the sign-in
    // without one succeeds.
    ok(admin({"user", "add", "ana", "--company", "1", "--name", "ANA PÉREZ"}, "Clave.Uno-1\n"),
       "Usuario ANA creado, con acceso a la empresa 1");
    const QString url = database->url();
    // A count of 1 shows two things about the user just made: the stored value has the form of an
    // Argon2id hash, and the password does not stand in it as plain text.
    EXPECT_EQ(1, count(url, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE HAS_CLAV LIKE "
                                           "'$argon2id$%' AND HAS_CLAV NOT LIKE '%Clave.Uno-1%'")));

    harness::ServerProcess server(url, {QStringLiteral("--quiet"),
                                        QStringLiteral("--login-delay-ms"), QStringLiteral("0")});
    ASSERT_GT(server.port(), 0) << server.errors().toStdString();
    const QString at = server.computerName();
    EXPECT_TRUE(canSignIn(at, QStringLiteral("ANA"), QStringLiteral("Clave.Uno-1"), 1));
    QString why;
    // Company 2 exists and the password is right, so missing access is the reason left; the text
    // in why confirms that it was the one given.
    EXPECT_FALSE(canSignIn(at, QStringLiteral("ANA"), QStringLiteral("Clave.Uno-1"), 2, &why));
    EXPECT_TRUE(why.contains(QLatin1String("no tiene acceso a la empresa 2"))) << why.toStdString();

    // Done while the server runs: the next sign-in sees it.
    ok(admin({"grant", "ANA", "--company", "2"}), "El usuario ANA tiene acceso a la empresa 2");
    // The same sign-in that was refused above, with nothing changed but the grant and no restart
    // between.
    EXPECT_TRUE(canSignIn(at, QStringLiteral("ANA"), QStringLiteral("Clave.Uno-1"), 2));
    const QString passwordFile = dir.filePath(QStringLiteral("clave"));
    // As with standard input, the line break at the end of the file does not belong to the
    // password.
    write(passwordFile, "Clave.Dos-2\n");
    ok(admin({"user", "password", "ana", "--password-file", passwordFile}),
       "Clave del usuario ANA cambiada");
    // Both directions are needed: the old password must stop working for the running server, not
    // just the new one start to.
    EXPECT_FALSE(canSignIn(at, QStringLiteral("ANA"), QStringLiteral("Clave.Uno-1"), 1));
    EXPECT_TRUE(canSignIn(at, QStringLiteral("ANA"), QStringLiteral("Clave.Dos-2"), 1));

    // In these cases 2 is a command line or value that is wrong in itself, such as a missing
    // --company or an empty password, and 1 is a well-formed request that the stored data does not
    // allow, such as a user that exists. The logo case reuses the password file as something that
    // is no bitmap.
    struct Case {
        const char* name;
        QStringList args;
        QByteArray input;
        int status;
        const char* says;
    } cases[] = {
        {"password on the command line",
         {"user", "add", "beto", "--company", "1", "--password", "Clave.Tres-3"},
         "",
         2,
         "línea de órdenes"},
        {"user that exists", {"user", "add", "ANA", "--company", "1"}, "x\n", 1, "ya existe"},
        {"company that does not exist",
         {"user", "add", "beto", "--company", "9"},
         "x\n",
         1,
         "La empresa 9 no existe"},
        {"no company", {"user", "add", "beto"}, "x\n", 2, "--company"},
        {"empty password", {"user", "add", "beto", "--company", "1"}, "\n", 2, "vacía"},
        {"code too long", {"user", "add", "demasiado", "--company", "1"}, "x\n", 2, "no válido"},
        {"company that exists", {"company", "add", "1", "--name", "OTRA"}, "", 1, "ya existe"},
        {"company without a name", {"company", "add", "3"}, "", 2, "--name"},
        {"logo that is not a bitmap",
         {"company", "add", "3", "--name", "X", "--logo", passwordFile},
         "",
         2,
         "BMP"},
        {"password of nobody", {"user", "password", "nadie"}, "x\n", 1, "no existe"},
        {"grant to nobody", {"grant", "nadie", "--company", "1"}, "", 1, "no existe"},
        {"grant of a company that does not exist",
         {"grant", "ANA", "--company", "9"},
         "",
         1,
         "La empresa 9 no existe"},
        {"unknown command", {"user", "delete", "ana"}, "", 2, "desconocida"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = admin(c.args, c.input);
        EXPECT_EQ(c.status, o.status) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(QString::fromUtf8(c.says))) << o.err.toStdString();
        // The refused password must not be repeated on either stream.
        EXPECT_FALSE(QString(o.out + o.err).contains(QLatin1String("Clave.Tres-3")));
    }
    // A setting of the server, here --port, is refused together with an administration command,
    // with the status of a wrong command line.
    const Outcome serverOption = run({"--port", "1", "--database", url, "grant", "ANA", "--company",
                                      "1"});
    EXPECT_EQ(2, serverOption.status) << serverOption.err.toStdString();
    // What the successful commands made and nothing more: ANA, companies 1 and 2, and two
    // accesses, one from creating the user and one from the grant.
    EXPECT_EQ(1, count(url, QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")));
    EXPECT_EQ(2, count(url, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")));
    EXPECT_EQ(2, count(url, QStringLiteral("SELECT COUNT(*) FROM GN_USEMP")));
    EXPECT_EQ(0, server.stop());
}

// Bool() gives false and then true; the function turns them into the names SQLite and PG in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Backends, Administration, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "PG" : "SQLite");
                         });

// A signed-in client of the sign-in data's server (harness::fillSignInData) with the test
// methods.
struct EchoServer {
    explicit EchoServer(const QStringList& extra)
        : file(false, QStringLiteral("signin.sqlite")), process([&] {
              // This runs while process is being initialised. The Database is local to the lambda,
              // so its work on the file is over before the options are returned and the server
              // starts on the same file.
              const appserver::Database db(appserver::DatabaseUrl::parse(file.url()));
              harness::fillSignInData(db);
              return harness::ProcessOptions{file.url(),
                                             QStringList{QStringLiteral("--test-echo"),
                                                         QStringLiteral("--login-delay-ms"),
                                                         QStringLiteral("0")} +
                                                 extra,
                                             harness::DemoSize{},
                                             QString(),
                                             {}};
          }())
    {
    }
    // Each call makes a new connection, owned by the caller, for the same user and company.
    std::unique_ptr<hostfw::SDCOMConnection> signIn() const
    {
        return harness::signedIn(process.computerName(), QStringLiteral("ANA"),
                                 harness::kAnaPassword, 1, harness::kProgram);
    }
    // Must stay declared before process: members are initialised in this order, and the options of
    // process are built from file. They are destroyed in reverse, so the server goes before its
    // database.
    harness::ServerDatabase file;
    harness::ServerProcess process;
};

// Holds a call open on the server for ms milliseconds. The answer is the same number, so a caller
// compares it with what it asked for to know the call was answered in full.
int testWait(hostfw::SDCOMConnection& c, int ms)
{
    rtl::Variant v(ms);
    return c.appServer().call(QStringLiteral("TestWait"), v).toInt();
}

TEST(Operations, LogLinesHaveTimeLevelMethodAndStatusAndNeverASecret)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("servidor.log"));
    EchoServer s({QStringLiteral("--log-level"), QStringLiteral("debug"),
                  QStringLiteral("--log-file"), log});
    ASSERT_GT(s.process.port(), 0) << s.process.errors().toStdString();
    {
        auto c = s.signIn();
        // Known words as the argument, so that the log can be searched for them afterwards.
        rtl::Variant secret(QStringLiteral("argumento-reservado"));
        c->appServer().call(QStringLiteral("TestEcho"), secret);
        // A second sign-in with a wrong password gives the log its refused line, and one more
        // password that must not be in it.
        EXPECT_FALSE(canSignIn(s.process.computerName(), QStringLiteral("ANA"),
                               QStringLiteral("Clave.Falsa-9"), 1));
        c->close();
    }
    // Another process writes the log, so its text is polled for and not read once.
    const QString text = waitFor(log, QStringLiteral("call TestEcho status=ok"));
    // The date and time to the millisecond, marked as UTC by the Z, then the level, one space and
    // the start of the message.
    static const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (error|warning|info|debug) \\S"));
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // With no lines the loop below would check nothing and pass.
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& l : lines)
        EXPECT_TRUE(line.match(l).hasMatch()) << l.toStdString();
    for (const char* expected :
         {"info 127.0.0.1 call ProgramLogin user=ANA result=0 status=ok ",
          "info 127.0.0.1 call ProgramLogin refused result=1 status=ok ",
          "info 127.0.0.1 call TestEcho status=ok ", "debug setting log-level = debug "})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << text.toStdString();
    // The right password, the wrong one and the argument of the call: none may be in the log,
    // though it is at its debug level.
    for (const QString& secret : {harness::kAnaPassword, QStringLiteral("Clave.Falsa-9"),
                                  QStringLiteral("argumento-reservado")})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
    // Refuses any run of 32 lower-case hexadecimal digits, wherever it stands in the log.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[0-9a-f]{32}")))) << "a token";

    // Moved away by logrotate: SIGHUP opens the file anew, the old one keeps what it had.
    ASSERT_TRUE(QFile::rename(log, log + QStringLiteral(".1")));
    // A rename does not affect a file already open, so until this signal the server goes on
    // writing to the renamed file and nothing exists under the old name.
    s.process.signal(SIGHUP);
    EXPECT_TRUE(waitFor(log, QStringLiteral("SIGHUP")).contains(QLatin1String("log reopened")));
    {
        // A sign-in after the reopening, whose line must land in the new file.
        auto c = s.signIn();
        c->close();
    }
    EXPECT_TRUE(waitFor(log, QStringLiteral("ProgramLogin")).contains(QLatin1String("user=ANA")));
    EXPECT_FALSE(read(log + QStringLiteral(".1")).contains(QLatin1String("log reopened")));
    EXPECT_EQ(0, s.process.stop());
}

// Changes the settings file twice under a running server, once well and once badly, while one
// client waits for an answer and another stays connected throughout.
TEST(Operations, SighupReadsTheFileAgainWithoutDroppingACall)
{
    QTemporaryDir dir;
    const QString conf = dir.filePath(QStringLiteral("nbpdecom.conf"));
    const QString first = dir.filePath(QStringLiteral("primero.log"));
    const QString second = dir.filePath(QStringLiteral("segundo.log"));
    write(conf, QStringLiteral("log-file = %1\nquiet = true\n").arg(first).toUtf8());
    EchoServer s({QStringLiteral("--config"), conf});
    ASSERT_GT(s.process.port(), 0) << s.process.errors().toStdString();
    // Signed in before the first reload and used after each of them, which shows that a reload
    // does not drop a connection.
    auto c = s.signIn();
    // Tells this thread that the other one has signed in, so the signal is not sent before that.
    std::promise<void> signedIn;
    auto call = std::async(std::launch::async, [&] {
        auto waiting = s.signIn(); // a connection is used by the thread that made it
        signedIn.set_value();
        return testWait(*waiting, 1500);
    });
    signedIn.get_future().wait();
    // The promise is kept just before the call is sent. The pause gives the call time to reach the
    // server; it lasts 1500 ms, so it should still be under way when the signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Three changes at once: log-file is another file, quiet is gone and so falls back to its
    // default, and threads is new. The first two are applied at once, while threads only gives a
    // warning.
    write(conf, QStringLiteral("log-file = %1\nthreads = 2\n").arg(second).toUtf8());
    s.process.signal(SIGHUP);
    EXPECT_EQ(1500, call.get()) << "the call under way is answered";
    EXPECT_TRUE(s.process.running());
    rtl::Variant v(7);
    EXPECT_EQ(7, c->appServer().call(QStringLiteral("TestEcho"), v).toInt());
    // The call appears in the second log at the level in force because quiet no longer holds.
    const QString after = waitFor(second, QStringLiteral("call TestEcho"));
    EXPECT_TRUE(after.contains(QLatin1String("applied: log-file, quiet"))) << after.toStdString();
    EXPECT_TRUE(after.contains(QLatin1String("warning SIGHUP: threads changed; it takes effect at "
                                             "the next start")))
        << after.toStdString();
    EXPECT_FALSE(read(first).contains(QLatin1String("call "))) << "quiet: calls at debug level";

    // A file that no longer reads is refused, and the server goes on as it was.
    write(conf, "log-level = loud\n");
    s.process.signal(SIGHUP);
    EXPECT_TRUE(waitFor(second, QStringLiteral("not reloaded")).contains(QLatin1String("loud")));
    EXPECT_EQ(7, c->appServer().call(QStringLiteral("TestEcho"), v).toInt());
    c->close();
    EXPECT_EQ(0, s.process.stop());
}

// Stops the server while a call is under way and checks its exit status, whether the call was
// answered, and that new clients are turned away meanwhile.
TEST(Operations, StopLetsCallsEndUntilTheDeadline)
{
    // In the first case a call of 1.5 seconds ends well within the 10 allowed, so it is answered
    // and the server exits with 0. In the second a call of 20 seconds outlasts the 1 second
    // allowed, so it is cut off and the status is 5.
    struct Case {
        const char* name;
        const char* drainSeconds;
        int callMs;
        int status;
        bool answered;
    } cases[] = {
        {"call ends in time", "10", 1500, 0, true},
        {"deadline first", "1", 20000, 5, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EchoServer s({QStringLiteral("--quiet"), QStringLiteral("--drain-seconds"),
                      QLatin1String(k.drainSeconds)});
        ASSERT_GT(s.process.port(), 0) << s.process.errors().toStdString();
        std::promise<void> signedIn;
        auto call = std::async(std::launch::async, [&] {
            auto c = s.signIn(); // a connection is used by the thread that made it
            signedIn.set_value();
            // A call cut off by the server ends in an exception; that is an expected result here,
            // so it becomes false instead of leaving the thread.
            try {
                return testWait(*c, k.callMs) == k.callMs;
            } catch (const rtl::Exception&) {
                return false;
            }
        });
        signedIn.get_future().wait();
        // Lets the call reach the server before the stop begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Refused from the start of the drain: a new client cannot connect.
        auto refused = std::async(std::launch::async, [at = s.process.computerName()] {
            // Started before stop(), since stop() waits for the server to end. It tries every 25
            // ms for some 2 seconds: attempts before the drain may succeed and are dropped, and
            // the first refusal ends the loop. The address was copied on capture, so this thread
            // does not use s.
            for (int i = 0; i < 80; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                auto late = harness::connection(at);
                try {
                    late->open();
                } catch (const rtl::Exception&) {
                    return true;
                }
            }
            return false;
        });
        // Waits for the server's end, so the two threads are asked for their results only
        // afterwards.
        EXPECT_EQ(k.status, s.process.stop()) << s.process.errors().toStdString();
        EXPECT_TRUE(refused.get());
        EXPECT_EQ(k.answered, call.get());
    }
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connects to the journal.
// The test gives a plain file that role: the server's error output goes to it and the variable
// names it.
TEST(Operations, OnTheJournalLinesCarryThePriorityAndNoTime)
{
    QTemporaryDir dir;
    const QString errors = dir.filePath(QStringLiteral("stderr"));
    // The file must exist before stat() can give its device and inode.
    write(errors, "");
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(errors).constData(), &st));
    // Started directly and not through run(), which reads the error output through a pipe and
    // waits for the program to end by itself.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("JOURNAL_STREAM"),
               QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
    p.setProcessEnvironment(env);
    // Appending keeps the same file, so the server's error output has the device and inode named
    // in the variable.
    p.setStandardErrorFile(errors, QIODevice::Append);
    p.start(QStringLiteral(CBP_SERVER_BINARY),
            {QStringLiteral("--database"), dir.filePath(QStringLiteral("j.sqlite")),
             QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(p.waitForStarted());
    // Error output goes to the file, so what arrives here is standard output. Its first text is
    // taken as the sign that the server is up and can be stopped by the signal.
    ASSERT_TRUE(p.waitForReadyRead(30000));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(0, p.exitCode());
    const QStringList lines = read(errors).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // A priority from 3 (error) to 7 (debug) in angle brackets, then at once a lower-case letter,
    // which leaves no place for a time.
    for (const QString& l : lines)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[3-7]>[a-z]")).match(l).hasMatch())
            << l.toStdString();
    // Compares a whole line: the last message has priority 6, information, and nothing after it.
    EXPECT_TRUE(lines.contains(QStringLiteral("<6>stopped")));
}

} // namespace
