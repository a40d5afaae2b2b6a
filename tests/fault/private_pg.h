/*
 * Runs a throwaway PostgreSQL cluster by sourcing a shell script in a new bash for each command.
 * The constructor learns the cluster's directory and port from the script's output, and later
 * commands pass that directory back to reach the same cluster. Callers check running() before the
 * rest, since a failed start leaves the port at 0 instead of throwing.
 */
#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// A PostgreSQL cluster of the test's own (scripts/pg-cluster.sh), so that stopping it leaves the
// shared cluster of the other tests alone. Removed when the object goes.
class PrivatePgCluster {
public:
    PrivatePgCluster()
    {
        // The start command's own output is discarded and echo runs only on success, so "/tmp/pg
        // 5433" gives two parts, while a failure gives one empty part and leaves both fields
        // unset.
        const QString out = script(
            QStringLiteral("pg_cluster_start >/dev/null && echo \"$PG_CLUSTER_DIR $CBP_PG_PORT\""));
        const QStringList parts = out.trimmed().split(u' ');
        if (parts.size() == 2) {
            dir_ = parts[0];
            port_ = parts[1].toInt();
        }
    }
    ~PrivatePgCluster()
    {
        if (!dir_.isEmpty())
            inCluster(QStringLiteral("pg_cluster_stop"));
    }
    // A copy would stop the same cluster a second time from its destructor.
    PrivatePgCluster(const PrivatePgCluster&) = delete;
    PrivatePgCluster& operator=(const PrivatePgCluster&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // Stopped at once: every client loses its connection.
    void halt() { inCluster(QStringLiteral("pg_cluster_halt")); }
    // The port is kept from the start, so URLs handed out earlier still carry the same one.
    void resume() { inCluster(QStringLiteral("pg_cluster_resume")); }

    // A new database on the cluster; its URL for the server.
    QString createDatabase(const QString& name) const
    {
        {
            // The inner block destroys this handle before removeDatabase, which Qt requires to be
            // called with no handle to the connection left.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"),
                                                        QStringLiteral("private-pg"));
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(port_);
            db.setUserName(QStringLiteral("postgres"));
            db.setDatabaseName(QStringLiteral("postgres"));
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("CREATE DATABASE ") + name);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("private-pg"));
        return QStringLiteral("postgres://postgres@127.0.0.1:%1/%2").arg(port_).arg(name);
    }

private:
    static QString script(const QString& body)
    {
        QProcess p;
        p.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("source '" CBP_SOURCE_DIR "/scripts/pg-cluster.sh' && ") + body});
        // Blocks for up to 60 seconds; the output is read only afterwards.
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    void inCluster(const QString& command) const
    {
        // No shell variable survives from one bash to the next, so the directory is set again each
        // time.
        script(QStringLiteral("PG_CLUSTER_DIR='%1' && %2").arg(dir_, command));
    }

    QString dir_;
    int port_ = 0;
};
