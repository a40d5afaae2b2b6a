// INI reading (IniFile): case-insensitive names, defaults, duplicates, values holding '=',
// integers incl. hexadecimal, byte-order marks, CRLF and ANSI-encoded files.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "rtl/inifile.h"

namespace {

// Checks INI lookups against files built from raw bytes in a temporary directory, so that marks,
// line ends and encodings are exact. writeIni stores the bytes under one fixed name and returns
// the path that an IniFile is then built from. Each call in the same directory replaces the
// earlier content, so a test finishes its reads before it writes the next file.
QString writeIni(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("t.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

TEST(IniFile, ReadsStringsAndIntegers)
{
    QTemporaryDir dir;
    // A line splits at its first '=' and blanks around both parts are dropped: "Key A = x=y "
    // gives key "Key A" and value "x=y".
    const rtl::IniFile ini(writeIni(dir, "\xEF\xBB\xBF[Sec One]\r\n"
                                         "Key A = x=y \r\n"
                                         "key a=second\r\n"
                                         "hex=0x16\r\n"
                                         "dollar=$10\r\n"
                                         "neg=-5\r\n"
                                         "bad=12a\r\n"
                                         "big=99999999999\r\n"
                                         "; note=1\r\n"
                                         "[VERSION]\r\n"
                                         "MSSQL=100\r\n"));
    struct Row {
        const char* section;
        const char* key;
        const char* text; // readString with default "DEF"
        int integer;      // readInteger with default -1
    };
    // Text that is not a whole valid int gives the default, not a partial or wrapped number: "12a"
    // and 99999999999 both read as -1. Both hexadecimal spellings work, so 0x16 is 22 and $10 is
    // 16.
    const Row rows[] = {
        {"sec one", "key a", "x=y", -1}, // BOM skipped, first duplicate wins, '=' kept
        {"SEC ONE", "HEX", "0x16", 22},        {"sec one", "dollar", "$10", 16},
        {"sec one", "neg", "-5", -5},          {"sec one", "bad", "12a", -1},
        {"sec one", "big", "99999999999", -1}, {"sec one", "; note", "DEF", -1},
        {"version", "mssql", "100", 100},      {"nosuch", "mssql", "DEF", -1},
    };
    for (const Row& r : rows) {
        const QString s = QString::fromUtf8(r.section);
        const QString k = QString::fromUtf8(r.key);
        EXPECT_EQ(ini.readString(s, k, QStringLiteral("DEF")).toStdString(), r.text) << r.key;
        EXPECT_EQ(ini.readInteger(s, k, -1), r.integer) << r.key;
    }
    EXPECT_TRUE(ini.sectionExists(QStringLiteral("Sec One")));
    EXPECT_TRUE(ini.readBool(QStringLiteral("version"), QStringLiteral("mssql"), false));
}

TEST(IniFile, MissingFileAndEncodings)
{
    QTemporaryDir dir;
    // A file that does not exist raises nothing; lookups simply return their defaults.
    const rtl::IniFile missing(dir.filePath(QStringLiteral("none.ini")));
    EXPECT_EQ(missing.readInteger(QStringLiteral("VERSION"), QStringLiteral("MSSQL"), 65), 65);

    const rtl::IniFile utf8(writeIni(dir, "[T]\nt=A\xC3\xB1o\n"));
    EXPECT_EQ(utf8.readString(QStringLiteral("t"), QStringLiteral("t"), {}), u"A\u00F1o");

    // The byte F1 followed by 'o' is not valid UTF-8, so the text has to be read as ANSI, where F1
    // is the same letter.
    const rtl::IniFile ansi(writeIni(dir, "[T]\r\nt=A\xF1o\r\n"));
    EXPECT_EQ(ansi.readString(QStringLiteral("t"), QStringLiteral("t"), {}), u"A\u00F1o");
}

} // namespace
