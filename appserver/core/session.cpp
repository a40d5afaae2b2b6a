/*
 * Keeps the identity of one connected instance and answers access questions from it. signIn tells
 * the attached store first and then passes the identity to restore; signOut clears the instance
 * before the store's entry. The grant checks read what restore left.
 */
#include "appserver/core/session.h"

#include <algorithm>

#include "appserver/core/database.h"
#include "appserver/core/instance_store.h"
#include "protocol/messages.h"

namespace appserver {

Session::Session(QString classId, QString progId, QString peerAddress, const Database* database)
    : classId_(std::move(classId)), progId_(std::move(progId)),
      peerAddress_(std::move(peerAddress)), database_(database)
{
}

bool Session::isBridge() const
{
    const auto* c = protocol::findServerClass(classId_, progId_);
    return c && c->bridge;
}

bool Session::isGranted(int company) const
{
    const auto& g = info_.grantedCompanies;
    // The flag counts as well as the list: an instance that is not signed in is granted nothing.
    return signedIn_ && std::find(g.begin(), g.end(), company) != g.end();
}

void Session::authorizeCompany(int company) const
{
    if (!isGranted(company))
        throw AccessDenied(QStringLiteral("El usuario no tiene acceso a la empresa %1")
                               .arg(company));
}

QSqlDatabase Session::database() const
{
    if (!database_)
        throw rtl::EDatabaseError(QStringLiteral("El servidor no tiene base de datos"));
    return database_->threadConnection();
}

QString Session::databaseKind() const
{
    // Empty without a database, where database() raises.
    return database_ ? database_->kind() : QString();
}

void Session::signIn(SignInInfo info)
{
    if (store_)
        store_->signedIn(storeKey_, info);
    restore(std::move(info));
}

void Session::restore(SignInInfo info)
{
    info_ = std::move(info);
    signedIn_ = true;
}

void Session::signOut()
{
    // Kept from before the reset, so that signing out an instance that was not signed in leaves
    // the store untouched.
    const bool was = signedIn_;
    info_ = SignInInfo();
    signedIn_ = false;
    // An identity left in the database would still answer on the other servers.
    if (was && store_)
        store_->signedOut(storeKey_);
}

} // namespace appserver
