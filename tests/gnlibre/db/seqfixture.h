#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "backend.h"
#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "gnlibre/exename.h"
#include "host/data/coretypes.h"
#include "host/data/sdatabase.h"
#include "schema/schema.h"

// The library module with its own connection DBGnLibre on a real database (a SQLite file or a
// fresh PostgreSQL database) holding the schema; db_ is a second connection to the same
// database for setting up and checking rows.
class SeqDbTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        gnlibre::setConfigRoot(dir_.path());
        CBP_SKIP_WITHOUT_PG(GetParam());
        const TestDatabase d = freshDatabase(GetParam(), dir_, QStringLiteral("seq.db"),
                                             QStringLiteral("gnseq"));
        driver_ = d.driver;
        params_ = d.params;
        db_ = std::make_unique<SDatabase>();
        db_->setDriverID(driver_);
        db_->setConnectionParams(params_);
        db_->open();
        QSqlDatabase qt = db_->qtDatabase();
        schema::applySchema(qt, d.dialect);
        mod_ = std::make_unique<TDtmGnLibre>();
        mod_->DBGnLibre->setDriverID(driver_);
        mod_->DBGnLibre->setConnectionParams(params_);
    }

    void TearDown() override
    {
        mod_.reset();
        db_.reset();
        gnlibre::setConfigRoot(QString());
        gnlibre::setHostExeName(QString());
    }

    int scalar(const QString& sql)
    {
        const datacore::DataPacket p = db_->select(sql);
        return p.rows.empty() || p.rows[0][0].isEmptyOrNull() ? -1 : p.rows[0][0].toInt();
    }

    // A flag row of company `company` numbered `number`.
    void addFlagRow(int company, int number)
    {
        db_->execSQL(QStringLiteral(
                         "INSERT INTO GN_DLOGF (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_LOGP, "
                         "COD_USUA, COD_PROG, FEC_PROC, RMT_FLAG, TXT_FLAG) VALUES ('U', "
                         "'2024-03-05 00:00:00', 'A', %1, 1, 'U', 'P', '2024-03-05 00:00:00', "
                         "%2, 'x')")
                         .arg(company)
                         .arg(number));
    }

    // The helper process (tests/gnlibre/tools) set up to reach this database as DBGnLibre.
    std::unique_ptr<QProcess> helper(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CBP_NUBIRO_ROOT"), dir_.path());
        env.insert(QStringLiteral("CBP_DBGNLIBRE_DRIVERID"), driver_);
        for (auto it = params_.begin(); it != params_.end(); ++it)
            env.insert(QStringLiteral("CBP_DBGNLIBRE_") + it.key(), it.value());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(CBP_BINARY_DIR "/bin/gnseq_helper"), args);
        return p;
    }

    QTemporaryDir dir_;
    QString driver_;
    QMap<QString, QString> params_;
    std::unique_ptr<SDatabase> db_;
    std::unique_ptr<TDtmGnLibre> mod_;
};
