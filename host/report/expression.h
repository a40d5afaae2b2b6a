#pragma once

#include <functional>

#include <QString>

#include "rtl/export.h"

namespace report::detail {

// Replaces every "[expression]" of a template text by resolve(expression). A bracket inside
// double quotes does not close the expression; an unclosed "[" stays as written.
CBP_EXPORT QString expandText(const QString& text,
                              const std::function<QString(const QString&)>& resolve);

// Splits `Dataset."FIELD"` (or `Dataset.FIELD`) into its parts; false for anything else.
CBP_EXPORT bool splitFieldReference(const QString& expr, QString& dataset, QString& field);

// Evaluates an integer condition such as "(<LINE> MOD 2)<>0": integers, <NAME> values given
// by `value`, + - * DIV MOD, = <> < > <= >=, AND OR NOT and parentheses. Raises
// rtl::Exception on a malformed expression.
CBP_EXPORT bool evalCondition(const QString& expr,
                              const std::function<qint64(const QString& name)>& value);

} // namespace report::detail
