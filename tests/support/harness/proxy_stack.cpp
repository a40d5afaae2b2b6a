/*
 * Starts pgbouncer and nginx as child processes for tests and reads counters from a server's
 * metrics page. Each constructor opens its temporary folder to other users, picks a free port,
 * writes a config file there, launches the program and blocks in waitListening until the port
 * accepts a connection or an exception is raised. The destructors stop the child before its folder
 * is removed. The socket helpers at the top speak plain blocking TCP to loopback and serve both
 * the start-up probe and metric().
 */
#include "tests/support/harness/proxy_stack.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "tests/support/harness/pg_env.h"

namespace harness {

namespace {

QString findProgram(const QString& name)
{
    QString p = QStandardPaths::findExecutable(name);
    // The sbin folders are often absent from an ordinary user's PATH, so they are searched second.
    // The result stays empty when neither search finds the program.
    if (p.isEmpty())
        p = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"),
                                                  QStringLiteral("/usr/local/sbin")});
    return p;
}

void write(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(text.toUtf8());
    // Others may read the file because pgbouncer runs as postgres when the tests run as root, and
    // must still open its config and user list.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

bool accepts(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The body of GET path, empty when it is not answered 200.
std::string get(int port, const char* path)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    const QByteArray req = QByteArray("GET ") + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string in;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // would end the test process.
    if (::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) == ssize_t(req.size())) {
        char chunk[65536];
        // The request asks for Connection: close, so the end of the answer is the server closing:
        // recv then returns 0. There is no need to parse a length.
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            in.append(chunk, size_t(n));
    }
    ::close(fd);
    const size_t head = in.find("\r\n\r\n");
    // The 12 characters compared are "HTTP/1.1 200". An empty or cut-off answer fails one of the
    // two tests and gives an empty body.
    if (in.compare(0, 12, "HTTP/1.1 200") != 0 || head == std::string::npos)
        return {};
    return in.substr(head + 4);
}

// Tries the port up to 200 times, 50 ms apart, so it gives up after about 10 seconds. The
// exception carries the child's standard error and its log file, since a rejected config may be
// reported in either.
void waitListening(QProcess& p, int port, const char* what, const QString& log)
{
    for (int i = 0; i < 200; ++i) {
        if (accepts(port))
            return;
        if (p.state() == QProcess::NotRunning)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    throw std::runtime_error(std::string(what) + " did not start: " +
                             QString::fromUtf8(p.readAllStandardError()).toStdString() +
                             QString::fromUtf8(f.readAll()).toStdString());
}

// Root lets the helpers' own users (postgres, nobody) into the folder.
void openFolder(const QTemporaryDir& dir)
{
    // QTemporaryDir creates its folder for the owner alone, which would shut out a child running
    // under another user.
    if (::geteuid() == 0)
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::WriteGroup |
                                              QFile::ExeGroup | QFile::ReadOther |
                                              QFile::WriteOther | QFile::ExeOther);
}

// Asks for an orderly end first and kills the process after 10 seconds, then waits again so that
// it is gone when the caller removes its folder.
void stopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
}

} // namespace

QString pgbouncerProgram()
{
    return findProgram(QStringLiteral("pgbouncer"));
}

QString nginxProgram()
{
    return findProgram(QStringLiteral("nginx"));
}

int freePort()
{
    // The address is zeroed, so its port is 0 and the kernel chooses one on bind; getsockname
    // reads the choice back. If either call fails the result is 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

Pgbouncer::Pgbouncer()
{
    const auto pg = harness::pgServer();
    if (!pg.available())
        throw std::runtime_error("no PostgreSQL cluster");
    openFolder(dir_);
    port_ = freePort();
    const QString ini = dir_.filePath(QStringLiteral("pgbouncer.ini"));
    const QString log = dir_.filePath(QStringLiteral("pgbouncer.log"));
    // With auth_type trust no password is asked for, but the user still has to be listed: for
    // postgres the line is "postgres" followed by an empty password in quotes.
    write(dir_.filePath(QStringLiteral("users.txt")), QStringLiteral("\"%1\" \"\"\n").arg(pg.user));
    // Session mode: the run's advisory lock and the prepared statements belong to a session.
    write(ini, QStringLiteral("[databases]\n* = host=%1 port=%2\n"
                              "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = %3\n"
                              "unix_socket_dir =\nauth_type = trust\nauth_file = %4\n"
                              "pool_mode = session\nmax_client_conn = 400\n"
                              "default_pool_size = 60\nserver_reset_query = DISCARD ALL\n"
                              "ignore_startup_parameters = extra_float_digits,options\n"
                              "logfile = %5\npidfile = %6\n")
                   .arg(pg.host)
                   .arg(pg.port)
                   .arg(port_)
                   .arg(dir_.filePath(QStringLiteral("users.txt")), log,
                        dir_.filePath(QStringLiteral("pgbouncer.pid"))));
    QStringList args;
    if (::geteuid() == 0) // it refuses to run as root
        args << QStringLiteral("-u") << QStringLiteral("postgres");
    args << ini;
    process_.setProgram(pgbouncerProgram());
    process_.setArguments(args);
    process_.start();
    // The object exists only if the pooler already accepts connections, so callers may use url()
    // at once.
    waitListening(process_, port_, "pgbouncer", log);
}

// The body runs before the members are destroyed, so the process ends while its folder, with the
// pid and log files, still exists.
Pgbouncer::~Pgbouncer()
{
    stopProcess(process_);
}

QString Pgbouncer::url(const QString& name) const
{
    return QStringLiteral("postgres://%1@127.0.0.1:%2/%3")
        .arg(harness::pgServer().user)
        .arg(port_)
        .arg(name);
}

Nginx::Nginx(const std::vector<int>& upstreams, int workers)
{
    openFolder(dir_);
    port_ = freePort();
    QString servers;
    // Ports 5001 and 5002 give two server lines, which take the place of %2 in the upstream block.
    // With max_fails=1 a single failed attempt takes a server out of the rotation for 5 seconds.
    for (int p : upstreams)
        servers +=
            QStringLiteral("        server 127.0.0.1:%1 max_fails=1 fail_timeout=5s;\n").arg(p);
    const QString d = dir_.path();
    // In the config below, daemon off keeps nginx as the direct child that stopProcess can end.
    // HTTP/1.1 and the empty Connection header go with keepalive: without them nginx would close
    // each upstream connection after one request. Paths other than /rpc get 404, so metrics must
    // be read from a server's own port.
    const QString conf = dir_.filePath(QStringLiteral("nginx.conf"));
    const QString log = dir_.filePath(QStringLiteral("error.log"));
    // A long Procesar is one request: the read timeout covers it; a POST is never sent to a
    // second server after the first got it (nginx's default for non-idempotent requests).
    write(conf, QStringLiteral(
                    "daemon off;\nworker_processes %4;\npid %1/nginx.pid;\n"
                    "error_log %1/error.log warn;\n"
                    "events { worker_connections 4096; }\n"
                    "http {\n    access_log off;\n"
                    "    client_body_temp_path %1/body;\n    proxy_temp_path %1/proxy;\n"
                    "    fastcgi_temp_path %1/fcgi;\n    uwsgi_temp_path %1/uwsgi;\n"
                    "    scgi_temp_path %1/scgi;\n"
                    "    upstream nbpdecom {\n%2        keepalive 512;\n    }\n"
                    "    server {\n        listen 127.0.0.1:%3;\n"
                    "        client_max_body_size 8m;\n"
                    "        location = /rpc {\n"
                    "            proxy_pass http://nbpdecom;\n"
                    "            proxy_http_version 1.1;\n"
                    "            proxy_set_header Connection \"\";\n"
                    "            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                    "            proxy_connect_timeout 2s;\n"
                    "            proxy_read_timeout 3600s;\n"
                    "            proxy_send_timeout 300s;\n"
                    "            proxy_buffering off;\n"
                    "        }\n        location / { return 404; }\n    }\n}\n")
                    .arg(d, servers)
                    .arg(port_)
                    .arg(workers));
    process_.setProgram(nginxProgram());
    // The -e option sends errors to the same log even before the config is read, so waitListening
    // can report a config that nginx rejects.
    process_.setArguments({QStringLiteral("-p"), d, QStringLiteral("-c"), conf,
                           QStringLiteral("-e"), log});
    process_.start();
    waitListening(process_, port_, "nginx", log);
}

Nginx::~Nginx()
{
    stopProcess(process_);
}

double metric(int port, const QString& name, const QString& labelFilter)
{
    const std::string body = get(port, "/metrics");
    // -1 sets a server that gave no usable answer apart from a counter that is absent, which sums
    // to 0.
    if (body.empty())
        return -1;
    double sum = 0;
    for (const QString& line : QString::fromStdString(body).split(QLatin1Char('\n'))) {
        if (!line.startsWith(name) || line.startsWith(QLatin1Char('#')))
            continue;
        const QString rest = line.mid(name.size());
        // The name must end here, at its labels or at the space before the value; otherwise asking
        // for "calls" would also add up "calls_total".
        if (!rest.startsWith(QLatin1Char('{')) && !rest.startsWith(QLatin1Char(' ')))
            continue;
        if (!labelFilter.isEmpty() && !line.contains(labelFilter))
            continue;
        // The value is what follows the last space: a line ending in "} 7" adds 7. Lines that
        // differ in their labels are added together.
        sum += line.section(QLatin1Char(' '), -1).toDouble();
    }
    return sum;
}

} // namespace harness
