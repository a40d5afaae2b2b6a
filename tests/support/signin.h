#pragma once

#include <QString>

#include "host/remote/sdcomconnection.h"
#include "rtl/errors.h"
#include "rtl/variant.h"

// Sign-in helpers shared by the tests that talk to the real application server.
namespace testsignin {

// The nine-element login array the worker sends.
inline rtl::Variant loginArray(const QString& user, const QString& password, int company,
                               const QString& program)
{
    return rtl::Variant::arrayOf({rtl::Variant(QStringLiteral("NUBIRO")), rtl::Variant(user),
                                  rtl::Variant(password), rtl::Variant(QStringLiteral("U")),
                                  rtl::Variant(company), rtl::Variant(program),
                                  rtl::Variant(QStringLiteral("127.0.0.1")),
                                  rtl::Variant(QStringLiteral("DCOM")),
                                  rtl::Variant(QStringLiteral("N"))});
}

// ProgramLogin on c: returns the result; output and text receive what the server sent.
inline int programLogin(hostfw::SDCOMConnection& c, const rtl::Variant& login,
                        rtl::Variant& output, QString& text)
{
    rtl::Variant in = login;
    output = rtl::Variant::createArray(0, -1);
    rtl::Variant err{QString()};
    const rtl::Variant r = c.appServer().call(QStringLiteral("ProgramLogin"), in, output, err);
    text = err.toStringOrEmpty();
    return r.toInt();
}

// Signs c in or raises with the server's text.
inline void signIn(hostfw::SDCOMConnection& c, const rtl::Variant& login)
{
    rtl::Variant output;
    QString text;
    if (programLogin(c, login, output, text) != 0)
        throw rtl::Exception(QStringLiteral("ProgramLogin: ") + text);
}

} // namespace testsignin
