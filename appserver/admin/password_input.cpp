/*
 * Gets the text of a new password from a file, a terminal or a pipe. readNewPassword() tries the
 * sources in that order and then refuses an empty result, whichever was used. On a terminal
 * askHidden() runs twice and the answers must match; the other sources are read once, for a single
 * line.
 */
#include "appserver/admin/password_input.h"

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

#include <QFile>

#include "appserver/core/exit_status.h"

namespace appserver::admin {

namespace {

// Removes every trailing CR and LF, so "abc\r\n" gives "abc"; blanks are kept as part of the
// password.
QString withoutLineEnd(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QByteArray readLine(std::FILE* in)
{
    QByteArray line;
    // An int, so that EOF stays distinct from every byte value.
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line.append(char(c));
    return line;
}

// One answer typed on the terminal, not shown.
QString askHidden(const QString& prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    termios before{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        // Changes a copy, leaving the original settings for restoring echo after the read.
        termios quiet = before;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const QByteArray line = readLine(stdin);
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    std::fputc('\n', stderr);
    return withoutLineEnd(line);
}

} // namespace

QString readNewPassword(const QString& file, const QString& user)
{
    QString password;
    if (!file.isEmpty()) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("No se puede leer el archivo de la clave %1: %2")
                                 .arg(file, f.errorString()));
        password = withoutLineEnd(f.readLine());
    } else if (::isatty(STDIN_FILENO)) {
        password = askHidden(QStringLiteral("Clave de %1: ").arg(user));
        if (askHidden(QStringLiteral("Repita la clave: ")) != password)
            throw UsageError(QStringLiteral("Las dos claves no coinciden"));
    } else {
        password = withoutLineEnd(readLine(stdin));
    }
    if (password.isEmpty())
        throw UsageError(QStringLiteral("La clave no puede estar vacía"));
    return password;
}

} // namespace appserver::admin
