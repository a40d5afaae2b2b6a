/*
 * Turns the program's arguments, the environment and a configuration file into one checked set of
 * options. A single table of settings feeds the option parser, the readers of the file and the
 * environment and the printed summary; apply() then gives each entry its typed field.
 * parseCommandLine() splits off an administration command, notes which flags were given and ends
 * in resolve(), which merges the sources before converting them. reloadSettings() takes the same
 * path with the flags and environment kept from the start, so that only the file is read anew. Bad
 * input leaves as an exception, before a CommandLine is returned.
 */
#include "appserver/core/commandline.h"

#include <algorithm>
#include <limits>

#include <boost/asio/ip/address.hpp>

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include "appserver/core/exit_status.h"
#include "protocol/client.h"

namespace appserver {

namespace {

const QStringList kAdminCommands = {QStringLiteral("company"), QStringLiteral("user"),
                                    QStringLiteral("grant")};

// A row is name, value placeholder, help and reloadable. An empty placeholder makes the setting a
// switch, which the parser and takesValue() both go by. The name must match the string apply()
// looks up: a name that differs there finds nothing, and the default is used without a word.
std::vector<SettingSpec> makeSettings()
{
    // Defaults quoted from here are mostly the ones apply() falls back to. Those written as digits
    // in the help (30 for drain-seconds, 15 for run-lease-seconds) stand again in apply(), so a
    // change must be made in both places.
    const ServerOptions d;
    const auto s = [](const char* name, const char* value, const QString& help,
                      bool reloadable = false) {
        return SettingSpec{QLatin1String(name), QLatin1String(value), help, reloadable};
    };
    return {
        s("database", "url",
          QStringLiteral("SQLite file (PATH or sqlite:PATH) or "
                         "postgres://[user@][host][:port]/[db] (%1)")
              .arg(defaultDatabasePath())),
        s("listen", "address", QStringLiteral("Listen address (%1)").arg(d.address.c_str())),
        s("port", "port", QStringLiteral("Listen port (%1)").arg(protocol::defaultPort())),
        s("tls-cert", "file", QStringLiteral("TLS certificate (PEM)")),
        s("tls-key", "file", QStringLiteral("TLS private key (PEM)")),
        s("threads", "n", QStringLiteral("Worker threads running calls (%1)").arg(d.threads)),
        s("queue", "n",
          QStringLiteral("Calls waiting for a worker before the server answers busy (%1)")
              .arg(d.queueLimit)),
        s("io-threads", "n",
          QStringLiteral("Threads serving the connections (%1)").arg(d.ioThreads)),
        s("max-request-bytes", "n",
          QStringLiteral("Largest request body (%1)").arg(d.maxRequestBytes)),
        s("idle-timeout", "s",
          QStringLiteral("Seconds before an idle instance ends (%1)").arg(d.idleTimeout.count())),
        s("login-delay-ms", "ms",
          QStringLiteral("First wait after a failed sign-in, doubled per failure (%1)")
              .arg(d.loginDelayBase.count())),
        s("max-instances", "n",
          QStringLiteral("Signed-in instances per client address (%1, 0 = no limit)")
              .arg(d.maxInstancesPerClient)),
        s("bridge-hosts", "hosts",
          QStringLiteral(
              "Hosts besides loopback the bridge may forward to (comma-separated, * = any)")),
        s("trusted-proxy", "addresses",
          QStringLiteral("Reverse proxies (IP addresses, comma-separated) whose X-Forwarded-For "
                         "gives the client's address; ignored from anyone else")),
        s("log-level", "level", QStringLiteral("error, warning, info or debug (info)"), true),
        s("log-file", "file",
          QStringLiteral("Append the log to this file, reopened on SIGHUP (standard error)"), true),
        s("quiet", "", QStringLiteral("Log each call at debug level rather than info"), true),
        s("drain-seconds", "s",
          QStringLiteral("On SIGTERM or SIGINT, how long the calls under way may take (30)"), true),
        s("max-connections-per-address", "n",
          QStringLiteral("Open connections one client address may hold (%1, 0 = no limit)")
              .arg(d.maxConnectionsPerAddress)),
        s("metrics-listen", "address:port",
          QStringLiteral("Serve /healthz, /readyz and /metrics on this ADDRESS:PORT instead of "
                         "the main listener")),
        s("run-lease-seconds", "s",
          QStringLiteral("Seconds a disbursement run's lease lasts without renewal; a run whose "
                         "lease lapsed is ended as interrupted by any server (15)")),
        s("demo", "", QStringLiteral("Fill an empty database with the demo data")),
        s("test-echo", "", QStringLiteral("Register the test methods (TestEcho, TestWait)")),
    };
}

// Tells whether the word after "--option" belongs to it. "config" is asked for apart because it
// has no row in the table. An unknown option answers false; the parser refuses it later.
bool takesValue(const QString& option)
{
    if (option == QLatin1String("config"))
        return true;
    for (const SettingSpec& s : serverSettings())
        if (s.name == option)
            return !s.valueName.isEmpty();
    return false;
}

// The index of the first argument that is neither an option nor an option's value: an
// administration command; -1 when there is none.
int commandIndex(const QStringList& arguments)
{
    // Argument 0 is the program's name.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // After "--" the next word is the command, whatever it looks like.
        if (a == QLatin1String("--"))
            return i + 1 < arguments.size() ? i + 1 : -1;
        if (a.startsWith(QLatin1String("--"))) {
            // Steps over a value given as a separate word: in "nbpdecom-server --port 80 user", i
            // goes from 1 to 2 here and to 3 in the loop, where "user" is found. "--port=80"
            // carries its value along and skips nothing.
            if (!a.contains(QLatin1Char('=')) && takesValue(a.mid(2)))
                ++i;
            continue;
        }
        // Short options are taken to have no value; a lone "-" counts as a word.
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            continue;
        return i;
    }
    return -1;
}

// An administration command's arguments lose their --database and --config (wherever they
// stand), which go to the server's part.
void takeDatabaseOptions(QStringList& admin, QStringList& server)
{
    // The loop header does not advance i: after a removal the next argument has moved into the
    // same place. "user add --database x.db ana" leaves "user add ana" here and adds "--database
    // x.db" to the server's part.
    for (int i = 0; i < admin.size();) {
        const QString& a = admin[i];
        bool taken = false;
        for (const char* name : {"--database", "--config"}) {
            // The option is copied before it is removed, since a refers to the element in admin. A
            // name standing last, with no value after it, stays where it is.
            if (a == QLatin1String(name) && i + 1 < admin.size()) {
                server << a << admin[i + 1];
                admin.remove(i, 2);
                taken = true;
            } else if (a.startsWith(QLatin1String(name) + QLatin1Char('='))) {
                server << a;
                admin.remove(i);
                taken = true;
            }
            // The removal changed what a refers to, so it must not be compared with the second
            // name.
            if (taken)
                break;
        }
        if (!taken)
            ++i;
    }
}

// Names a setting together with its source for error messages, as in "port (--port)" for a flag.
QString describe(const SettingValue& v, const QString& name)
{
    return QStringLiteral("%1 (%2)").arg(name, v.origin);
}

void parseListen(const QString& text, std::string& address, int& port);

// An absent setting gives the fallback, which is not held against the range and must fit an int.
// The text is read as long long so that 3000000000 reaches the range check and is refused instead
// of being cut to an int. A setting that is present but blank is an error, not a default.
int number(const SettingValues& s, const QString& name, long long fallback, long long minimum,
           long long maximum = std::numeric_limits<int>::max())
{
    const auto it = s.find(name);
    if (it == s.end())
        return int(fallback);
    bool ok = false;
    const long long v = it->second.value.trimmed().toLongLong(&ok);
    if (!ok || v < minimum || v > maximum)
        throw UsageError(QStringLiteral("Valor no válido para %1: %2")
                             .arg(describe(it->second, name), it->second.value));
    return int(v);
}

// The fallback serves only an absent setting; one that is present but blank gives an empty string,
// which the caller has to deal with, as apply() does for listen.
QString text(const SettingValues& s, const QString& name, const QString& fallback = {})
{
    const auto it = s.find(name);
    return it == s.end() ? fallback : it->second.value.trimmed();
}

bool flag(const SettingValues& s, const QString& name)
{
    const auto it = s.find(name);
    return it != s.end() && switchValue(it->second, name);
}

// The settings of c.effective as the server's options.
void apply(CommandLine& c)
{
    const SettingValues& s = c.effective;
    try {
        c.database = DatabaseUrl::parse(text(s, QStringLiteral("database"), defaultDatabasePath()));
    } catch (const UsageError& e) {
        // The parser of the URL does not know where the text came from, so its origin is put in
        // front. The built-in default path has none.
        const auto it = s.find(QStringLiteral("database"));
        throw UsageError(it == s.end() ? e.message()
                                       : it->second.origin + QStringLiteral(": ") + e.message());
    }
    c.server.address = text(s, QStringLiteral("listen"), QStringLiteral("127.0.0.1")).toStdString();
    if (c.server.address.empty())
        throw UsageError(QStringLiteral("Valor no válido para listen: vacío"));
    c.server.port = number(s, QStringLiteral("port"), protocol::defaultPort(), 0, 65535);
    c.server.tlsCert = text(s, QStringLiteral("tls-cert"));
    c.server.tlsKey = text(s, QStringLiteral("tls-key"));
    // True when exactly one of the two is given; both or neither is accepted.
    if (c.server.tlsCert.isEmpty() != c.server.tlsKey.isEmpty())
        throw UsageError(QStringLiteral("--tls-cert y --tls-key van juntos"));
    c.server.threads = number(s, QStringLiteral("threads"), c.server.threads, 1);
    // The lower bounds of these size_t settings are 0 or more, so a negative number is refused
    // before the cast could turn it into a huge one.
    c.server.queueLimit = size_t(number(s, QStringLiteral("queue"), c.server.queueLimit, 1));
    c.server.ioThreads = number(s, QStringLiteral("io-threads"), c.server.ioThreads, 1);
    c.server.maxRequestBytes = size_t(number(s, QStringLiteral("max-request-bytes"),
                                             c.server.maxRequestBytes, 1024));
    c.server.idleTimeout = std::chrono::seconds(number(s, QStringLiteral("idle-timeout"),
                                                       c.server.idleTimeout.count(), 1));
    c.server.loginDelayBase = std::chrono::milliseconds(number(s, QStringLiteral("login-delay-ms"),
                                                               c.server.loginDelayBase.count(), 0));
    // The cap has no setting of its own, so a first wait longer than the cap raises it to the same
    // length.
    c.server.loginDelayCap = std::max(c.server.loginDelayCap, c.server.loginDelayBase);
    c.server.maxInstancesPerClient = size_t(number(s, QStringLiteral("max-instances"),
                                                   c.server.maxInstancesPerClient, 0));
    // Blank pieces are dropped: "a, ,b" gives two hosts, and an absent or empty setting gives
    // none.
    c.server.bridgeHosts.clear();
    for (const QString& h : text(s, QStringLiteral("bridge-hosts")).split(QLatin1Char(',')))
        if (!h.trimmed().isEmpty())
            c.server.bridgeHosts << h.trimmed();
    c.server.trustedProxies.clear();
    for (const QString& h : text(s, QStringLiteral("trusted-proxy")).split(QLatin1Char(','))) {
        const std::string a = h.trimmed().toStdString();
        if (a.empty())
            continue;
        boost::system::error_code ec;
        // Called for its error code only: a host name is refused here, and the text itself is what
        // gets stored.
        boost::asio::ip::make_address(a, ec);
        if (ec)
            throw UsageError(QStringLiteral("Valor no válido para trusted-proxy: %1 (se espera "
                                            "una dirección IP)")
                                 .arg(h.trimmed()));
        c.server.trustedProxies.push_back(a);
    }
    if (const auto it = s.find(QStringLiteral("log-level")); it != s.end()) {
        try {
            c.log.level = parseLogLevel(it->second.value);
        } catch (const UsageError& e) {
            throw UsageError(it->second.origin + QStringLiteral(": ") + e.message());
        }
    }
    c.log.file = text(s, QStringLiteral("log-file"));
    c.log.callsDebug = flag(s, QStringLiteral("quiet"));
    c.drainTimeout = std::chrono::seconds(number(s, QStringLiteral("drain-seconds"), 30, 0,
                                                 24 * 3600));
    c.server.maxConnectionsPerAddress = size_t(number(s,
                                                      QStringLiteral("max-connections-per-address"),
                                                      c.server.maxConnectionsPerAddress, 0));
    // Without metrics-listen the address stays empty and the port 0.
    c.server.metricsAddress.clear();
    c.server.metricsPort = 0;
    if (const QString m = text(s, QStringLiteral("metrics-listen")); !m.isEmpty())
        parseListen(m, c.server.metricsAddress, c.server.metricsPort);
    c.runLeaseSeconds = number(s, QStringLiteral("run-lease-seconds"), 15, 1, 3600);
    c.demo = flag(s, QStringLiteral("demo"));
    c.testEcho = flag(s, QStringLiteral("test-echo"));
}

// Needs configFile, flags and environment filled in by the caller. The merge must come before
// apply(), which reads nothing but c.effective; with no configuration file named, that layer is
// empty.
void resolve(CommandLine& c)
{
    SettingValues file;
    if (!c.configFile.isEmpty())
        file = readConfigFile(c.configFile, serverSettings());
    c.effective = layered(file, c.environment, c.flags);
    apply(c);
}

// ADDRESS:PORT, with an IPv6 address in brackets ([::1]:9100).
void parseListen(const QString& text, std::string& address, int& port)
{
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:9100"
    // splits at index 5 into "[::1]", which loses its brackets, and 9100.
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    bool ok = false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const int p = text.mid(colon + 1).toInt(&ok);
    // Without any colon the index is -1 and host holds the whole text, so it is this test that
    // refuses it. "[]:80" fails on the host left empty by the brackets.
    if (colon <= 0 || !ok || p < 0 || p > 65535 || host.isEmpty())
        throw rtl::Exception(QStringLiteral("Valor no válido para --metrics-listen: %1 "
                                            "(se espera DIRECCION:PUERTO)")
                                 .arg(text));
    // Written only once everything has passed, so a refused text leaves both outputs as they were.
    address = host.toStdString();
    port = p;
}

} // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid.
const std::vector<SettingSpec>& serverSettings()
{
    static const std::vector<SettingSpec> specs = makeSettings();
    return specs;
}

// An unknown name counts as not reloadable.
bool isReloadable(const QString& setting)
{
    for (const SettingSpec& s : serverSettings())
        if (s.name == setting)
            return s.reloadable;
    return false;
}

// The generic data folder does not depend on the application's name; on Linux it is usually
// ~/.local/share. Only the path is worked out here, and no folder is created.
QString defaultDatabasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return base + QStringLiteral("/nbpdecom/nbpdecom.sqlite");
}

// Expects the program's name as the first argument, which commandIndex() and Qt's parser both
// skip. The administration command is cut off first, because its own options are unknown to this
// parser and would be refused.
CommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env)
{
    QStringList serverPart = arguments;
    QStringList admin;
    // "nbpdecom-server --config f user add" gives 3: the first three words stay with the server
    // and "user add" becomes the command.
    if (const int at = commandIndex(arguments); at > 0) {
        serverPart = arguments.mid(0, at);
        admin = arguments.mid(at);
        // A "--" left at the end would make the parser read the --database or --config appended
        // next as plain words.
        if (serverPart.endsWith(QStringLiteral("--")))
            serverPart.removeLast();
        takeDatabaseOptions(admin, serverPart);
    }

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Servidor de aplicaciones NBpDecom\n\n"
                       "Every option is also a key of the configuration file and a variable "
                       "NBPDECOM_<OPTION> (upper case, '-' as '_'); a flag beats the "
                       "environment, which beats the file.\n"
                       "Administration: nbpdecom-server [--database URL | --config FILE] "
                       "company|user|grant ... (nbpdecom-server user --help)"));
    p.addHelpOption();
    p.addOption({QStringLiteral("version"), QStringLiteral("Version, commit and build type")});
    p.addOption({QStringLiteral("config"),
                 QStringLiteral("Configuration file (NBPDECOM_CONFIG): key = value lines"),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("check-config"),
                 QStringLiteral("Check the settings, print them and exit")});
    for (const SettingSpec& s : serverSettings()) {
        if (s.valueName.isEmpty())
            p.addOption({s.name, s.help});
        else
            p.addOption({s.name, s.help, s.valueName});
    }
    // parse() reports a failure to the caller, whereas Qt's process() would print a message and
    // end the program itself.
    if (!p.parse(serverPart))
        throw UsageError(p.errorText() + QLatin1Char('\n') + p.helpText());

    CommandLine c;
    c.usage = p.helpText();
    // Help and version return before the environment or the file is read, so a faulty setting
    // there does not block them. In "user --help" the option is part of admin and does not count
    // here.
    if (p.isSet(QStringLiteral("help")) && admin.isEmpty()) {
        c.help = true;
        return c;
    }
    if (p.isSet(QStringLiteral("version"))) {
        c.version = true;
        return c;
    }
    if (!p.positionalArguments().isEmpty())
        throw UsageError(QStringLiteral("Argumento no esperado: ") +
                         p.positionalArguments().first() + QLatin1Char('\n') + p.helpText());
    c.checkConfig = p.isSet(QStringLiteral("check-config"));
    c.admin = admin;
    // Any stray word ends up as the first of admin, so this is also where a mistyped command is
    // reported.
    if (!admin.isEmpty() && !kAdminCommands.contains(admin.first()))
        throw UsageError(QStringLiteral("Orden desconocida: %1 (company, user o grant)")
                             .arg(admin.first()));
    for (const SettingSpec& s : serverSettings())
        if (p.isSet(s.name)) {
            // An administration command takes no setting from the table but the database. --config
            // passes because it is not in the table.
            if (!admin.isEmpty() && s.name != QLatin1String("database"))
                throw UsageError(QStringLiteral("--%1 no se usa con la orden %2")
                                     .arg(s.name, admin.first()));
            // Only flags really given are stored, so that the environment and the file show
            // through for the others. A switch is stored as the text "true", which flag() reads
            // like a value from any other source.
            c.flags[s.name] = SettingValue{s.valueName.isEmpty() ? QStringLiteral("true")
                                                                 : p.value(s.name),
                                           SettingSource::CommandLine,
                                           QStringLiteral("--") + s.name};
        }
    c.environment = readEnvironment(env, serverSettings());
    // An unset variable gives an empty name, and resolve() then reads no file.
    c.configFile = p.isSet(QStringLiteral("config")) ? p.value(QStringLiteral("config"))
                                                     : env.value(QStringLiteral("NBPDECOM_CONFIG"));
    resolve(c);
    return c;
}

// Copies the sources and not the results, and leaves current untouched, so a caller still has its
// old settings if the file is now faulty. The result holds the new value of every setting,
// reloadable or not; isReloadable() tells them apart.
CommandLine reloadSettings(const CommandLine& current)
{
    CommandLine c;
    c.usage = current.usage;
    c.configFile = current.configFile;
    c.flags = current.flags;
    c.environment = current.environment;
    resolve(c);
    return c;
}

// Lists the settings in the form of a configuration file, with the origin of each as a trailing
// comment, as in "port = 80    # --port".
QString describeSettings(const CommandLine& c)
{
    QString out;
    if (!c.configFile.isEmpty())
        out += QStringLiteral("# configuration file: %1\n").arg(c.configFile);
    for (const SettingSpec& s : serverSettings()) {
        const auto it = c.effective.find(s.name);
        QString value;
        if (s.name == QLatin1String("database"))
            value = c.database.display(); // never the password
        else if (it != c.effective.end())
            value = it->second.value;
        const QString where = it == c.effective.end() ? QStringLiteral("default")
                                                      : it->second.origin;
        // A setting left at its default becomes a comment line without a value; the database is
        // written out even then. Passing all the texts to one arg() call keeps a "%1" inside a
        // value from being replaced in turn.
        if (it == c.effective.end() && s.name != QLatin1String("database"))
            out += QStringLiteral("# %1 (default)\n").arg(s.name);
        else
            out += QStringLiteral("%1 = %2    # %3%4\n")
                       .arg(s.name, value, where,
                            s.reloadable ? QStringLiteral(", reloaded on SIGHUP") : QString());
    }
    return out;
}

} // namespace appserver
