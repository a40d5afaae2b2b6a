// The demo-data generator on real SQLite files: deterministic by seed, complete (companies,
// logo, user with a verifiable hash, grants, programs, divisions), all or nothing.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include "appserver/core/signin.h"
#include "appserver/services/demo/demo_data.h"
#include "rtl/errors.h"
#include "schema/schema.h"

namespace {

// Every test works on real database files in its own temporary directory. Connections are recorded
// by name in open() and released in TearDown, before the directory member is destroyed and its
// files removed.
class DemoData : public ::testing::Test {
protected:
    QSqlDatabase open(const QString& name)
    {
        // The name serves as both connection name and file name, so it must be unique within a
        // test: addDatabase replaces an existing connection of the same name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir.filePath(name + QStringLiteral(".sqlite")));
        EXPECT_TRUE(db.open());
        schema::applySchema(db);
        names << name;
        return db;
    }
    void TearDown() override
    {
        // The test body has ended by now, so its local QSqlDatabase handles are gone, as
        // removeDatabase requires.
        for (const QString& n : names)
            QSqlDatabase::removeDatabase(n);
    }
    // Hashes the values in the order the query returns them, so the SQL needs an ORDER BY. The '|'
    // after each value keeps column borders visible: "ab", "c" gives "ab|c|" and "a", "bc" gives
    // "a|bc|". A null and an empty text hash alike.
    static QByteArray digest(QSqlDatabase db, const QString& sql)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        QCryptographicHash h(QCryptographicHash::Sha256);
        while (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                h.addData(QByteArray(q.value(i).toString().toUtf8() + '|'));
        return h.result();
    }
    // Reads the first column of the first row. A failed query is reported but does not stop the
    // test, and the value is then 0.
    static qint64 scalar(QSqlDatabase db, const QString& sql)
    {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql) && q.next()) << sql.toStdString();
        return q.value(0).toLongLong();
    }
    QTemporaryDir dir;
    QStringList names;
};

// Small row counts keep the seeding short, and the tests compare against these exact numbers. The
// password differs from the default one, so a test can tell which of the two was stored.
appserver::demo::DemoOptions options(quint32 seed)
{
    appserver::demo::DemoOptions o;
    o.loans = 300;
    o.employees = 50;
    o.seed = seed;
    o.password = QStringLiteral("Otra-Clave.9");
    return o;
}

} // namespace

TEST_F(DemoData, SameSeedSameRows)
{
    QSqlDatabase a = open(QStringLiteral("a")), b = open(QStringLiteral("b")),
                 c = open(QStringLiteral("c"));
    // Equal seeds in separate files must give equal digests. The third file, with another seed,
    // shows that the seed really changes the rows and that the digest notices it.
    appserver::demo::seedDemoData(a, QStringLiteral("SQLite"), options(7));
    appserver::demo::seedDemoData(b, QStringLiteral("SQLite"), options(7));
    appserver::demo::seedDemoData(c, QStringLiteral("SQLite"), options(8));
    for (const char* sql : {"SELECT * FROM BP_EMPRE ORDER BY COD_EMPR, RMT_PRES",
                            "SELECT * FROM BI_EMPLE ORDER BY COD_EMPR, COD_EMPL"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(digest(a, QLatin1String(sql)), digest(b, QLatin1String(sql)));
        EXPECT_NE(digest(a, QLatin1String(sql)), digest(c, QLatin1String(sql)));
    }
    EXPECT_EQ(scalar(a, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), 300);
    EXPECT_EQ(scalar(a, QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE")), 50);
    // Loans must exist in the second company too, and some must have a status other than 'A'; a
    // generator that filled only one company or one status would fail here.
    EXPECT_GT(scalar(a, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE COD_EMPR = 2")), 0);
    EXPECT_GT(scalar(a, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE WHERE EST_PRES <> 'A'")), 0);
    // Every loan belongs to an employee of its own company.
    EXPECT_EQ(scalar(a, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE L WHERE NOT EXISTS (SELECT 1 "
                                       "FROM BI_EMPLE E WHERE E.COD_EMPR = L.COD_EMPR AND "
                                       "E.COD_EMPL = L.COD_EMPL)")),
              0);
}

TEST_F(DemoData, UserCompaniesProgramsAndDivisions)
{
    QSqlDatabase db = open(QStringLiteral("full"));
    appserver::demo::seedDemoData(db, QStringLiteral("SQLite"), options(1));
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COD_USUA, HAS_CLAV FROM GN_USUAR")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("DEMO    "));
    const QString hash = q.value(1).toString();
    EXPECT_TRUE(hash.startsWith(QStringLiteral("$argon2id$")));
    EXPECT_TRUE(appserver::verifyPassword(hash, QStringLiteral("Otra-Clave.9")));
    // The default password must not open the account once the options give another.
    EXPECT_FALSE(appserver::verifyPassword(hash, appserver::demo::defaultDemoPassword()));
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_USEMP")), 2);
    EXPECT_EQ(scalar(db,
                     QStringLiteral("SELECT COUNT(*) FROM GN_PROGR WHERE COD_PROG = 'NBpDecom'")),
              1);
    EXPECT_GT(scalar(db, QStringLiteral("SELECT COUNT(*) FROM gn_divip WHERE cod_loca > 0")), 0);

    // Ordered by company, the first row holds a BMP logo of 160 by 100 and the second holds null,
    // so the data covers a company with a logo and one without.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT BMP_REPO FROM GN_EMPRE ORDER BY COD_EMPR")));
    ASSERT_TRUE(q.next());
    QImage logo;
    EXPECT_TRUE(logo.loadFromData(q.value(0).toByteArray(), "BMP"));
    EXPECT_EQ(logo.size(), QSize(160, 100));
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.value(0).isNull());
}

TEST_F(DemoData, AFailedSeedLeavesNothing)
{
    QSqlDatabase db = open(QStringLiteral("twice"));
    appserver::demo::seedDemoData(db, QStringLiteral("SQLite"), options(1));
    // A second seed collides on the program master and must add nothing at all.
    try {
        // The line after the call is reached only if the second seed did not throw. ADD_FAILURE
        // records that without throwing, so the catch does not hide it.
        appserver::demo::seedDemoData(db, QStringLiteral("SQLite"), options(2));
        ADD_FAILURE() << "no failure";
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_TRUE(e.message()
                        .startsWith(QStringLiteral("Error al crear los datos de demostración: ")));
    }
    // The totals are those of the first seed alone; rows kept from the second would push them past
    // 300 loans and 2 companies.
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), 300);
    EXPECT_EQ(scalar(db, QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE")), 2);
}
