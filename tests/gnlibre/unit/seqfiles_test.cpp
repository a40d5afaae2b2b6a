// Covers numbered file names and the in-use test on real files: counted and random forms,
// their bounds, and files held open by another process or by this one.
#include <unistd.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "rtl/errors.h"
#include "rtl/textfile.h"

namespace {

class SeqFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        gnlibre::setConfigRoot(dir_.path());
        mod_ = std::make_unique<TDtmGnLibre>();
    }
    void TearDown() override
    {
        mod_.reset();
        gnlibre::setConfigRoot(QString());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    void touch(const QString& name) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QTemporaryDir dir_;
    std::unique_ptr<TDtmGnLibre> mod_;
};

TEST_F(SeqFilesTest, CountedFormReturnsTheFirstFreeNumber)
{
    const struct {
        const char* name;
        std::vector<const char*> existing;
        bool useExisting;
        const char* expected;
    } cases[] = {
        {"proceso.txt", {}, false, "proceso_001.txt"},
        {"proceso.txt", {"proceso_001.txt", "proceso_002.txt"}, false, "proceso_003.txt"},
        {"proceso.txt", {"proceso_001.txt", "proceso_002.txt"}, true, "proceso_001.txt"},
        {"proceso", {}, false, "proceso_001"},
        {"datos.v1.csv", {"datos.v1_001.csv"}, false, "datos.v1_002.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        for (const char* e : c.existing)
            touch(QString::fromLatin1(e));
        EXPECT_EQ(mod_->GenerarSecuenciaArchivo(path(QString::fromLatin1(c.name)), c.useExisting),
                  path(QString::fromLatin1(c.expected)));
    }
    // Without a folder the name stays without one.
    EXPECT_EQ(mod_->GenerarSecuenciaArchivo(QStringLiteral("gnseq_no_such_file.txt"), false),
              QStringLiteral("gnseq_no_such_file_001.txt"));
}

TEST_F(SeqFilesTest, CountedFormGoesPastThreeDigits)
{
    for (int i = 1; i <= 999; ++i)
        touch(QString::asprintf("proceso_%.3d.txt", i));
    EXPECT_EQ(mod_->GenerarSecuenciaArchivo(path(QStringLiteral("proceso.txt")), false),
              path(QStringLiteral("proceso_1000.txt")));
}

TEST_F(SeqFilesTest, CountedFormSkipsAnExistingFileInUse)
{
    touch(QStringLiteral("proceso_001.txt"));
    rtl::TextFile held;
    held.assign(path(QStringLiteral("proceso_001.txt")));
    held.append();
    EXPECT_EQ(mod_->GenerarSecuenciaArchivo(path(QStringLiteral("proceso.txt")), true),
              path(QStringLiteral("proceso_002.txt")));
    held.close();
    EXPECT_EQ(mod_->GenerarSecuenciaArchivo(path(QStringLiteral("proceso.txt")), true),
              path(QStringLiteral("proceso_001.txt")));
}

TEST_F(SeqFilesTest, RandomFormDrawsOneOfAHundredNamesAndReusesAFreeFile)
{
    const QString prefix = path(QStringLiteral("errores"));
    QString chosen;
    for (int i = 0; i < 20; ++i) {
        mod_->GenerarSecuenciaArchivo(prefix, QStringLiteral("txt"), chosen);
        ASSERT_TRUE(chosen.startsWith(prefix)) << chosen.toStdString();
        const QString number = chosen.mid(prefix.size(), 3);
        EXPECT_EQ(chosen, prefix + number + QStringLiteral(".txt"));
        EXPECT_LT(number.toInt(), 100);
        EXPECT_FALSE(QFile::exists(chosen)); // nothing is created
    }
    // Every name exists and is free: whichever is drawn is accepted.
    for (int i = 0; i < 100; ++i)
        touch(QString::asprintf("errores%03d.txt", i));
    mod_->GenerarSecuenciaArchivo(prefix, QStringLiteral("txt"), chosen);
    EXPECT_TRUE(QFile::exists(chosen));
}

// Calls in quick succession draw from one running generator: a generator seeded again on every
// call from a coarse clock would give the same name over and over.
TEST_F(SeqFilesTest, RandomFormSpreadsQuickSuccessiveCallsOverTheNames)
{
    const QString prefix = path(QStringLiteral("errores"));
    QSet<QString> names;
    QString chosen;
    for (int i = 0; i < 200; ++i) {
        mod_->GenerarSecuenciaArchivo(prefix, QStringLiteral("txt"), chosen);
        names.insert(chosen);
    }
    // 200 uniform draws from 100 names leave about 86 distinct; fewer than 50 is all but
    // impossible by chance.
    EXPECT_GE(names.size(), 50);
}

TEST_F(SeqFilesTest, RandomFormGivesUpWhenEveryNameIsInUse)
{
    std::vector<std::unique_ptr<rtl::TextFile>> held;
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<rtl::TextFile>());
        held.back()->assign(path(QString::asprintf("errores%03d.txt", i)));
        held.back()->rewrite();
    }
    QString chosen;
    try {
        mod_->GenerarSecuenciaArchivo(path(QStringLiteral("errores")), QStringLiteral("txt"),
                                      chosen);
        ADD_FAILURE() << "no error";
    } catch (const rtl::EInOutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encontró un nombre de archivo libre para "
                                              "%1.txt en 1000 intentos")
                                   .arg(path(QStringLiteral("errores"))));
    }
}

TEST_F(SeqFilesTest, ArchivoenUsoTellsFilesHeldByAnotherProcess)
{
    const QString file = path(QStringLiteral("uso.txt"));
    EXPECT_FALSE(mod_->ArchivoenUso(file)); // missing
    touch(QStringLiteral("uso.txt"));
    EXPECT_FALSE(mod_->ArchivoenUso(file)); // exists, nobody holds it

    QProcess holder;
    holder.start(QStringLiteral(CBP_BINARY_DIR "/bin/gnseq_helper"),
                 {QStringLiteral("hold"), file});
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    EXPECT_TRUE(mod_->ArchivoenUso(file));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_FALSE(mod_->ArchivoenUso(file));

    // A file that cannot be opened for reading and writing counts as in use.
    if (::geteuid() != 0) {
        QFile::setPermissions(file, QFileDevice::ReadOwner);
        EXPECT_TRUE(mod_->ArchivoenUso(file));
    }
    EXPECT_TRUE(mod_->ArchivoenUso(dir_.path())); // a folder cannot be opened that way
}

} // namespace
