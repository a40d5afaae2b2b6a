// The disk full while the error log writes: the error text file raises EInOutError with the
// system's text and keeps whole lines only; the database log keeps its rows (cached ones stay
// pending); once there is room again both take new entries.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/textfile.h"
#include "schema/schema.h"

namespace {

TDateTime fecha()
{
    return rtl::encodeDate(2024, 3, 5);
}

// /dev/full takes no byte: every write fails with ENOSPC.
TEST(ErrorLogDiskFull, TheTextFileRaisesTheSystemsText)
{
    QTemporaryDir dir;
    gnlibre::setConfigRoot(dir.path());
    SDatabase db;
    db.setDriverID(QStringLiteral("SQLite"));
    db.setParam(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("log.db")));
    db.open();
    QSqlDatabase qt = db.qtDatabase();
    schema::applySchema(qt);
    db.execSQL(
        QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NBPDECOM', 'D')"));
    {
        TDtmGnLibre mod;
        mod.gTxArcErro.assign(QStringLiteral("/dev/full"));
        mod.gTxArcErro.append();
        mod.InicLog(QStringLiteral("NBpDecom"), 1, 77, &db, QStringLiteral("ADMIN"), fecha(),
                    QString(), 0);
        try {
            mod.GrabarTitulo(QStringLiteral("Título"));
            ADD_FAILURE() << "no error on a full device";
        } catch (const rtl::EInOutError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("I/O error 28: No space left on device (/dev/full)"));
        }
        // The database log is not hurt by it, and a file with room takes the next title.
        mod.GrabarLog(rtl::Variant(5), QStringLiteral("sigue"));
        EXPECT_EQ(db.select(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE")).rows.size(), 1u);
        mod.gTxArcErro.assign(dir.filePath(QStringLiteral("otro.txt")));
        mod.gTxArcErro.append();
        mod.GrabarTitulo(QStringLiteral("Título"));
        mod.gTxArcErro.close();
        QFile f(dir.filePath(QStringLiteral("otro.txt")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("Título \r\n"));
    }
    gnlibre::setConfigRoot(QString());
}

// A small tmpfs of the test's own (as root), nearly filled by a filler file that is removed to
// make room again.
class SmallDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (::mount("tmpfs", dir.path().toUtf8().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=2m") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs (needs root)";
        mounted = true;
        gnlibre::setConfigRoot(dir.path());
        db = std::make_unique<SDatabase>();
        db->setDriverID(QStringLiteral("SQLite"));
        db->setParam(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("log.db")));
        db->open();
        QSqlDatabase qt = db->qtDatabase();
        schema::applySchema(qt);
        db->execSQL(
            QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG) VALUES ('NBPDECOM', 'D')"));
        mod = std::make_unique<TDtmGnLibre>();
    }
    void TearDown() override
    {
        mod.reset();
        db.reset();
        gnlibre::setConfigRoot(QString());
        if (mounted)
            ::umount2(dir.path().toUtf8().constData(), MNT_DETACH);
    }

    // Fills the disk but `room` bytes.
    void fill(qint64 room)
    {
        struct statvfs s {};
        ASSERT_EQ(::statvfs(dir.path().toUtf8().constData(), &s), 0);
        const qint64 free = qint64(s.f_bavail) * qint64(s.f_bsize);
        QFile f(dir.filePath(QStringLiteral("relleno")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        const QByteArray chunk(4096, 'x');
        for (qint64 left = free - room; left > 0; left -= chunk.size())
            f.write(chunk.left(int(std::min<qint64>(left, chunk.size()))));
        f.close();
    }
    void makeRoom() { QFile::remove(dir.filePath(QStringLiteral("relleno"))); }

    QTemporaryDir dir;
    bool mounted = false;
    std::unique_ptr<SDatabase> db;
    std::unique_ptr<TDtmGnLibre> mod;
};

// Titles written until the disk is full: the file holds whole lines, each one written, and
// takes more once there is room.
TEST_F(SmallDisk, TheTextFileKeepsWholeLines)
{
    mod->InicLog(QStringLiteral("NBpDecom"), 1, 77, db.get(), QStringLiteral("ADMIN"), fecha(),
                 QString(), 0);
    ASSERT_TRUE(mod->gBoArchivoAbierto);
    fill(6000);
    // Lines of 1000 bytes: the last one that fits only in part must not stay in part.
    const QString line = QString(997, u'l');
    int written = 0;
    QString error;
    for (; written < 100; ++written) {
        try {
            mod->GrabarTitulo(line + QString::number(written % 10));
        } catch (const rtl::EInOutError& e) {
            error = e.message();
            break;
        }
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("I/O error 28: No space left on device (")))
        << error.toStdString();
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 100);
    const QString path = mod->gTxArcErro.fileName();
    const auto readLines = [&] {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    };
    QByteArray text = readLines();
    EXPECT_EQ(text.size(), qsizetype(written) * 1001) << "a half-written line";

    makeRoom();
    mod->GrabarTitulo(QStringLiteral("después"));
    text = readLines();
    EXPECT_TRUE(text.endsWith(QStringLiteral("después \r\n").toUtf8()));
    EXPECT_EQ(text.size(), qsizetype(written) * 1001 +
                               qsizetype(QStringLiteral("después \r\n").toUtf8().size()));
}

// The cached database log on the full disk: applying the rows fails with the database's text,
// the rows stay pending, and once there is room every row is saved once, in order.
TEST_F(SmallDisk, TheDatabaseLogLosesNothing)
{
    mod->InicLogCache(QStringLiteral("NBpDecom"), 1, 77, db.get(), QStringLiteral("ADMIN"), fecha(),
                      QString(), 0);
    fill(0);
    const QString big = QString(900, u'e');
    QString error;
    for (int i = 1; i <= 120; ++i) {
        try {
            mod->GrabarLog(rtl::Variant(i), big);
        } catch (const rtl::EDatabaseError& e) {
            error = e.message();
        }
    }
    try {
        mod->AplicarLogCache();
    } catch (const rtl::EDatabaseError& e) {
        error = e.message();
    }
    EXPECT_TRUE(error.endsWith(QStringLiteral("database or disk is full"))) << error.toStdString();
    const int pending = mod->QryInsGnDlogeCache->changeCount();
    EXPECT_GT(pending, 0) << "the full disk took every row";
    const auto saved =
        db->select(QStringLiteral("SELECT COUNT(*) AS N FROM GN_DLOGE")).rows.at(0).at(0).toInt();
    EXPECT_EQ(saved + pending, 120);

    makeRoom();
    mod->AplicarLogCache();
    EXPECT_EQ(mod->QryInsGnDlogeCache->changeCount(), 0);
    const auto p = db->select(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE ORDER BY RMT_ERRO"));
    ASSERT_EQ(p.rows.size(), 120u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(p.rows[size_t(i)][0].toStringOrEmpty(),
                  QStringLiteral("<b>%1:</b>  ").arg(i + 1) + big);
    EXPECT_EQ(
        db->select(QStringLiteral("PRAGMA integrity_check")).rows.at(0).at(0).toStringOrEmpty(),
        QStringLiteral("ok"));
}

// The direct database log on the full disk: the entry that does not fit raises with the
// prefix and the database's text and leaves the run's row as it was; once there is room the
// next entry joins the row.
TEST_F(SmallDisk, TheDirectLogRaisesAndKeepsItsRow)
{
    mod->InicLog(QStringLiteral("NBpDecom"), 1, 77, db.get(), QStringLiteral("ADMIN"), fecha(),
                 QString(), 0);
    mod->GrabarLog(rtl::Variant(1), QStringLiteral("primero"));
    fill(0);
    const QString big = QString(20000, u'e');
    QString error;
    int failed = 0;
    for (int i = 2; i <= 200 && error.isEmpty(); ++i) {
        try {
            mod->GrabarLog(rtl::Variant(i), big);
        } catch (const rtl::EDatabaseError& e) {
            error = e.message();
            failed = i;
        }
    }
    ASSERT_GT(failed, 0) << "the full disk took every entry";
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error GrabarLog: "))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("database or disk is full"))) << error.toStdString();
    const auto textOfRow = [&] {
        const auto p = db->select(QStringLiteral("SELECT TXT_ERRO FROM GN_DLOGE"));
        EXPECT_EQ(p.rows.size(), 1u);
        return p.rows.empty() ? QString() : p.rows[0][0].toStringOrEmpty();
    };
    const QString before = textOfRow();
    EXPECT_FALSE(before.contains(QStringLiteral("<b>%1:</b>").arg(failed)));
    EXPECT_TRUE(before.contains(QStringLiteral("<b>%1:</b>").arg(failed - 1)));

    makeRoom();
    mod->GrabarLog(rtl::Variant(999), QStringLiteral("después"));
    const QString after = textOfRow();
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_TRUE(after.endsWith(QStringLiteral("<b>999:</b>  después")));
    EXPECT_EQ(
        db->select(QStringLiteral("PRAGMA integrity_check")).rows.at(0).at(0).toStringOrEmpty(),
        QStringLiteral("ok"));
}

} // namespace
