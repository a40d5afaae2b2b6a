// The selection button over a direct query on a real SQLite file: the database itself reads
// the rendered literals, so quotes, semicolons and comment markers in values must stay values.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/data/sdatabase.h"
#include "host/data/squery.h"
#include "host/ui/tnudbqbe.h"

using namespace hostfw;

namespace {

TEST(QbeDirectQuery, HostileTextsAreComparedAsTheyAre)
{
    QTemporaryDir dir;
    SDatabase db;
    db.setDriverID(QStringLiteral("SQLite"));
    db.setParam(QStringLiteral("DATABASE"), dir.filePath(QStringLiteral("qbe.db")));
    db.open();
    db.execSQL(QStringLiteral("CREATE TABLE T_QBE (K INTEGER, TXT VARCHAR(60), VAL DOUBLE)"));
    const QStringList texts = {QStringLiteral("x' OR 1=1 --"),
                               QStringLiteral("'; DROP TABLE T_QBE; --"), QStringLiteral("a/*b*/c"),
                               QStringLiteral("O'Brien"), QStringLiteral("plain")};
    for (int i = 0; i < texts.size(); ++i) {
        SQuery ins;
        ins.setConnection(&db);
        ins.sql() << QStringLiteral("INSERT INTO T_QBE (K, TXT, VAL) VALUES (:K, :TXT, :VAL)");
        ins.paramByName(QStringLiteral("K")).setAsInteger(i + 1);
        ins.paramByName(QStringLiteral("TXT")).setAsString(texts[i]);
        ins.paramByName(QStringLiteral("VAL")).setAsFloat(i + 0.5);
        ins.execSQL();
    }
    SQuery q;
    q.setConnection(&db);
    q.sql() << QStringLiteral("SELECT * FROM T_QBE") << QStringLiteral("WHERE K > 0");
    TNUDBQbe qbe;
    qbe.setDataSet(&q);
    q.open();
    ASSERT_EQ(5, q.recordCount());
    // Each text selects its own row and nothing else.
    for (int i = 0; i < texts.size(); ++i) {
        qbe.applyCriteria({{QStringLiteral("TXT"),
                            ColumnKind::Text,
                            CriterionOp::Equal,
                            {rtl::Variant(texts[i])}}});
        ASSERT_EQ(1, q.recordCount()) << texts[i].toStdString();
        EXPECT_EQ(i + 1, q.fieldByName(QStringLiteral("K"))->asInteger());
    }
    // A list and a number range mixing in the hostile ones.
    qbe.applyCriteria({{QStringLiteral("TXT"),
                        ColumnKind::Text,
                        CriterionOp::In,
                        {rtl::Variant(texts[0]), rtl::Variant(texts[3])}},
                       {QStringLiteral("VAL"),
                        ColumnKind::Float,
                        CriterionOp::Between,
                        {rtl::Variant(0.0), rtl::Variant(3.9)}}});
    EXPECT_EQ(2, q.recordCount());
    EXPECT_EQ(4, q.sql().size()); // the statement and one line per criterion
    // The table is still there with its rows.
    qbe.applyCriteria({});
    EXPECT_EQ(5, q.recordCount());
}

} // namespace
