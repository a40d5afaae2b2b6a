/*
 * Keeps one database connection for its owner: settings are collected first, and the backend is
 * built from them on first use. The driver id determines the kind, which selects the backend, the
 * conditional SQL blocks kept and whether recording is allowed. Statements run through a
 * PreparedStatement made on this object, while transaction calls go to the backend directly.
 * transactionDepth_ links those calls: depth 1 is a real transaction and deeper levels are
 * savepoints. Changing the driver id or the recording mode closes the connection, so the next use
 * opens one that matches.
 */
#include "host/data/sdatabase.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include "host/data/sqlbackend.h"
#include "host/data/sqltext.h"
#include "rtl/errors.h"
#include "rtl/inifile.h"

namespace {
// Shared by the whole process and read only when a driver id changes, so setting it leaves
// existing connections as they are.
bool gRecordingByDefault = false;
// These serve both as INI keys and, after the prefix, as environment names. The driver id is
// absent because it must go through setDriverID.
const QStringList kParamNames = {"SERVER", "DATABASE",    "USER_NAME",   "PASSWORD",
                                 "PORT",   "ODBC_DRIVER", "ODBC_OPTIONS"};
} // namespace

SDatabase::SDatabase(QObject* owner) : QObject(owner) {}

SDatabase::~SDatabase()
{
    // The backend was built with a reference to this object, so it goes first, while scripts_ and
    // failures_ still exist; member order alone would destroy those before it.
    backend_.reset();
}

void SDatabase::setDriverID(const QString& id)
{
    // The comparison is exact: going from "SQLite" to "sqlite" keeps the kind but still closes the
    // connection.
    if (id == driverID_)
        return;
    close();
    driverID_ = id;
    // A change of driver discards an earlier setRecording choice and falls back to the process
    // default.
    recording_ = gRecordingByDefault && (kind() == Kind::MSSQL || kind() == Kind::ORA);
}

SDatabase::Kind SDatabase::kindOf(const QString& id)
{
    const QString u = id.trimmed().toUpper();
    if (u == QLatin1String("SQLITE"))
        return Kind::SQLite;
    if (u == QLatin1String("PG") || u == QLatin1String("POSTGRESQL"))
        return Kind::PG;
    if (u == QLatin1String("MSSQL"))
        return Kind::MSSQL;
    if (u == QLatin1String("ORA"))
        return Kind::ORA;
    if (u == QLatin1String("ODBC"))
        return Kind::ODBC;
    return Kind::Other;
}

SDatabase::Kind SDatabase::kind() const
{
    return kindOf(driverID_);
}

QString SDatabase::kindName(Kind kind)
{
    switch (kind) {
    case Kind::SQLite:
        return QStringLiteral("SQLite");
    case Kind::PG:
        return QStringLiteral("PG");
    case Kind::MSSQL:
        return QStringLiteral("MSSQL");
    case Kind::ORA:
        return QStringLiteral("ORA");
    case Kind::ODBC:
        return QStringLiteral("ODBC");
    default:
        return {};
    }
}

// ---- parameters ----

QString SDatabase::param(const QString& name) const
{
    // A name that was not set gives an empty string, so callers cannot tell it from one set to
    // empty.
    return params_.value(name.toUpper());
}

void SDatabase::setParam(const QString& name, const QString& value)
{
    params_.insert(name.toUpper(), value);
}

void SDatabase::setConnectionParams(const QMap<QString, QString>& params)
{
    params_.clear();
    // Keys that differ only in case collapse into one. With "SERVER" and "Server", the latter
    // sorts later in the map and its value wins.
    for (auto it = params.begin(); it != params.end(); ++it)
        setParam(it.key(), it.value());
}

int SDatabase::loadParamsFromFile(const QString& path, const QString& section)
{
    if (!QFileInfo::exists(path))
        throw rtl::EInOutError(QStringLiteral("No existe el archivo de configuración: %1")
                                   .arg(path));
    rtl::IniFile ini(path);
    int n = 0;
    for (const QString& key : kParamNames) {
        if (!ini.valueExists(section, key))
            continue;
        // Only keys present in the section are written, so parameters set earlier survive a
        // partial file.
        setParam(key, ini.readString(section, key, QString()));
        ++n;
    }
    if (ini.valueExists(section, QStringLiteral("DriverID"))) {
        // Goes through setDriverID, so a different id also closes an open connection. The
        // parameters stored above are kept for the next open.
        setDriverID(ini.readString(section, QStringLiteral("DriverID"), driverID_));
        ++n;
    }
    return n;
}

int SDatabase::loadParamsFromEnvironment(const QString& prefix)
{
    const auto env = QProcessEnvironment::systemEnvironment();
    int n = 0;
    for (const QString& key : kParamNames) {
        if (!env.contains(prefix + key))
            continue;
        setParam(key, env.value(prefix + key));
        ++n;
    }
    if (env.contains(prefix + QStringLiteral("DRIVERID"))) {
        setDriverID(env.value(prefix + QStringLiteral("DRIVERID")));
        ++n;
    }
    return n;
}

// ---- connection ----

void SDatabase::checkKind() const
{
    if (kind() == Kind::Other)
        throw rtl::EDatabaseError(QStringLiteral("Controlador de base de datos desconocido: %1")
                                      .arg(driverID_));
}

hostfw::SqlBackend& SDatabase::backend()
{
    if (!connected())
        open();
    return *backend_;
}

void SDatabase::open()
{
    // An open connection is left alone, and AfterConnect does not run again.
    if (connected())
        return;
    checkKind();
    std::unique_ptr<hostfw::SqlBackend> b = recording_ ? hostfw::makeRecordingBackend(*this)
                                                       : hostfw::makeQtBackend(*this);
    // Opened while still a local: if this throws, backend_ has not been replaced and the new
    // backend is destroyed here.
    b->open();
    backend_ = std::move(b);
    transactionDepth_ = 0;
    // backend_ is already in place, so the handler can run statements on this object without
    // opening it again. If it throws, the connection is closed rather than left half set up.
    if (afterConnect_) {
        try {
            afterConnect_(*this);
        } catch (...) {
            close();
            throw;
        }
    }
}

void SDatabase::close()
{
    if (!backend_)
        return;
    // One rollback of the real transaction covers the savepoints inside it, whatever the depth. A
    // refusal is swallowed so that closing still goes on.
    if (transactionDepth_ > 0 && backend_->isOpen()) {
        try {
            backend_->rollback();
        } catch (const rtl::Exception&) {
        }
    }
    transactionDepth_ = 0;
    backend_->close();
    backend_.reset();
}

bool SDatabase::connected() const
{
    return backend_ && backend_->isOpen();
}

QSqlDatabase SDatabase::qtDatabase() const
{
    if (!backend_)
        return {};
    return hostfw::qtDatabaseOf(*backend_);
}

QString SDatabase::expandConditionals(const QString& text) const
{
    return hostfw::expandConditionalBlocks(text, kindName(kind()));
}

// ---- execution ----

int SDatabase::execSQL(const QString& text)
{
    return execSQL(text, TParams());
}

int SDatabase::execSQL(const QString& text, const TParams& params)
{
    hostfw::PreparedStatement st(*this, text, false);
    st.bind(params);
    // A statement gets its own transaction only when none is open; inside one, its outcome is left
    // to the caller's commit or rollback.
    const bool wrap = sTransac_ && !inTransaction();
    if (wrap)
        startTransaction();
    try {
        st.exec();
    } catch (...) {
        if (wrap)
            rollback();
        throw;
    }
    if (wrap)
        commit();
    return st.rowsAffected();
}

hostfw::DataPacket SDatabase::select(const QString& text, const TParams& params)
{
    hostfw::PreparedStatement st(*this, text, false);
    st.bind(params);
    st.exec();
    hostfw::DataPacket out;
    if (st.hasResult())
        st.fetch(out);
    return out;
}

// ---- transactions ----

void SDatabase::startTransaction()
{
    // Fetched before the depth is read, since opening the connection resets the depth to 0.
    auto& b = backend();
    if (transactionDepth_ == 0)
        b.begin();
    else
        b.savepoint(QStringLiteral("cbp_sp%1").arg(transactionDepth_));
    // Raised only after the backend succeeded. Three nested calls give a transaction, then
    // cbp_sp1, then cbp_sp2, leaving the depth at 3.
    ++transactionDepth_;
}

void SDatabase::commit()
{
    if (transactionDepth_ <= 0)
        throw rtl::EDatabaseError(QStringLiteral("No hay una transacción activa"));
    auto& b = backend();
    if (transactionDepth_ == 1) {
        try {
            b.commit();
        } catch (const rtl::Exception&) {
            // A refused commit (deferred constraint, busy file) ends the transaction here as
            // on PostgreSQL; left open, every later statement would join it and be lost.
            try {
                b.rollback();
            } catch (const rtl::Exception&) {
            }
            // The rollback's own failure was swallowed above, so the caller receives the commit's
            // error, with no transaction counted as open.
            transactionDepth_ = 0;
            throw;
        }
    } else
        b.releaseSavepoint(QStringLiteral("cbp_sp%1").arg(transactionDepth_ - 1));
    --transactionDepth_;
}

void SDatabase::rollback()
{
    if (transactionDepth_ <= 0)
        throw rtl::EDatabaseError(QStringLiteral("No hay una transacción activa"));
    auto& b = backend();
    // Lowered first, so the level counts as ended even if the backend refuses. From depth 3 this
    // leaves 2, the number in that level's savepoint name.
    --transactionDepth_;
    if (transactionDepth_ == 0) {
        b.rollback();
    } else {
        const QString sp = QStringLiteral("cbp_sp%1").arg(transactionDepth_);
        b.rollbackToSavepoint(sp);
        // Rolling back to a savepoint leaves it defined, so it is released as well before the next
        // nested start uses the name again.
        b.releaseSavepoint(sp);
    }
}

// ---- recording ----

void SDatabase::setRecording(bool on)
{
    if (on && kind() != Kind::MSSQL && kind() != Kind::ORA)
        throw rtl::EDatabaseError(
            QStringLiteral("Solo SQL Server y Oracle pueden usar la conexión de registro (%1)")
                .arg(driverID_));
    // The backend type is chosen in open(), so a changed mode has to drop the current connection.
    if (on != recording_)
        close();
    recording_ = on;
}

void SDatabase::setRecordingByDefault(bool on)
{
    gRecordingByDefault = on;
}

void SDatabase::scriptResult(const QString& match, const hostfw::DataPacket& rows)
{
    scripts_.emplace_back(match, rows);
}

void SDatabase::clearScripts()
{
    scripts_.clear();
    failures_.clear();
}

void SDatabase::scriptFailure(const QString& match, const QString& message)
{
    failures_.emplace_back(match, message);
}
