#include "rtl/textfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

#include "rtl/errors.h"

namespace rtl {
namespace {

[[noreturn]] void raiseIo(const QString& path, int err)
{
    const int code = err == 0 ? 103 : err; // 103: the runtime's "File not open"
    const QString reason = err == 0 ? QStringLiteral("File not open")
                                    : QString::fromLocal8Bit(std::strerror(err));
    throw EInOutError(QStringLiteral("I/O error %1: %2 (%3)").arg(code).arg(reason, path));
}

} // namespace

TextFile::~TextFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TextFile::assign(const QString& path)
{
    if (fd_ >= 0)
        close();
    path_ = path;
}

void TextFile::open(int flags)
{
    if (fd_ >= 0)
        close();
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        raiseIo(path_, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        raiseIo(path_, err);
    }
    fd_ = fd;
}

void TextFile::rewrite()
{
    open(O_TRUNC);
}

void TextFile::append()
{
    open(O_APPEND);
}

void TextFile::writeBytes(const QByteArray& bytes)
{
    if (fd_ < 0)
        raiseIo(path_, 0);
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // Where this text starts: a write that fails part way (a full disk) is cut back to it, so
    // that the file never ends in half a line.
    const off_t start = ::lseek(fd_, 0, SEEK_END);
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            if (start >= 0 && left < bytes.size() && ::ftruncate(fd_, start) != 0) {
                // the text stays in part; the write's own error is the one to report
            }
            raiseIo(path_, err);
        }
        data += n;
        left -= n;
    }
}

void TextFile::write(const QString& text)
{
    writeBytes(text.toUtf8());
}

void TextFile::writeLine(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes.append("\r\n");
    writeBytes(bytes);
}

void TextFile::flush()
{
    if (fd_ < 0)
        raiseIo(path_, 0);
    if (::fsync(fd_) != 0 && errno != EINVAL)
        raiseIo(path_, errno);
}

void TextFile::close()
{
    if (fd_ < 0)
        raiseIo(path_, 0);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        raiseIo(path_, errno);
}

} // namespace rtl
