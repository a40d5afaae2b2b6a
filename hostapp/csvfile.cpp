/*
 * Writes a CSV file row by row through a C stream. The constructor picks the field separator,
 * opens the file and writes the byte-order mark, and row() appends lines. close() must end the
 * sequence, because the destructor closes without reporting a failure; after it the stream is
 * null, so no row may follow.
 */
#include "hostapp/csvfile.h"

#include <csv.h>

#include <vector>

#include <QFile>

#include "rtl/errors.h"
#include "rtl/formatsettings.h"

namespace hostapp {

namespace {

QString cannotWrite(const QString& path)
{
    return QStringLiteral("No se pudo escribir el archivo %1").arg(path);
}

} // namespace

CsvFile::CsvFile(const QString& path) : path_(path)
{
    separator_ = rtl::formatSettings().decimalSeparator == u',' ? ';' : ',';
    file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file_ || std::fputs("\xEF\xBB\xBF", file_) < 0)
        throw rtl::Exception(cannotWrite(path));
}

CsvFile::~CsvFile()
{
    if (file_)
        std::fclose(file_);
}

void CsvFile::row(const QStringList& fields)
{
    std::vector<char> buffer;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QByteArray utf8 = fields[i].toUtf8();
        // The quoted field: libcsv doubles the quotes inside.
        const size_t needed = csv_write(nullptr, 0, utf8.constData(), size_t(utf8.size()));
        // The first call only measures: a"b is 3 bytes and needs 6, written as "a""b".
        buffer.resize(needed);
        csv_write(buffer.data(), buffer.size(), utf8.constData(), size_t(utf8.size()));
        if ((i > 0 && std::fputc(separator_, file_) == EOF) ||
            std::fwrite(buffer.data(), 1, buffer.size(), file_) != buffer.size())
            throw rtl::Exception(cannotWrite(path_));
    }
    if (std::fputs("\r\n", file_) < 0)
        throw rtl::Exception(cannotWrite(path_));
}

QString CsvFile::number(double value, bool null)
{
    if (null)
        return QString();
    // Format 'f' adds no group separators, so the one dot is the decimal point: 1234.5 gives
    // 1234.50, then 1234,50 under a comma.
    QString text = QString::number(value, 'f', 2);
    return text.replace(u'.', rtl::formatSettings().decimalSeparator);
}

void CsvFile::close()
{
    if (!file_)
        return;
    const bool ok = std::fflush(file_) == 0;
    std::FILE* f = file_;
    // Cleared before fclose, so the destructor cannot close the stream again when this throws.
    file_ = nullptr;
    if (std::fclose(f) != 0 || !ok)
        throw rtl::Exception(cannotWrite(path_));
}

} // namespace hostapp
