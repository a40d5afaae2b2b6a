#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "host/data/coretypes.h"
#include "host/data/dataset.h"
#include "rtl/export.h"

// A client dataset. In-memory: define fieldDefs, then createDataSet (or load an XML data
// packet) and work on the rows. Remote: with a RemoteServer and a ProviderName, open() fetches
// the provider's rows for the command text with the parameters (bound there by name).
class CBP_EXPORT SClientDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit SClientDataSet(QObject* owner = nullptr);
    ~SClientDataSet() override;

    // ---- Remote mode ----
    QString providerName() const { return providerName_; }
    void setProviderName(const QString& name) { providerName_ = name; }
    hostfw::IProviderSource* remoteServer() const { return remoteServer_; }
    void setRemoteServer(hostfw::IProviderSource* server) { remoteServer_ = server; }
    // The statement: command text and the same text as lines (joined with "\n").
    QString commandText() const { return sql_.join(QLatin1Char('\n')); }
    void setCommandText(const QString& text);
    QStringList& sql() { return sql_; }
    const QStringList& sql() const { return sql_; }
    void setSql(const QStringList& lines) { sql_ = lines; }

    // Host settings.
    int company() const { return company_; }
    void setCompany(int company) { company_ = company; }
    bool sAuditFields() const { return sAuditFields_; }
    void setSAuditFields(bool on) { sAuditFields_ = on; }

    // ---- In-memory mode ----
    std::vector<TFieldDef>& fieldDefs() { return fieldDefs_; }
    const std::vector<TFieldDef>& fieldDefs() const { return fieldDefs_; }
    void addFieldDef(const QString& name, TFieldType type, int size = 0, bool required = false);
    // Opens an empty dataset with the field defs (or the persistent fields when there are none).
    void createDataSet();
    // Drops every row of the open dataset.
    void emptyDataSet();

    // ---- Data packets ----
    // Replaces the contents by the packet and opens the dataset. A malformed XML packet raises
    // EDatabaseError and leaves the dataset as it was.
    void setXmlData(const QString& xml);
    void loadFromXml(const QString& xml) { setXmlData(xml); }
    void loadFromFile(const QString& path); // XML packet file; EInOutError when unreadable
    QString xmlData() const; // the open rows; an empty packet of the field defs when closed
    void setData(const hostfw::DataPacket& packet);
    void setData(hostfw::DataPacket&& packet); // same, without copying the rows
    hostfw::DataPacket data() const;

protected:
    void doOpen(hostfw::DataPacket& packet) override;
    bool doOpenInto(hostfw::PacketSink& sink) override;

private:
    hostfw::DataPacket definitionPacket() const;

    QString providerName_;
    hostfw::IProviderSource* remoteServer_ = nullptr;
    QStringList sql_;
    int company_ = 0;
    bool sAuditFields_ = false;
    std::vector<TFieldDef> fieldDefs_;
    bool hasLocalData_ = false;
    hostfw::DataPacket localData_; // rows to open with in memory mode
};
