#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QSqlDatabase>
#include <QString>

#include "appserver/core/session.h"
#include "datacore/datapacket.h"
#include "rtl/variant.h"

namespace protocol {
class JsonWriter;
class PacketRows;
} // namespace protocol

namespace appserver {

class CallSeries;

using DataPacket = ::datacore::DataPacket;

// A provider parameter as the client dataset sent it (name without the colon).
struct ProviderParam {
    QString name;
    rtl::Variant value;
};

class ProviderParams {
public:
    ProviderParams() = default;
    explicit ProviderParams(std::vector<ProviderParam> items) : items_(std::move(items)) {}
    const std::vector<ProviderParam>& items() const { return items_; }
    // Case-insensitive; nullptr when absent.
    const rtl::Variant* find(const QString& name) const;
    // Raises rtl::Exception "Falta el parámetro X" when absent.
    const rtl::Variant& value(const QString& name) const;

private:
    std::vector<ProviderParam> items_;
};

// A late-bound method. args are the caller's arguments by reference: whatever the handler
// leaves in them travels back to the client. The returned Variant is the call's result.
// Application failures are the method's own status and text; an exception escaping the
// handler becomes a dispatch error on the client (rtl::EOleError with its message).
using MethodHandler = std::function<rtl::Variant(Session& session, rtl::VariantList& args)>;

// A provider: rows for a client dataset's command text and parameters.
using ProviderHandler = std::function<DataPacket(Session& session, const QString& commandText,
                                                 const ProviderParams& params)>;

// A provider that writes its packet's JSON (protocol::writePacket's form) itself, row by row
// from the database cursor, so that no packet of the whole result is built first.
using ProviderWriter = std::function<void(Session& session, const QString& commandText,
                                          const ProviderParams& params, protocol::JsonWriter& w)>;

// A provider that writes its rows one by one through a row writer: into the reply's packet, or
// as the lines of a streamed reply when the client takes one (docs/protocol.md).
using ProviderRowWriter =
    std::function<void(Session& session, const QString& commandText, const ProviderParams& params,
                       protocol::PacketRows& rows)>;

// Fills an empty database (after the schema and the base rows) with demo data, when the server
// is started with --demo. kind is "SQLite" or "PG".
using SeedHook = std::function<void(QSqlDatabase& db, const QString& kind)>;

// Work the server does on its own while it serves (ending runs whose lease lapsed): run at the
// start and then about once a second on a thread of its own, with that thread's connection.
using MaintenanceTask = std::function<void(QSqlDatabase& db)>;
// Runs on the stopping thread when a drain's deadline passes with calls still under way, just
// before the process ends; it may wait a moment for the work it stops.
using DrainDeadlineHook = std::function<void()>;

enum class Access {
    SignedIn,    // the default: refused before ProgramLogin succeeded
    BeforeSignIn // core only (ProgramLogin, Set_Appserver)
};

struct MethodEntry {
    QString name;
    MethodHandler handler;
    Access access = Access::SignedIn;
    CallSeries* series = nullptr; // its calls in the metrics
};

// The bytes the last reply of a provider took: the next one reserves about that much at once
// instead of growing its text a score of times over (copying it and touching fresh pages).
struct ReplySize {
    ReplySize() = default;
    ReplySize(const ReplySize& o) : bytes(o.bytes.load(std::memory_order_relaxed)) {}
    ReplySize& operator=(const ReplySize& o)
    {
        bytes.store(o.bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    mutable std::atomic<size_t> bytes{0};
};

struct ProviderEntry {
    QString name;
    ProviderHandler handler; // one of the two
    ProviderWriter writer;
    ProviderRowWriter rowWriter;
    ReplySize lastReply;
    CallSeries* series = nullptr; // its requests in the metrics
};

// Names are matched case-insensitively, as automation names are. Filled before the server
// starts listening and read-only afterwards (no locking).
class Registry {
public:
    void addMethod(const QString& name, MethodHandler handler, Access access = Access::SignedIn);
    void addProvider(const QString& name, ProviderHandler handler);
    void addStreamingProvider(const QString& name, ProviderWriter writer);
    void addRowProvider(const QString& name, ProviderRowWriter writer);
    void setSeed(SeedHook hook) { seed_ = std::move(hook); }
    void addMaintenance(MaintenanceTask task) { maintenance_.push_back(std::move(task)); }
    void addDrainDeadlineHook(DrainDeadlineHook hook) { drainHooks_.push_back(std::move(hook)); }

    const MethodEntry* method(const QString& name) const;
    // The same lookup by the name's UTF-8 bytes as a request carries them: an ASCII name is
    // found without a conversion to text (the call path's common case).
    const MethodEntry* method(std::string_view utf8) const;
    const ProviderEntry* provider(const QString& name) const;
    const SeedHook& seed() const { return seed_; }
    const std::vector<MaintenanceTask>& maintenance() const { return maintenance_; }
    const std::vector<DrainDeadlineHook>& drainDeadlineHooks() const { return drainHooks_; }

private:
    // Files one provider of any kind under its name, with its metrics series.
    void addProviderEntry(const QString& name, ProviderEntry entry);

    std::map<QString, MethodEntry> methods_; // key: upper-case name
    // The methods whose upper-case name is ASCII, by that name's bytes.
    std::unordered_map<std::string, const MethodEntry*> asciiMethods_;
    std::map<QString, ProviderEntry> providers_; // key: upper-case name
    SeedHook seed_;
    std::vector<MaintenanceTask> maintenance_;
    std::vector<DrainDeadlineHook> drainHooks_;
};

// Implemented by the business services (appserver/services/): registers every method,
// provider, the demo seed and their drain-deadline hooks. The server's main calls it once at start.
void registerServices(Registry& registry);

} // namespace appserver
