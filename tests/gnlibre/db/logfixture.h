/*
 * Gives each log test its own database and a module that writes to it, and reads the stored rows
 * back for checking. SetUp prepares the folder, connection and schema before it creates the
 * module. A test then begins a run with start(), logs through mod_, and compares the result using
 * rows() and text(). Module and checks share one connection, db_.
 */
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "backend.h"
#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "gnlibre/exename.h"
#include "host/data/coretypes.h"
#include "host/data/sdatabase.h"
#include "rtl/datetime.h"
#include "schema/schema.h"

// A library module logging to a real database: a SQLite file or a fresh PostgreSQL database,
// with the schema and two programs (NBPDECOM, TESTPROG) in GN_PROGR. The configuration root is
// a temporary folder.
class LogDbTest : public ::testing::TestWithParam<DbBackend> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        gnlibre::setConfigRoot(dir_.path());
        CBP_SKIP_WITHOUT_PG(GetParam());
        const TestDatabase d = freshDatabase(GetParam(), dir_, QStringLiteral("log.db"),
                                             QStringLiteral("gnlog"));
        db_ = std::make_unique<SDatabase>();
        db_->setDriverID(d.driver);
        db_->setConnectionParams(d.params);
        db_->open();
        QSqlDatabase qt = db_->qtDatabase();
        schema::applySchema(qt, d.dialect);
        db_->execSQL(QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES "
                                    "('NBPDECOM', 'Desembolsos'), ('TESTPROG', 'Pruebas')"));
        mod_ = std::make_unique<TDtmGnLibre>();
    }

    // googletest calls this even when SetUp was skipped, so both pointers may still be empty. The
    // module goes first because start() handed it a raw pointer to the connection. The two global
    // settings are cleared for the next test.
    void TearDown() override
    {
        mod_.reset();
        db_.reset();
        gnlibre::setConfigRoot(QString());
        gnlibre::setHostExeName(QString());
    }

    void start(const QString& prog = QStringLiteral("NBpDecom"), qint32 thread = 0,
               bool cached = false)
    {
        if (cached)
            mod_->InicLogCache(prog, 1, 77, db_.get(), QStringLiteral("ADMIN"), fecha(), QString(),
                               thread);
        else
            mod_->InicLog(prog, 1, 77, db_.get(), QStringLiteral("ADMIN"), fecha(), QString(),
                          thread);
    }

    // A fixed date, so that repeated start() calls with the same thread give the same run key.
    static TDateTime fecha() { return rtl::encodeDate(2024, 3, 5); }

    // The log rows in the order they were written.
    datacore::DataPacket rows()
    {
        return db_->select(
            QStringLiteral("SELECT TXT_ERRO, RMT_THRD, COD_PROG, COD_USUA, ACT_USUA, RMT_LOGP "
                           "FROM GN_DLOGE ORDER BY RMT_ERRO"));
    }
    QString text(const datacore::DataPacket& p, int row, const char* column = "TXT_ERRO")
    {
        return p.rows.at(row).at(p.fieldIndex(QString::fromLatin1(column))).toStringOrEmpty();
    }

    // Declared first and so destroyed last, after the connection to the SQLite file inside it.
    QTemporaryDir dir_;
    std::unique_ptr<SDatabase> db_;
    std::unique_ptr<TDtmGnLibre> mod_;
};
