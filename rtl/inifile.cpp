/*
 * Loads a whole INI file into a two-level hash in the constructor and answers lookups from memory,
 * without going back to the disk. Names are lower-cased both when stored and when looked up, which
 * makes the lookups case-insensitive. The typed readers build on each other: readBool calls
 * readInteger, which parses what readString returns.
 */
#include "rtl/inifile.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextStream>

#include "rtl/convert.h"

namespace rtl {

IniFile::IniFile(const QString& path) : path_(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QByteArray bytes = file.readAll();
    QTextStream in(bytes);
    // A file without a byte-order mark that is not valid UTF-8 was written in the workstation's
    // ANSI code page; reading it as UTF-8 would turn every accented letter into U+FFFD.
    if (!QStringConverter::encodingForData(bytes)) {
        // A trial decode whose text is discarded; just the error flag matters. It has to come
        // before the first readLine, because the encoding must be chosen before the stream decodes
        // anything.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(bytes); // decoding happens on conversion
        if (utf8.hasError())
            in.setEncoding(QStringConverter::Latin1);
    }
    QString current;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            current = line.mid(1, line.size() - 2).trimmed().toLower();
            // The bare operator[] inserts an empty section, so a header without keys still counts
            // for sectionExists. A repeated header adds to the same section.
            sections_[current];
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Drops lines without '=' and lines that begin with it, whose key would be empty. The
        // first '=' splits, so "a=b=c" gives key "a" and value "b=c".
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        // Keys above the first header are stored under the empty section name.
        auto& section = sections_[current];
        if (!section.contains(key)) // the first occurrence wins, as the runtime reads
            section.insert(key, line.mid(eq + 1).trimmed());
    }
}

bool IniFile::sectionExists(const QString& section) const
{
    return sections_.contains(section.toLower());
}

bool IniFile::valueExists(const QString& section, const QString& key) const
{
    const auto it = sections_.constFind(section.toLower());
    return it != sections_.constEnd() && it->contains(key.toLower());
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const auto it = sections_.constFind(section.toLower());
    if (it == sections_.constEnd())
        return def;
    const auto value = it->constFind(key.toLower());
    return value == it->constEnd() ? def : *value;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    int value = 0;
    return tryStrToInt(readString(section, key, QString()), value) ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    // The default travels as 1 or 0, so text that is not an integer, such as "yes", gives def; a
    // non-zero number gives true.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

} // namespace rtl
