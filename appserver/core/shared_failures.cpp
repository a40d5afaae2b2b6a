/*
 * Counts, records and clears failed sign-ins in GN_FALIN, one row per failure. counts reads the
 * rows that failed inserts; succeeded and expire delete them. Every time comparison is made by the
 * database, so the clocks of the servers don't matter.
 */
#include "appserver/core/shared_failures.h"

#include "appserver/core/database.h"
#include "appserver/sql/service_sql.h"

namespace appserver {

namespace {

// What the table holds of a client's words is cut to its columns.
rtl::Variant userCode(const QString& user)
{
    // Writing, counting and deleting share this cut; otherwise a longer name would be stored short
    // and not found again.
    return rtl::Variant(user.left(30));
}

rtl::Variant addressText(const QString& address)
{
    return rtl::Variant(address.left(64));
}

} // namespace

SharedFailures::Counts SharedFailures::counts(const QString& user, const QString& address)
{
    // Built once, in the order of the SELECT's columns, which is also the order in which the
    // counts are read below.
    static const std::vector<datacore::DataPacketField> fields = [] {
        std::vector<datacore::DataPacketField> f(3);
        f[0].name = QStringLiteral("NRO_DIRE");
        f[1].name = QStringLiteral("NRO_PARE");
        f[2].name = QStringLiteral("NRO_USUA");
        for (auto& x : f)
            x.type = ftInteger;
        return f;
    }();
    ServiceSql sql(database_.threadConnection());
    // One pass gives three counts over the remembered rows. If a user failed twice from this
    // address and three times elsewhere, pair is 2 and user is 5. NRO_DIRE takes in other users of
    // the address, but only within the shorter of the two windows, since the WHERE limits it too.
    const auto p = sql.select(
        QStringLiteral(
            "SELECT COUNT(*) FILTER (WHERE DIR_CLIE = :dir AND FEC_FALL >= LOCALTIMESTAMP - "
            "make_interval(secs => :rate)) AS NRO_DIRE, "
            "COUNT(*) FILTER (WHERE DIR_CLIE = :dir AND COD_USUA = :usr) AS NRO_PARE, "
            "COUNT(*) FILTER (WHERE COD_USUA = :usr) AS NRO_USUA "
            "FROM GN_FALIN WHERE (DIR_CLIE = :dir OR COD_USUA = :usr) "
            "AND FEC_FALL >= LOCALTIMESTAMP - make_interval(secs => :kept)"),
        {{QStringLiteral("dir"), addressText(address)},
         {QStringLiteral("usr"), userCode(user)},
         {QStringLiteral("rate"), rtl::Variant(int(rateWindow_.count()))},
         {QStringLiteral("kept"), rtl::Variant(int(remembered_.count()))}},
        fields);
    Counts c;
    if (!p.rows.empty()) {
        c.address = p.rows[0][0].toInt();
        c.pair = p.rows[0][1].toInt();
        c.user = p.rows[0][2].toInt();
    }
    return c;
}

void SharedFailures::failed(const QString& user, const QString& address)
{
    ServiceSql sql(database_.threadConnection());
    sql.exec(QStringLiteral("INSERT INTO GN_FALIN (DIR_CLIE, COD_USUA, FEC_FALL) "
                            "VALUES (:dir, :usr, LOCALTIMESTAMP)"),
             {{QStringLiteral("dir"), addressText(address)},
              {QStringLiteral("usr"), userCode(user)}});
}

void SharedFailures::succeeded(const QString& user, const QString& address)
{
    ServiceSql sql(database_.threadConnection());
    // Both columns must match: the user's failures from other addresses and other users' failures
    // from this one remain.
    sql.exec(QStringLiteral("DELETE FROM GN_FALIN WHERE DIR_CLIE = :dir AND COD_USUA = :usr"),
             {{QStringLiteral("dir"), addressText(address)},
              {QStringLiteral("usr"), userCode(user)}});
}

int SharedFailures::expire()
{
    ServiceSql sql(database_.threadConnection());
    // The exact complement of the limit in counts(), so a row goes only when it would no longer be
    // counted.
    return sql.exec(QStringLiteral("DELETE FROM GN_FALIN WHERE FEC_FALL < LOCALTIMESTAMP - "
                                   "make_interval(secs => :kept)"),
                    {{QStringLiteral("kept"), rtl::Variant(int(remembered_.count()))}});
}

} // namespace appserver
