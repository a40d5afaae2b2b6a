// Numbered file names: a random three-digit suffix or the next free counted one, and whether a
// file is in use (held locked by another open).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"

namespace {

// Opens a file with the given access and takes its lock without waiting; -1 when either fails.
int openLocked(const QString& path, int access)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), access | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeLocked(int fd)
{
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// How many names each form may try before it gives up.
constexpr int kMaxRandomAttempts = 1000;
constexpr int kMaxCounted = 999999;

} // namespace

void TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, const QString& pStFileExt,
                                          QString& pStArchivoError)
{
    // The process-wide generator: seeded once from the system, so calls within one clock tick
    // (or two processes started together) do not draw the same names.
    QRandomGenerator* random = QRandomGenerator::global();
    for (int attempt = 0; attempt < kMaxRandomAttempts; ++attempt) {
        const int number = static_cast<int>(random->bounded(100));
        pStArchivoError = pStFileName + QString::asprintf("%03d", number) + QLatin1Char('.') +
                          pStFileExt;
        if (!exists(pStArchivoError))
            return;
        // An existing file that opens for writing, unshared, is reused.
        const int fd = openLocked(pStArchivoError, O_WRONLY);
        if (fd >= 0) {
            closeLocked(fd);
            return;
        }
    }
    throw rtl::EInOutError(
        QStringLiteral("No se encontró un nombre de archivo libre para %1.%2 en %3 intentos")
            .arg(pStFileName, pStFileExt, QString::number(kMaxRandomAttempts)));
}

QString TDtmGnLibre::GenerarSecuenciaArchivo(const QString& pStFileName, bool pBoUseExist)
{
    const qsizetype slash = pStFileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = pStFileName.left(slash + 1);
    const QString fileName = pStFileName.mid(slash + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? fileName.mid(dot) : QString();
    const QString name = dot >= 0 ? fileName.left(dot) : fileName;

    // folder + name + "_" + the number with at least three digits + extension
    const auto candidate = [&](int n) -> QString {
        return folder + name + QLatin1Char('_') + QString::asprintf("%.3d", n) + extension;
    };
    for (int n = 1; n <= kMaxCounted; ++n) {
        const QString file = candidate(n);
        if (!exists(file))
            return file;
        if (pBoUseExist && !ArchivoenUso(file))
            return file;
    }
    throw rtl::EInOutError(
        QStringLiteral("No se encontró un nombre de archivo libre para %1 hasta el número %2")
            .arg(pStFileName, QString::number(kMaxCounted)));
}

bool TDtmGnLibre::ArchivoenUso(const QString& pStFileName)
{
    if (!exists(pStFileName))
        return false;
    const int fd = openLocked(pStFileName, O_RDWR);
    if (fd < 0)
        return true;
    closeLocked(fd);
    return false;
}
