#pragma once

#include <QHash>
#include <QString>

#include "rtl/export.h"

namespace rtl {

// Reads an INI file once: [section] headers, key=value lines, ';' and '#' comments. Section
// and key names are case-insensitive; a missing file, section or key gives the default.
class CBP_EXPORT IniFile {
public:
    explicit IniFile(const QString& path);

    const QString& fileName() const { return path_; }
    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Text that is not an integer gives def; hexadecimal "0x16" and "$16" read as 22.
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;

private:
    QString path_;
    QHash<QString, QHash<QString, QString>> sections_; // lower-case names
};

} // namespace rtl
