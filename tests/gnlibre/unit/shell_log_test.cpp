// Covers the module shell's configuration readers and the path mapping of the configuration
// root, and the client-side error list: prefix cleaning, code texts, cuts and the indicator.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sclientdataset.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatfloat.h"

namespace {

// Drives the module against real ini files and an in-memory error list. Each fixture test gets a
// temporary folder as configuration root, writes the ini there and then calls a reader or the path
// mapping, so the root has to be set before any lookup. The root is state shared outside the
// module object, which is why it is reset after each test. The error-list test keeps one module
// throughout: it logs entries, reads them back with a cursor walk and clears them at the end.
class ConfigTest : public ::testing::Test {
protected:
    // Runs after mod_ has been constructed, so these tests rely on the root being looked up at
    // call time.
    void SetUp() override { gnlibre::setConfigRoot(dir_.path()); }
    void TearDown() override { gnlibre::setConfigRoot(QString()); }

    // The file is created as "version/TEXTOS.INI": both spellings of the readers reach it.
    void writeIni(const QByteArray& text)
    {
        // Does nothing when the folder exists, and WriteOnly truncates the file, so a test can
        // call this repeatedly and each text replaces the last.
        QDir(dir_.path()).mkpath(QStringLiteral("version"));
        QFile f(dir_.filePath(QStringLiteral("version/TEXTOS.INI")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir_;
    TDtmGnLibre mod_;
};

TEST_F(ConfigTest, VersionMssql)
{
    // Must come before the first writeIni, while the folder is still empty.
    EXPECT_EQ(mod_.VersionMSSQL(), 65); // no file
    const struct {
        const char* ini;
        qint16 expected;
    } cases[] = {
        {"[VERSION]\nMSSQL=100\n", 100},
        {"[version]\nmssql=abc\n", 65},
        {"[VERSION]\nOTRA=1\n", 65},
        {"[VERSION]\nMSSQL=65537\n", 1}, // low 16 bits
    };
    for (const auto& c : cases) {
        writeIni(c.ini);
        EXPECT_EQ(mod_.VersionMSSQL(), c.expected) << c.ini;
    }
}

TEST_F(ConfigTest, FechaServidor)
{
    const QString message =
        QStringLiteral("No se ha configurado un formato para fecha de servidor");
    const TDateTime fecha = rtl::encodeDate(2024, 3, 5);
    // No section, no key and an empty value must all end in the same exception; there is no
    // default format.
    for (const char* ini :
         {"", "[FormatoFechaServidor]\nOtro=x\n", "[FormatoFechaServidor]\nFormato=\n"}) {
        writeIni(ini);
        try {
            mod_.FechaServidor(fecha);
            ADD_FAILURE() << "no exception for " << ini;
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
    writeIni("[FormatoFechaServidor]\nFormato=dd/mm/yyyy\n");
    EXPECT_EQ(mod_.FechaServidor(fecha), QStringLiteral("05/03/2024"));
}

TEST_F(ConfigTest, NubiroPathsIgnoreLetterCaseBelowTheRoot)
{
    // Only the file's existence matters here: the mapping takes the spelling found on disk. Nuevo
    // does not exist, so it keeps the spelling of the request.
    writeIni("");
    const QString expected = dir_.filePath(QStringLiteral("version/TEXTOS.INI"));
    EXPECT_EQ(gnlibre::nubiroPath(QStringLiteral("C:\\Nubiro\\Version\\Textos.ini")), expected);
    EXPECT_EQ(gnlibre::nubiroPath(QStringLiteral("c:\\nubiro\\version\\textos.ini")), expected);
    EXPECT_EQ(gnlibre::nubiroPath(QStringLiteral("C:\\Nubiro\\Nuevo\\a.txt")),
              dir_.path() + QStringLiteral("/Nuevo/a.txt"));
    EXPECT_THROW(gnlibre::nubiroPath(QStringLiteral("C:\\Windows\\win.ini")), rtl::EInOutError);
    EXPECT_THROW(gnlibre::nubiroPath(QStringLiteral("C:\\Nubiro\\..\\x")), rtl::EInOutError);
}

TEST(ConfigRoot, EnvironmentThenPerUserDefault)
{
    const QByteArray saved = qgetenv("CBP_NUBIRO_ROOT");
    const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("CBP_NUBIRO_ROOT", "/srv/nubiro");
    EXPECT_EQ(gnlibre::configRoot(), QStringLiteral("/srv/nubiro"));
    qunsetenv("CBP_NUBIRO_ROOT");
    qputenv("XDG_CONFIG_HOME", "/home/u/.cfg");
    EXPECT_EQ(gnlibre::configRoot(), QStringLiteral("/home/u/.cfg/nubiro"));
    // A null value means the variable was not set before, so it is removed again rather than put
    // back empty.
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("CBP_NUBIRO_ROOT", saved);
    restore("XDG_CONFIG_HOME", savedXdg);
}

// Walks the dataset with its own cursor, which is left past the last record.
QStringList lines(SClientDataSet* cds)
{
    QStringList out;
    for (cds->first(); !cds->eof(); cds->next())
        out << cds->fieldByName(QStringLiteral("TXT_ERRO"))->asString();
    return out;
}

TEST(ClientErrorList, CleansPrefixesAndBuildsEntries)
{
    TDtmGnLibre mod;
    mod.InicLog();
    EXPECT_FALSE(mod.gBoIndErro);
    mod.GrabarLogQ2Cli(QStringLiteral("  [Microsoft][ODBC][SQL Server]Clave duplicada  "));
    EXPECT_TRUE(mod.gBoIndErro);
    mod.GrabarLogQ2Cli(QStringLiteral("[ODBC Driver 17]no está en la lista"));
    // Tags and the DBO. qualifier are removed in mid-text too, not just at the start.
    mod.GrabarLogQ2Cli(QStringLiteral("[phys][FIREDAC]tabla DBO.GN_DLOGE [SQL Server Native "
                                      "Client 11.0]bloqueada"));
    mod.GrabarLogCli(rtl::Variant(10.6), QStringLiteral(" [Microsoft]uno "));
    mod.GrabarLogCli(rtl::Variant("X1"), QStringLiteral("dos"));
    mod.GrabarLogCli(rtl::Variant::null(), QStringLiteral("tres"));
    mod.GrabarLogCli(rtl::Variant(7), QString(2000, u'z'));
    const QStringList got = lines(mod.CdsRptErrores);
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got[0], QStringLiteral("Clave duplicada"));
    EXPECT_EQ(got[1], QStringLiteral("[ODBC Driver 17]no está en la lista"));
    EXPECT_EQ(got[2], QStringLiteral("tabla GN_DLOGE bloqueada"));
    EXPECT_EQ(got[3], QStringLiteral("<b>11:</b>  uno"));
    EXPECT_EQ(got[4], QStringLiteral("<b>X1:</b>  dos"));
    EXPECT_EQ(got[5], QStringLiteral("<b>:</b>  tres"));
    // The cut counts the markup: 11 characters before the text leave room for 1013 of the 2000.
    EXPECT_EQ(got[6], QString(QStringLiteral("<b>7:</b>  ") + QString(2000, u'z')).left(1024));

    // Whole numbers of every integer kind print as the pattern "0" prints them.
    const rtl::Variant enteros[] = {rtl::Variant(qint64(9223372036854775807LL)),
                                    rtl::Variant::fromUInt64(18446744073709551615ULL),
                                    rtl::Variant(true), rtl::Variant(-42)};
    // The two largest codes need 63 and 64 bits, so a detour through a double, with its 53, would
    // print other digits.
    for (const rtl::Variant& codigo : enteros) {
        mod.GrabarLogCli(codigo, QStringLiteral("e"));
        EXPECT_EQ(lines(mod.CdsRptErrores).constLast(),
                  QStringLiteral("<b>") +
                      rtl::formatFloat(QStringLiteral("0"), codigo.toLongDouble()) +
                      QStringLiteral(":</b>  e"));
    }

    mod.InicLog(); // empties the list and resets the indicator
    EXPECT_FALSE(mod.gBoIndErro);
    EXPECT_EQ(mod.CdsRptErrores->recordCount(), 0);
}

} // namespace
