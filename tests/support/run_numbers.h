#pragma once

#include <stdexcept>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// Run numbers as a sign-in hands them out (GN_SESIO), for tests that use fixed numbers.
namespace testruns {

// Records that `run` was handed out to `user`, as ProgramLogin would have.
inline void handRunNumber(QSqlDatabase db, int run, const QString& user, int company = 1)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM GN_SESIO WHERE RMT_SESI = ?"));
    q.addBindValue(run);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
    q.prepare(
        QStringLiteral("INSERT INTO GN_SESIO (RMT_SESI, COD_USUA, COD_EMPR, ACT_USUA, "
                       "ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, '2024-01-02 08:00:00.000', 'A')"));
    const QString code = user.trimmed().toUpper().leftJustified(8, QLatin1Char(' '));
    q.addBindValue(run);
    q.addBindValue(code);
    q.addBindValue(company);
    q.addBindValue(code);
    if (!q.exec())
        throw std::runtime_error(q.lastError().text().toStdString());
}

} // namespace testruns
