#pragma once

#include <vector>

#include <QString>

#include "rtl/errors.h"

namespace protocol::selection {

// Raised for any text outside the selection language; nothing has touched the database.
class SelectionError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
    ~SelectionError() override;
};

enum class TokenKind {
    Word,   // keyword or column name, text in upper case
    Number, // unsigned decimal: digits with an optional fraction
    String, // quoted text, quotes removed and '' unescaped
    Symbol, // ( ) , * = <> < > <= >=
    End,
};

struct Token {
    TokenKind kind = TokenKind::End;
    QString text;
    int position = 0; // 1-based character position in the statement, for messages
};

// Splits a selection statement into tokens. Blanks, tabs and line breaks separate tokens and
// carry no meaning. Comments, semicolons, double quotes, unterminated strings and any other
// character raise SelectionError.
std::vector<Token> tokenize(const QString& text);

} // namespace protocol::selection
