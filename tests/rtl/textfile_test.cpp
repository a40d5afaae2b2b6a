// Line-oriented text files (TextFile): CRLF lines, very long lines, append, and the I/O errors
// of a full device, a missing folder and a file that is not open.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "rtl/errors.h"
#include "rtl/textfile.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TextFile, WritesLongLinesAndAppends)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.txt"));
    const QString longLine(5'000'000, u'x');
    rtl::TextFile t;
    t.assign(path);
    t.rewrite();
    t.writeLine(longLine);
    t.write(QStringLiteral("a\u00F1o"));
    t.close();
    t.append();
    t.writeLine(QStringLiteral("!"));
    t.close();
    EXPECT_EQ(readAll(path), longLine.toUtf8() + "\r\na\xC3\xB1o!\r\n");
}

TEST(TextFile, FailuresRaiseInOutError)
{
    QTemporaryDir dir;
    rtl::TextFile notOpen;
    notOpen.assign(dir.filePath(QStringLiteral("x.txt")));
    EXPECT_THROW(notOpen.writeLine(QStringLiteral("x")), rtl::EInOutError);
    EXPECT_THROW(notOpen.close(), rtl::EInOutError);

    rtl::TextFile missingFolder;
    missingFolder.assign(dir.filePath(QStringLiteral("no/such/x.txt")));
    EXPECT_THROW(missingFolder.rewrite(), rtl::EInOutError);

    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    rtl::TextFile full;
    full.assign(QStringLiteral("/dev/full"));
    full.rewrite();
    EXPECT_THROW(full.writeLine(QString(100'000, u'x')), rtl::EInOutError);
}

} // namespace
