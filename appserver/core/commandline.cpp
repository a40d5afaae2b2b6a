#include "appserver/core/commandline.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include "protocol/client.h"
#include "rtl/errors.h"

namespace appserver {

namespace {

int positive(const QCommandLineParser& p, const QString& name, int fallback, int minimum)
{
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < minimum)
        throw rtl::Exception(QStringLiteral("Valor no válido para --%1: %2")
                                 .arg(name, p.value(name)));
    return v;
}

// ADDRESS:PORT, with an IPv6 address in brackets ([::1]:9100).
void parseListen(const QString& text, std::string& address, int& port)
{
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    bool ok = false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const int p = text.mid(colon + 1).toInt(&ok);
    if (colon <= 0 || !ok || p < 0 || p > 65535 || host.isEmpty())
        throw rtl::Exception(QStringLiteral("Valor no válido para --metrics-listen: %1 "
                                            "(se espera DIRECCION:PUERTO)")
                                 .arg(text));
    address = host.toStdString();
    port = p;
}

} // namespace

QString defaultDatabasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/nbpdecom/nbpdecom.sqlite");
}

CommandLine parseCommandLine(const QStringList& arguments)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Servidor de aplicaciones NBpDecom"));
    p.addHelpOption();
    p.addOptions({
        {QStringLiteral("database"), QStringLiteral("SQLite file or postgres://user@host:port/db"),
         QStringLiteral("url")},
        {QStringLiteral("listen"), QStringLiteral("Listen address (127.0.0.1)"),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Listen port"), QStringLiteral("port")},
        {QStringLiteral("tls-cert"), QStringLiteral("TLS certificate (PEM)"),
         QStringLiteral("file")},
        {QStringLiteral("tls-key"), QStringLiteral("TLS private key (PEM)"),
         QStringLiteral("file")},
        {QStringLiteral("threads"), QStringLiteral("Worker threads running calls (the core count)"),
         QStringLiteral("n")},
        {QStringLiteral("queue"),
         QStringLiteral("Calls waiting for a worker before the server answers busy (512)"),
         QStringLiteral("n")},
        {QStringLiteral("io-threads"),
         QStringLiteral("Threads serving the connections (a quarter of the cores, 1 to 4)"),
         QStringLiteral("n")},
        {QStringLiteral("max-request-bytes"), QStringLiteral("Largest request body (8 MiB)"),
         QStringLiteral("n")},
        {QStringLiteral("idle-timeout"),
         QStringLiteral("Seconds before an idle instance ends (1800)"), QStringLiteral("s")},
        {QStringLiteral("login-delay-ms"),
         QStringLiteral("First wait after a failed sign-in, doubled per failure (500)"),
         QStringLiteral("ms")},
        {QStringLiteral("max-instances"),
         QStringLiteral("Signed-in instances per client address (1000, 0 = no limit)"),
         QStringLiteral("n")},
        {QStringLiteral("bridge-hosts"),
         QStringLiteral(
             "Hosts besides loopback the bridge may forward to (comma-separated, * = any)"),
         QStringLiteral("hosts")},
        {QStringLiteral("max-connections-per-address"),
         QStringLiteral("Open connections one client address may hold (512, 0 = no limit)"),
         QStringLiteral("n")},
        {QStringLiteral("metrics-listen"),
         QStringLiteral("Serve /healthz, /readyz and /metrics on this ADDRESS:PORT instead of "
                        "the main listener"),
         QStringLiteral("address:port")},
        {QStringLiteral("test-echo"), QStringLiteral("Register the TestEcho method")},
        {QStringLiteral("quiet"), QStringLiteral("Do not log each call")},
    });
    if (!p.parse(arguments))
        throw rtl::Exception(p.errorText() + QLatin1Char('\n') + p.helpText());
    if (p.isSet(QStringLiteral("help"))) {
        CommandLine help;
        help.help = true;
        help.usage = p.helpText();
        return help;
    }
    if (!p.positionalArguments().isEmpty())
        throw rtl::Exception(QStringLiteral("Argumento no esperado: ") +
                             p.positionalArguments().first() + QLatin1Char('\n') + p.helpText());

    CommandLine c;
    c.database = DatabaseUrl::parse(p.isSet(QStringLiteral("database"))
                                        ? p.value(QStringLiteral("database"))
                                        : defaultDatabasePath());
    c.server.address = p.value(QStringLiteral("listen")).toStdString();
    c.server.port = positive(p, QStringLiteral("port"), protocol::defaultPort(), 0);
    if (c.server.port > 65535)
        throw rtl::Exception(QStringLiteral("Valor no válido para --port"));
    c.server.tlsCert = p.value(QStringLiteral("tls-cert"));
    c.server.tlsKey = p.value(QStringLiteral("tls-key"));
    if (c.server.tlsCert.isEmpty() != c.server.tlsKey.isEmpty())
        throw rtl::Exception(QStringLiteral("--tls-cert y --tls-key van juntos"));
    c.server.threads = positive(p, QStringLiteral("threads"), c.server.threads, 1);
    c.server.queueLimit = size_t(positive(p, QStringLiteral("queue"), int(c.server.queueLimit), 1));
    c.server.ioThreads = positive(p, QStringLiteral("io-threads"), c.server.ioThreads, 1);
    c.server.maxRequestBytes = size_t(positive(p, QStringLiteral("max-request-bytes"),
                                               int(c.server.maxRequestBytes), 1024));
    c.server.idleTimeout = std::chrono::seconds(positive(p, QStringLiteral("idle-timeout"),
                                                         int(c.server.idleTimeout.count()), 1));
    c.server.loginDelayBase =
        std::chrono::milliseconds(positive(p, QStringLiteral("login-delay-ms"),
                                           int(c.server.loginDelayBase.count()), 0));
    c.server.loginDelayCap = std::max(c.server.loginDelayCap, c.server.loginDelayBase);
    c.server.maxInstancesPerClient = size_t(positive(p, QStringLiteral("max-instances"),
                                                     int(c.server.maxInstancesPerClient), 0));
    for (const QString& h : p.value(QStringLiteral("bridge-hosts")).split(QLatin1Char(',')))
        if (!h.trimmed().isEmpty())
            c.server.bridgeHosts << h.trimmed();
    c.server.maxConnectionsPerAddress =
        size_t(positive(p, QStringLiteral("max-connections-per-address"),
                        int(c.server.maxConnectionsPerAddress), 0));
    if (p.isSet(QStringLiteral("metrics-listen")))
        parseListen(p.value(QStringLiteral("metrics-listen")), c.server.metricsAddress,
                    c.server.metricsPort);
    c.testEcho = p.isSet(QStringLiteral("test-echo"));
    c.quiet = p.isSet(QStringLiteral("quiet"));
    return c;
}

} // namespace appserver
