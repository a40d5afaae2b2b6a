#pragma once

#include <cstdio>

#include <QString>
#include <QStringList>

namespace hostapp {

// A CSV file as spreadsheets read it: UTF-8 with a byte-order mark, every field quoted (by
// libcsv), numbers with the runtime's decimal separator, and ';' between fields when that
// separator is a comma (',' otherwise). Raises rtl::Exception when the file cannot be written.
class CsvFile {
public:
    explicit CsvFile(const QString& path);
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    void row(const QStringList& fields);
    // The number as text with the decimal separator, two decimals; empty for a Null.
    static QString number(double value, bool null = false);
    // Flushes and closes; raises when the disk refused the rest.
    void close();

private:
    QString path_;
    std::FILE* file_ = nullptr;
    char separator_ = ',';
};

} // namespace hostapp
