/*
 * Turns one criterion into the text of a condition, such as AMOUNT BETWEEN 1 AND 5.
 * renderCriterion checks the column name, the operator against the column's kind and the number of
 * values, in that order, and only then has renderLiteral write each value by kind. The literal
 * writers normalise what they accept and hand a value they reject to refuse, which raises
 * SelectionError with a message in Spanish. Nothing is kept between calls except the compiled
 * patterns.
 */
#include "protocol/selection/criteria.h"

#include <charconv>
#include <cmath>

#include <QRegularExpression>
#include <QStringList>

#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace protocol::selection {

namespace {

using loans::ColumnKind;

// The parser's limits: numbers of at most 30 characters, texts of at most 1024.
constexpr int kMaxNumberLength = 30;
constexpr int kMaxTextLength = 1024;

// Never returns, so callers need no value or branch after it. An empty column gives the message
// without a column name.
[[noreturn]] void refuse(const QString& column, const QString& why)
{
    throw SelectionError(column.isEmpty()
                             ? QStringLiteral("Valor no válido: %1").arg(why)
                             : QStringLiteral("Valor no válido para %1: %2").arg(column, why));
}

// For use inside refusal messages: a variant that cannot be converted shows as empty text, so that
// its own exception does not replace the refusal being built.
QString shown(const rtl::Variant& v)
{
    try {
        return v.toStringOrEmpty();
    } catch (const rtl::Exception&) {
        return QString();
    }
}

// Infinities and NaN refuse to convert in the runtime: the same refusal here.
double numeric(const rtl::Variant& v, const QString& column)
{
    try {
        return v.toDouble();
    } catch (const rtl::Exception&) {
        refuse(column, QStringLiteral("no es un número finito"));
    }
}

qint64 integerValue(const rtl::Variant& v, const QString& column)
{
    if (v.isEmptyOrNull())
        refuse(column, QStringLiteral("falta el valor"));
    if (v.isString()) {
        static const QRegularExpression re(QStringLiteral("^[-+]?\\d{1,19}$"));
        const QString t = v.toString().trimmed();
        bool ok = false;
        // The pattern still lets through 19 digits that overflow, such as 9999999999999999999;
        // toLongLong then clears ok. Without a match ok stays false, so both cases meet in the one
        // test below.
        const qint64 n = re.match(t).hasMatch() ? t.toLongLong(&ok) : 0;
        if (!ok)
            refuse(column, QStringLiteral("'%1' no es un número entero").arg(t));
        return n;
    }
    if (!v.isNumeric())
        refuse(column, QStringLiteral("'%1' no es un número entero").arg(shown(v)));
    const double d = numeric(v, column);
    if (!std::isfinite(d) || d != std::floor(d))
        refuse(column, QStringLiteral("'%1' no es un número entero").arg(shown(v)));
    // Kept just inside the qint64 limits (about 9.223e18), since casting a double beyond them is
    // undefined.
    if (d < -9.2e18 || d > 9.2e18)
        refuse(column, QStringLiteral("'%1' está fuera del rango").arg(shown(v)));
    // Types other than the floating ones are read again as integers, because a double is exact
    // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
    return v.baseType() == rtl::varDouble || v.baseType() == rtl::varSingle ? qint64(d)
                                                                            : v.toInt64();
}

// Both bounds are inclusive. The text is written anew from the number, so "+007" comes out as 7.
QString integerLiteral(const rtl::Variant& v, const QString& column, qint64 lo, qint64 hi)
{
    const qint64 n = integerValue(v, column);
    if (n < lo || n > hi)
        refuse(column, QStringLiteral("%1 está fuera del rango %2 a %3").arg(n).arg(lo).arg(hi));
    return QString::number(n);
}

// Text needs digits on both sides of a decimal point: "1.5" passes, while ".5", "1,5" and "1e5"
// are refused.
QString floatLiteral(const rtl::Variant& v, const QString& column)
{
    if (v.isEmptyOrNull())
        refuse(column, QStringLiteral("falta el valor"));
    double d = 0;
    if (v.isString()) {
        static const QRegularExpression re(QStringLiteral("^[-+]?\\d+(\\.\\d+)?$"));
        const QString t = v.toString().trimmed();
        bool ok = re.match(t).hasMatch();
        // The pattern sets no limit on digits, so the conversion can still overflow and clear ok.
        if (ok)
            d = t.toDouble(&ok);
        if (!ok)
            refuse(column, QStringLiteral("'%1' no es un número").arg(t));
    } else if (v.isNumeric()) {
        d = numeric(v, column);
    } else {
        refuse(column, QStringLiteral("'%1' no es un número").arg(shown(v)));
    }
    if (!std::isfinite(d))
        refuse(column, QStringLiteral("no es un número finito"));
    if (d == 0)
        d = 0; // no "-0"
    // The shortest text that reads back as the same double, without exponent.
    char buf[400];
    // The buffer holds any finite double in fixed form; the longest take well under 400
    // characters. The limit below counts sign and point too: 1e-28 takes 30 characters and passes,
    // 1e-29 takes 31 and is refused.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    const QString text = QString::fromLatin1(buf, int(r.ptr - buf));
    if (r.ec != std::errc() || text.size() > kMaxNumberLength)
        refuse(column, QStringLiteral("%1 está fuera del rango").arg(text));
    return text;
}

QString dateLiteral(const rtl::Variant& v, const QString& column)
{
    if (v.isEmptyOrNull())
        refuse(column, QStringLiteral("falta la fecha"));
    TDateTime t = 0;
    try {
        t = v.toDate();
    } catch (const rtl::Exception&) {
        refuse(column, QStringLiteral("'%1' no es una fecha").arg(shown(v)));
    }
    if (!std::isfinite(t))
        refuse(column, QStringLiteral("no es una fecha"));
    const QDate date = rtl::toQDate(t);
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        refuse(column, QStringLiteral("'%1' no es una fecha").arg(shown(v)));
    // Day first, padded with zeros: 5 March 2024 gives '05/03/2024'. The year check above keeps
    // the year to four digits.
    return QStringLiteral("'%1/%2/%3'")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

// Only null is refused here; an empty string is a value and gives ''. The text is not trimmed.
QString textLiteral(const rtl::Variant& v, const QString& column)
{
    if (v.isNull())
        refuse(column, QStringLiteral("falta el texto (use ES NULO)"));
    const QString t = v.toStringOrEmpty();
    // Measured before quotes are doubled, so the finished literal can be up to 2050 characters
    // long.
    if (t.size() > kMaxTextLength)
        refuse(column, QStringLiteral("el texto pasa de %1 caracteres").arg(kMaxTextLength));
    for (const QChar c : t)
        if (c.unicode() < 0x20 && c != u'\t')
            refuse(column, QStringLiteral("el texto contiene caracteres de control"));
        else if (c.unicode() == 0x7f)
            refuse(column, QStringLiteral("el texto contiene caracteres de control"));
    QString quoted = t;
    // Doubling keeps a quote from ending the literal: l'any becomes 'l''any'. The wildcards % and
    // _ stay as they are, so they keep their meaning under LIKE.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The column name goes into the condition unquoted, so an empty name, a leading digit, or a space
// or quote within it is refused.
bool isWordName(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

} // namespace

// -1 stands for a list of one or more values. An operator without a case of its own counts as
// taking one.
int valueCount(CriterionOp op)
{
    switch (op) {
    case CriterionOp::IsNull:
    case CriterionOp::IsNotNull:
        return 0;
    case CriterionOp::Between:
    case CriterionOp::NotBetween:
        return 2;
    case CriterionOp::In:
    case CriterionOp::NotIn:
        return -1;
    default:
        return 1;
    }
}

bool allows(ColumnKind kind, CriterionOp op)
{
    if (op == CriterionOp::Like || op == CriterionOp::NotLike)
        return kind == ColumnKind::Text;
    return true;
}

QString operatorText(CriterionOp op)
{
    switch (op) {
    case CriterionOp::Equal:
        return QStringLiteral("=");
    case CriterionOp::NotEqual:
        return QStringLiteral("<>");
    case CriterionOp::Less:
        return QStringLiteral("<");
    case CriterionOp::Greater:
        return QStringLiteral(">");
    case CriterionOp::LessEqual:
        return QStringLiteral("<=");
    case CriterionOp::GreaterEqual:
        return QStringLiteral(">=");
    case CriterionOp::Like:
        return QStringLiteral("LIKE");
    case CriterionOp::NotLike:
        return QStringLiteral("NOT LIKE");
    case CriterionOp::Between:
        return QStringLiteral("BETWEEN");
    case CriterionOp::NotBetween:
        return QStringLiteral("NOT BETWEEN");
    case CriterionOp::In:
        return QStringLiteral("IN");
    case CriterionOp::NotIn:
        return QStringLiteral("NOT IN");
    case CriterionOp::IsNull:
        return QStringLiteral("IS NULL");
    case CriterionOp::IsNotNull:
        return QStringLiteral("IS NOT NULL");
    }
    // Reached only by a value that is none of the operators above.
    return QString();
}

// The column serves only for the messages; the integer kinds differ just in their bounds, so 32768
// is refused for SmallInt and accepted for Integer.
QString renderLiteral(ColumnKind kind, const rtl::Variant& value, const QString& column)
{
    switch (kind) {
    case ColumnKind::SmallInt:
        return integerLiteral(value, column, -32768, 32767);
    case ColumnKind::Integer:
        return integerLiteral(value, column, -2147483648LL, 2147483647LL);
    case ColumnKind::Float:
        return floatLiteral(value, column);
    case ColumnKind::Date:
        return dateLiteral(value, column);
    case ColumnKind::Text:
        return textLiteral(value, column);
    }
    refuse(column, QStringLiteral("tipo de columna no soportado"));
}

QString renderCriterion(const Criterion& c)
{
    if (!isWordName(c.column))
        throw SelectionError(QStringLiteral("Nombre de columna no válido: '%1'").arg(c.column));
    if (!allows(c.kind, c.op))
        throw SelectionError(QStringLiteral("El operador %1 no se admite sobre %2")
                                 .arg(operatorText(c.op), c.column));
    const int n = valueCount(c.op);
    const int given = int(c.values.size());
    // This must come before values are indexed below. It also refuses an empty list, which would
    // give IN ().
    if ((n >= 0 && given != n) || (n < 0 && given == 0))
        throw SelectionError(QStringLiteral("Número de valores no válido para %1 %2")
                                 .arg(c.column, operatorText(c.op)));
    const QString head = c.column + QLatin1Char(' ') + operatorText(c.op);
    switch (n) {
    case 0:
        return head;
    case 1:
        return head + QLatin1Char(' ') + renderLiteral(c.kind, c.values[0], c.column);
    case 2:
        // The bounds are written in the order given, without comparing them.
        return head + QLatin1Char(' ') + renderLiteral(c.kind, c.values[0], c.column) +
               QStringLiteral(" AND ") + renderLiteral(c.kind, c.values[1], c.column);
    default: {
        QStringList items;
        for (const auto& v : c.values)
            items << renderLiteral(c.kind, v, c.column);
        // Values keep their order and any duplicates: 3, 1, 3 gives IN (3, 1, 3).
        return head + QStringLiteral(" (") + items.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    }
}

} // namespace protocol::selection
