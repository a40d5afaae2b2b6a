#pragma once

#include <QString>
#include <QStringList>

#include "rtl/export.h"

namespace hostfw {

// Keeps the text of every "{IF <name>}" ... "{fi}" block whose name equals kindName (letter case
// ignored) and removes the others; the markers never stay. An unclosed block raises
// EDatabaseError.
CBP_EXPORT QString expandConditionalBlocks(const QString& text, const QString& kindName);

// A statement text as lines: CR LF or LF end a line; a final line break adds no empty line.
CBP_EXPORT QStringList splitStatementLines(const QString& text);

// A statement with its colon markers found: markers inside quotes ('...', "...") and comments,
// "::" casts and ":=" are not markers; a marker may repeat.
struct ParsedStatement {
    QString positional;      // the text with each marker replaced by "?"
    QStringList occurrences; // marker names in order of appearance, repeats included
    QStringList names;       // distinct names, in order of first appearance
};
CBP_EXPORT ParsedStatement parseStatement(const QString& text);
// A marker name as markers compare (letter case ignored): equal keys, the same marker.
CBP_EXPORT QString markerKey(const QString& name);

} // namespace hostfw
