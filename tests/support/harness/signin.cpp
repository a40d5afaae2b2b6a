/*
 * Goes from plain credentials to a connection that the server has accepted. signedIn chains the
 * rest: connection names the host and server class, loginArray packs the credentials by position,
 * and signIn runs programLogin and turns any nonzero result into an exception. Callers that want
 * to examine a refusal use programLogin directly, which hands back the code and the text.
 */
#include "signin.h"

#include "protocol/messages.h"
#include "rtl/errors.h"

namespace harness {

rtl::Variant loginArray(const QString& user, const QString& password, int company,
                        const QString& program)
{
    return rtl::Variant::arrayOf({rtl::Variant(QStringLiteral("NUBIRO")), rtl::Variant(user),
                                  rtl::Variant(password), rtl::Variant(QStringLiteral("U")),
                                  rtl::Variant(company), rtl::Variant(program),
                                  rtl::Variant(QStringLiteral("127.0.0.1")),
                                  rtl::Variant(QStringLiteral("DCOM")),
                                  rtl::Variant(QStringLiteral("N"))});
}

std::unique_ptr<hostfw::SDCOMConnection> connection(const QString& computerName)
{
    auto c = std::make_unique<hostfw::SDCOMConnection>();
    c->setComputerName(computerName);
    c->setServerGUID(QLatin1String(protocol::kClassicServer.classId));
    c->setServerName(QLatin1String(protocol::kClassicServer.progId));
    return c;
}

int programLogin(hostfw::SDCOMConnection& c, const rtl::Variant& login, rtl::Variant& output,
                 QString& text)
{
    rtl::Variant in = login;
    // Bounds 0 to -1 make an array without elements, so the call starts from an empty array and
    // not an unset variant.
    output = rtl::Variant::createArray(0, -1);
    rtl::Variant err{QString()};
    const rtl::Variant r = c.appServer().call(QStringLiteral("ProgramLogin"), in, output, err);
    text = err.toStringOrEmpty();
    return r.toInt();
}

rtl::Variant signIn(hostfw::SDCOMConnection& c, const rtl::Variant& login)
{
    rtl::Variant output;
    QString text;
    if (programLogin(c, login, output, text) != 0)
        throw rtl::Exception(QStringLiteral("ProgramLogin: ") + text);
    return output;
}

std::unique_ptr<hostfw::SDCOMConnection> signedIn(const QString& computerName, const QString& user,
                                                  const QString& password, int company,
                                                  const QString& program, rtl::Variant* output)
{
    auto c = connection(computerName);
    // A refusal throws here: the unique_ptr then frees the connection, and the caller's output
    // keeps its earlier value.
    const rtl::Variant out = signIn(*c, loginArray(user, password, company, program));
    if (output)
        *output = out;
    return c;
}

} // namespace harness
