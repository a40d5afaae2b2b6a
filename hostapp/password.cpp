#include "hostapp/password.h"

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

#include "rtl/errors.h"

namespace hostapp {

QString promptPassword(const QString& prompt)
{
    // Echo goes off before the prompt shows: the switch discards what was typed before it, so
    // a password typed as soon as the prompt appears must come after it.
    termios saved{};
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        line.push_back(char(c));
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromLocal8Bit(line);
    // Do not leave the clear text in this buffer.
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

QString obtainPassword(const Options& options)
{
    if (options.hasPasswordSetting)
        return options.passwordSetting;
    if (qEnvironmentVariableIsSet("CBP_PASSWORD"))
        return qEnvironmentVariable("CBP_PASSWORD");
    if (isatty(STDIN_FILENO))
        return promptPassword(QStringLiteral("Clave de %1: ").arg(options.user));
    throw rtl::Exception(QStringLiteral(
        "Falta la clave: use la clave Clave del archivo INI, la variable CBP_PASSWORD o "
        "una terminal"));
}

} // namespace hostapp
