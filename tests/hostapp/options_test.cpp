// The host's options: command line over the INI file, the password sources, refusals.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "hostapp/options.h"
#include "hostapp/password.h"
#include "rtl/errors.h"

namespace {

// Feeds argument lists to the option parser and checks the merged settings, the source of the
// password and the refusals. args() puts the program name first, as in a real command line, and
// writeIni() supplies the file whose values the command line may override. Parsing comes first in
// each case, and the password is then obtained from the parsed result.
QStringList args(std::initializer_list<const char*> a)
{
    QStringList r{QStringLiteral("hostapp")};
    for (const char* s : a)
        r << QString::fromUtf8(s);
    return r;
}

QString writeIni(QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("sesion.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // The file is closed, and so flushed, when f goes out of scope; the caller can parse the
    // complete text at once.
    return path;
}

TEST(HostOptions, CommandLineOverTheIniFile)
{
    QTemporaryDir dir;
    const QString ini = writeIni(dir, "[sesion]\nservidor=srv:1\nusuario=ANA\nempresa=2\n"
                                      "Parametros=\"AND COD_EMPL = 1\"\nplugin=lib/x.so\n"
                                      "clave=secreta\n");
    const auto o = hostapp::parseOptions(args({"--ini", ini.toUtf8().constData(), "--company", "1",
                                               "--alias", "NUBIRO"}));
    EXPECT_EQ(o.mode, hostapp::Mode::Gui);
    EXPECT_EQ(o.server, QStringLiteral("srv:1"));
    EXPECT_EQ(o.user, QStringLiteral("ANA"));
    // The file says empresa=2 and the command line --company 1, so 1 wins; server and user have no
    // option here and keep the file's values.
    EXPECT_EQ(o.company, QStringLiteral("1"));
    EXPECT_EQ(o.alias, QStringLiteral("NUBIRO"));
    // Set in neither place, so this is the default.
    EXPECT_EQ(o.protocol, QStringLiteral("DCOM"));
    // The double quotes of the INI value are kept as part of the text.
    EXPECT_EQ(o.params, QStringLiteral("\"AND COD_EMPL = 1\""));
    // A relative plug-in path is taken from the directory of the INI file, not from the working
    // directory.
    EXPECT_EQ(o.plugin, dir.filePath(QStringLiteral("lib/x.so")));
    EXPECT_TRUE(o.hasPasswordSetting);
    EXPECT_EQ(hostapp::obtainPassword(o), QStringLiteral("secreta"));
}

TEST(HostOptions, HelpNeedsNothingElse)
{
    EXPECT_EQ(hostapp::parseOptions(args({"--help"})).mode, hostapp::Mode::Help);
    EXPECT_TRUE(hostapp::usage().contains(QStringLiteral("--screenshot")));
}

TEST(HostOptions, RefusesWhatCannotWork)
{
    const std::vector<QStringList> bad = {
        args({}),                                  // no server
        args({"--server", "s", "--company", "1"}), // no user
        args({"--server", "s", "--user", "U"}),    // no company
        args({"--server", "s", "--user", "U", "--company", "1", "extra"}),
        args({"--bogus"}),
        args({"--ini", "/nonexistent/sesion.ini"}),
    };
    for (const QStringList& a : bad)
        EXPECT_THROW(hostapp::parseOptions(a), rtl::Exception) << a.join(' ').toStdString();
}

TEST(HostOptions, PasswordFromTheEnvironmentWithoutASetting)
{
    const auto o = hostapp::parseOptions(args({"--server", "s", "--user", "U", "--company", "1"}));
    EXPECT_FALSE(o.hasPasswordSetting);
    // Set only after parsing: the environment is read when the password is asked for.
    qputenv("CBP_PASSWORD", "desde-el-entorno");
    EXPECT_EQ(hostapp::obtainPassword(o), QStringLiteral("desde-el-entorno"));
    // The variable belongs to the whole process and would otherwise reach later tests.
    qunsetenv("CBP_PASSWORD");
}

} // namespace
