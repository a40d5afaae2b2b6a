/*
 * Supplies a dataset with rows either from a packet held in memory or from a remote provider.
 * createDataSet() and setData() park a packet in localData_, raise hasLocalData_ and call open();
 * the doOpen hooks then hand over that packet or, when there is none, ask the provider with the
 * command text and parameters. The XML calls are built on setData() and data().
 */
#include "host/data/sclientdataset.h"

#include <QFile>

#include "host/data/datapacketxml.h"
#include "host/data/sqltext.h"
#include "rtl/errors.h"

SClientDataSet::SClientDataSet(QObject* owner) : TDataSet(owner) {}

SClientDataSet::~SClientDataSet() = default;

void SClientDataSet::setCommandText(const QString& text)
{
    sql_ = hostfw::splitStatementLines(text);
}

void SClientDataSet::addFieldDef(const QString& name, TFieldType type, int size, bool required)
{
    TFieldDef def;
    def.name = name;
    def.dataType = type;
    def.size = size;
    def.required = required;
    fieldDefs_.push_back(def);
}

// Gives fields without rows. Explicit field defs win; only when there are none are the existing
// fields used, leaving out the calculated ones.
hostfw::DataPacket SClientDataSet::definitionPacket() const
{
    hostfw::DataPacket p;
    if (!fieldDefs_.empty()) {
        for (const TFieldDef& d : fieldDefs_)
            p.fields.push_back({d.name, d.dataType, d.size, d.required, d.readOnly});
        return p;
    }
    // An auto-increment field is read-only by its type, so that flag is not written as a read-only
    // setting of its own.
    for (const TField* f : fields())
        if (!f->isCalculated())
            p.fields.push_back({f->fieldName(), f->dataType(), f->size(), f->required(),
                                f->readOnly() && !f->autoIncrement()});
    return p;
}

void SClientDataSet::createDataSet()
{
    close();
    hostfw::DataPacket p = definitionPacket();
    // The dataset is closed by now and stays closed when there is nothing to define it with.
    if (p.fields.empty())
        throw rtl::EDatabaseError(QStringLiteral("Missing data provider or data packet"));
    localData_ = std::move(p);
    hasLocalData_ = true;
    open();
}

void SClientDataSet::emptyDataSet()
{
    checkActive();
    clearBuffer();
}

void SClientDataSet::doOpen(hostfw::DataPacket& packet)
{
    if (hasLocalData_) {
        // The local packet serves one open: it is moved out and the flag dropped, so a later open
        // without new local data goes to the provider.
        packet = std::move(localData_);
        localData_ = hostfw::DataPacket();
        hasLocalData_ = false;
        return;
    }
    if (!remoteServer_ || providerName_.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("Missing data provider or data packet"));
    packet = remoteServer_->fetch(providerName_, commandText(), params_);
}

// A remote open fills the buffer as the provider's reply is read.
bool SClientDataSet::doOpenInto(hostfw::PacketSink& sink)
{
    // False means nothing was written to the sink; local rows are handed over by doOpen().
    if (hasLocalData_)
        return false;
    if (!remoteServer_ || providerName_.isEmpty())
        throw rtl::EDatabaseError(QStringLiteral("Missing data provider or data packet"));
    remoteServer_->fetchInto(providerName_, commandText(), params_, sink);
    return true;
}

void SClientDataSet::setData(const hostfw::DataPacket& packet)
{
    // Copies explicitly, so the caller's packet stays intact while the copy is moved in.
    setData(hostfw::DataPacket(packet));
}

void SClientDataSet::setData(hostfw::DataPacket&& packet)
{
    close();
    localData_ = std::move(packet);
    hasLocalData_ = true;
    try {
        open();
    } catch (...) {
        // If open() fails before doOpen() has taken the packet, the flag would still be set and
        // the next open would use the rejected packet.
        hasLocalData_ = false;
        localData_ = hostfw::DataPacket();
        throw;
    }
}

hostfw::DataPacket SClientDataSet::data() const
{
    // A closed dataset still gives its structure, with no rows.
    return active() ? toDataPacket() : definitionPacket();
}

void SClientDataSet::setXmlData(const QString& xml)
{
    // Parsed whole before anything changes, so a bad packet keeps the rows.
    setData(hostfw::readXmlDataPacket(xml));
}

void SClientDataSet::loadFromFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw rtl::EInOutError(QStringLiteral("No se puede abrir el archivo %1: %2")
                                   .arg(path, f.errorString()));
    // The argument is parsed before setData() closes anything, so a file that does not parse
    // leaves the current rows in place.
    setData(hostfw::readXmlDataPacketBytes(f.readAll()));
}

QString SClientDataSet::xmlData() const
{
    return hostfw::writeXmlDataPacket(data());
}
