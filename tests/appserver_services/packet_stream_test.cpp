// The streamed select: the packet written row by row from the cursor reads back exactly as the
// packet select() builds, cell by cell (type and value), on SQLite through its C API (a
// connection that keeps statements), on SQLite through the driver, and on PostgreSQL.
#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "appserver/sql/service_sql.h"
#include "appserver/sql/statement_cache.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "rtl/errors.h"

namespace {

using appserver::ServiceSql;
using datacore::DataPacketField;

const std::vector<DataPacketField> kFields = {{"S", ftSmallint},    {"I", ftInteger},
                                              {"L", ftLargeint},    {"F", ftFloat},
                                              {"D", ftDateTime},    {"DD", ftDate},
                                              {"T", ftString, 10},  {"C", ftFixedChar, 3},
                                              {"M", ftMemo},        {"B", ftBlob},
                                              {"ABSENT", ftInteger}};

// Rows of ordinary values, Nulls, and values another type than the column's stores.
void fill(QSqlDatabase& db, bool sqlite)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sqlite ? "CREATE TABLE T_STREAM (K INTEGER, S SMALLINT, I INTEGER, "
                                "L BIGINT, F DOUBLE PRECISION, D TIMESTAMP, DD DATE, "
                                "T VARCHAR(10), C CHAR(3), M TEXT, B BLOB)"
                              : "CREATE TABLE T_STREAM (K INTEGER, S SMALLINT, I INTEGER, "
                                "L BIGINT, F DOUBLE PRECISION, D TIMESTAMP, DD DATE, "
                                "T VARCHAR(10), C CHAR(3), M TEXT, B BYTEA)"))
        << q.lastError().text().toStdString();
    const char* rows[] = {
        "1, 7, -2147483648, 9007199254740993, 0.1, '2024-03-05 10:20:30.456', '2024-03-05', "
        "'Ñandú', 'AB ', 'línea 1\nlínea 2', NULL",
        "2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
        "3, -32768, 0, -1, -1e300, '1899-12-30 00:00:00', '1850-01-01', '', 'x', '', NULL",
    };
    for (const char* r : rows)
        ASSERT_TRUE(q.exec(QString("INSERT INTO T_STREAM VALUES (%1)").arg(r)))
            << q.lastError().text().toStdString();
    if (sqlite) {
        // What a loosely typed file may hold: text in number columns, a date that is not one,
        // a blob in a text column, a real in an integer column.
        ASSERT_TRUE(q.exec("INSERT INTO T_STREAM VALUES (4, '12', 'abc', 2.5, '3.25', "
                           "'no es fecha', 45000.5, X'C3A9', 7, X'00FF', X'0001FF')"));
    }
}

void expectSamePackets(ServiceSql& sql)
{
    const QString text = "SELECT * FROM T_STREAM WHERE K >= :PK ORDER BY K";
    const appserver::SqlParams params = {{"PK", rtl::Variant(1)}};
    const datacore::DataPacket built = sql.select(text, params, kFields);
    for (int round = 0; round < 2; ++round) { // the second time from the kept statement
        std::string out;
        protocol::JsonWriter w(out);
        sql.writeSelect(text, params, kFields, w);
        const datacore::DataPacket streamed = protocol::readPacket(out);
        ASSERT_EQ(streamed.fields.size(), kFields.size());
        ASSERT_EQ(streamed.rows.size(), built.rows.size());
        for (size_t r = 0; r < built.rows.size(); ++r)
            for (size_t c = 0; c < kFields.size(); ++c) {
                const rtl::Variant& a = built.rows[r][c];
                const rtl::Variant& b = streamed.rows[r][c];
                EXPECT_EQ(a.type(), b.type())
                    << "row " << r << " " << kFields[c].name.toStdString();
                if (!a.isNull() && a.type() == b.type()) {
                    EXPECT_TRUE(a == b)
                        << "row " << r << " " << kFields[c].name.toStdString() << ": "
                        << a.toString().toStdString() << " / " << b.toString().toStdString();
                }
            }
    }
}

TEST(PacketStream, SqliteThroughItsOwnApiAndThroughTheDriver)
{
    QTemporaryDir dir;
    for (bool kept : {true, false}) {
        const QString name = kept ? "stream-kept" : "stream-driver";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(dir.filePath(name + ".db"));
            ASSERT_TRUE(db.open());
            fill(db, true);
            if (kept)
                appserver::keepStatements(name);
            ServiceSql sql(db);
            expectSamePackets(sql);
            // A failing statement raises the database's text and leaves nothing written that
            // counts: the dispatcher replaces the reply.
            std::string out;
            protocol::JsonWriter w(out);
            EXPECT_THROW(sql.writeSelect("SELECT * FROM NO_SUCH_TABLE", {}, kFields, w),
                         rtl::EDatabaseError);
            appserver::dropStatements(name);
        }
        QSqlDatabase::removeDatabase(name);
    }
}

TEST(PacketStream, PostgreSqlThroughTheDriver)
{
    if (qEnvironmentVariableIsEmpty("CBP_PG_HOST"))
        GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "stream-pg");
        db.setHostName(qEnvironmentVariable("CBP_PG_HOST"));
        db.setPort(qEnvironmentVariableIntValue("CBP_PG_PORT"));
        db.setUserName(qEnvironmentVariable("CBP_PG_USER", "postgres"));
        db.setDatabaseName("postgres");
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("DROP TABLE IF EXISTS T_STREAM");
        fill(db, false);
        appserver::keepStatements("stream-pg");
        ServiceSql sql(db);
        expectSamePackets(sql);
        appserver::dropStatements("stream-pg");
        QSqlQuery(db).exec("DROP TABLE T_STREAM");
    }
    QSqlDatabase::removeDatabase("stream-pg");
}

} // namespace
