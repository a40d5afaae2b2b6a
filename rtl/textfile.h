#pragma once

#include <QString>

#include "rtl/export.h"

namespace rtl {

// A line-oriented text file (the runtime's TextFile): assign a name, then rewrite (create anew)
// or append; every failed operation raises EInOutError, including writing to a file that is not
// open; a write that fails part way (a full disk) leaves the file as it was before it. Text is
// written as UTF-8 with CR LF line ends. While open, the file holds an exclusive
// advisory lock (flock), which tells other processes it is in use.
class CBP_EXPORT TextFile {
public:
    TextFile() = default;
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    void assign(const QString& path);
    const QString& fileName() const { return path_; }
    void rewrite(); // create or truncate, open for writing
    void append();  // open for writing at the end, creating the file if needed
    void writeLine(const QString& line);
    void write(const QString& text);
    void flush();
    void close(); // closing a file that is not open raises
    bool isOpen() const { return fd_ >= 0; }

private:
    void open(int flags);
    void writeBytes(const QByteArray& bytes);

    QString path_;
    int fd_ = -1;
};

} // namespace rtl
