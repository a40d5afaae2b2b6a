#pragma once

#include <initializer_list>
#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "host/data/coretypes.h"
#include "rtl/export.h"
#include "rtl/variant.h"

namespace protocol {
class Client;
}

namespace hostfw {

// The connection to the application server. The computer name is empty (this machine),
// "host", "host:port" or "https://host:port"; without a port the setting port(), else
// CBP_APPSERVER_PORT, else the server's fixed default. The server class is named by the own
// pair (sServerGUID/sServerName) when set, otherwise by the platform pair
// (serverGUID/serverName). TLS: "https://" in the name, setUseTls(), or CBP_APPSERVER_TLS=1;
// trusted certificates from setCaFile() or CBP_APPSERVER_CA (else the system's).
// Every failure raises rtl::EOleError carrying the server's or the transport's text.
class CBP_EXPORT SDCOMConnection : public QObject, public IProviderSource {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject* parent = nullptr);
    ~SDCOMConnection() override;

    QString computerName() const { return computerName_; }
    void setComputerName(const QString& name);
    QString serverGUID() const { return serverGUID_; }
    void setServerGUID(const QString& guid);
    QString serverName() const { return serverName_; }
    void setServerName(const QString& name);
    QString sServerGUID() const { return sServerGUID_; }
    void setSServerGUID(const QString& guid);
    QString sServerName() const { return sServerName_; }
    void setSServerName(const QString& name);
    QString sPublicKeyToken() const { return sPublicKeyToken_; }
    void setSPublicKeyToken(const QString& token);
    int port() const { return port_; }
    void setPort(int port); // 0: the default
    bool useTls() const { return useTls_; }
    void setUseTls(bool on);
    QString caFile() const { return caFile_; }
    void setCaFile(const QString& file);

    bool connected() const;
    void setConnected(bool on);
    void open();  // raises on failure; nothing when already connected
    void close(); // ends the server instance; nothing when not connected

    // A late-bound call on the server object (connects first when needed). Every argument
    // goes by reference: the variants pointed to hold what the server left in them.
    rtl::Variant call(const QString& method, const QList<rtl::Variant*>& args);
    rtl::Variant call(const QString& method, std::initializer_list<rtl::Variant*> args)
    {
        return call(method, QList<rtl::Variant*>(args));
    }

    // AppServer: the server object, called by method name.
    class AppServer {
    public:
        explicit AppServer(SDCOMConnection& c) : c_(c) {}
        template <typename... Args>
        rtl::Variant call(const QString& method, Args&... args)
        {
            return c_.call(method, QList<rtl::Variant*>{&args...});
        }
        rtl::Variant call(const QString& method, const QList<rtl::Variant*>& args)
        {
            return c_.call(method, args);
        }

    private:
        SDCOMConnection& c_;
    };
    AppServer appServer() { return AppServer(*this); }

    // IProviderSource: the rows of a provider of the server.
    DataPacket fetch(const QString& providerName, const QString& commandText,
                     const TParams& params) override;
    void fetchInto(const QString& providerName, const QString& commandText, const TParams& params,
                   PacketSink& sink) override;

Q_SIGNALS:
    void afterConnect();
    void afterDisconnect();

private:
    void requireClosed(const char* what) const;
    QString computerName_;
    QString serverGUID_;
    QString serverName_;
    QString sServerGUID_;
    QString sServerName_;
    QString sPublicKeyToken_;
    QString caFile_;
    int port_ = 0;
    bool useTls_ = false;
    std::unique_ptr<protocol::Client> client_;
};

} // namespace hostfw
