/*
 * Keeps the settings of an application server connection and runs calls and provider fetches
 * through one protocol client. The settings can change only while no client is held; open() turns
 * them into an endpoint, connects and stores the client. call(), fetch() and fetchInto() go
 * through open() first, so they connect on demand and raise what it raises. close() drops the
 * client, after which the settings can be changed again.
 */
#include "host/remote/sdcomconnection.h"

#include "host/data/coretypes.h"
#include "protocol/client.h"
#include "protocol/messages.h"
#include "rtl/errors.h"

namespace hostfw {

SDCOMConnection::SDCOMConnection(QObject* parent) : QObject(parent) {}

SDCOMConnection::~SDCOMConnection()
{
    // An exception leaving a destructor would end the process, so a failed close is dropped here.
    try {
        close();
    } catch (...) {
    }
}

void SDCOMConnection::requireClosed(const char* what) const
{
    // Changing where to connect while connected would leave the old instance in use.
    if (client_)
        throw rtl::EOleError(QStringLiteral("No se puede cambiar %1 con la conexión abierta")
                                 .arg(QLatin1String(what)));
}

void SDCOMConnection::setComputerName(const QString& name)
{
    requireClosed("el servidor");
    computerName_ = name;
}

void SDCOMConnection::setServerGUID(const QString& guid)
{
    requireClosed("la clase");
    serverGUID_ = guid;
}

void SDCOMConnection::setServerName(const QString& name)
{
    requireClosed("la clase");
    serverName_ = name;
}

void SDCOMConnection::setSServerGUID(const QString& guid)
{
    requireClosed("la clase");
    sServerGUID_ = guid;
}

void SDCOMConnection::setSServerName(const QString& name)
{
    requireClosed("la clase");
    sServerName_ = name;
}

void SDCOMConnection::setSPublicKeyToken(const QString& token)
{
    requireClosed("la clase");
    sPublicKeyToken_ = token;
}

void SDCOMConnection::setPort(int port)
{
    requireClosed("el puerto");
    port_ = port;
}

void SDCOMConnection::setUseTls(bool on)
{
    requireClosed("TLS");
    useTls_ = on;
}

void SDCOMConnection::setCaFile(const QString& file)
{
    requireClosed("TLS");
    caFile_ = file;
}

bool SDCOMConnection::connected() const
{
    return client_ && client_->connected();
}

void SDCOMConnection::setConnected(bool on)
{
    if (on)
        open();
    else
        close();
}

void SDCOMConnection::open()
{
    if (connected())
        return;
    // One own value is enough to select the own pair, and the pairs are never mixed: with just
    // sServerName_ set, classId is empty even if serverGUID_ has a value.
    const bool own = !sServerGUID_.isEmpty() || !sServerName_.isEmpty();
    const QString classId = own ? sServerGUID_ : serverGUID_;
    const QString progId = own ? sServerName_ : serverName_;
    if (classId.isEmpty() && progId.isEmpty())
        throw rtl::EOleError(QStringLiteral("Falta la clase del servidor de aplicaciones"));

    protocol::Endpoint e = protocol::Endpoint::parse(computerName_,
                                                     port_ > 0 ? port_ : protocol::defaultPort());
    // These can only switch TLS on; when neither is set, the endpoint keeps what parse() gave it.
    if (useTls_ || qEnvironmentVariableIntValue("CBP_APPSERVER_TLS") == 1)
        e.tls = true;
    const QString ca = caFile_.isEmpty() ? qEnvironmentVariable("CBP_APPSERVER_CA") : caFile_;
    e.caFile = protocol::utf8(ca);
    // A reply (a whole disbursement run) is awaited as long as it takes unless a limit is set.
    bool limited = false;
    // limited is false when the variable is unset or not a number, and a negative value is ignored
    // too; the endpoint then keeps its own read timeout.
    const int replySeconds = qEnvironmentVariableIntValue("CBP_APPSERVER_REPLY_TIMEOUT", &limited);
    if (limited && replySeconds >= 0)
        e.readTimeoutSec = replySeconds;
    // Connected through a local first: if connect() throws, client_ is left untouched and
    // afterConnect is not emitted.
    auto client = std::make_unique<protocol::Client>(e);
    client->connect(classId, progId);
    client_ = std::move(client);
    Q_EMIT afterConnect();
}

void SDCOMConnection::close()
{
    if (!client_)
        return;
    // Taken out of client_ before closing, so the object already counts as closed if close()
    // throws or a slot of afterDisconnect looks at connected().
    auto client = std::move(client_);
    client->close();
    Q_EMIT afterDisconnect();
}

rtl::Variant SDCOMConnection::call(const QString& method, const QList<rtl::Variant*>& args)
{
    open();
    rtl::VariantList values;
    values.reserve(size_t(args.size()));
    // The values are sent by position, so a null pointer still takes its place, as an empty
    // variant.
    for (const rtl::Variant* a : args)
        values.push_back(a ? *a : rtl::Variant());
    rtl::Variant result = client_->call(method, values);
    // Reached only when the call succeeded; if it throws, the caller's variants keep their old
    // values. values must still hold at least as many entries as args.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (args[i])
            *args[i] = std::move(values[size_t(i)]);
    return result;
}

DataPacket SDCOMConnection::fetch(const QString& providerName, const QString& commandText,
                                  const TParams& params)
{
    open();
    protocol::NamedValues values;
    values.reserve(size_t(params.count()));
    for (int i = 0; i < params.count(); ++i)
        values.emplace_back(params[i].name(), params[i].value());
    return client_->provider(providerName, commandText, values);
}

void SDCOMConnection::fetchInto(const QString& providerName, const QString& commandText,
                                const TParams& params, PacketSink& sink)
{
    open();
    // Same request as fetch(), but the rows go to the caller's sink instead of coming back as one
    // packet.
    protocol::NamedValues values;
    values.reserve(size_t(params.count()));
    for (int i = 0; i < params.count(); ++i)
        values.emplace_back(params[i].name(), params[i].value());
    client_->provider(providerName, commandText, values, sink);
}

} // namespace hostfw
