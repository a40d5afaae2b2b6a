// The loan-selection module against the real server: the base statement, the labels and the
// record-count label, and names looked up only for the rows a grid shows or the code reads.
#include <QApplication>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>

#include <gtest/gtest.h>

#include "host/data/datasetmodel.h"
#include "host/data/sclientdataset.h"
#include "process/DBpDecom.h"
#include "session.h"
#include "tests/support/harness/server_process.h"

namespace {

// Built on the first call and shared by all the cases of this program, so a change to its database
// is seen by the cases that run later.
harness::DemoServerProcess& server()
{
    static harness::DemoServerProcess s(harness::DemoSize{600, 80});
    return s;
}

class DtmBpDecomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs without a
        // server.
        ASSERT_TRUE(server().running());
        proctest::setSession(server().computerName());
        conn = proctest::signedIn(server().computerName());
        dtm.setRemoteServer(conn.get());
        dtm.setRecordCountLabel(&label);
        label.setText(QStringLiteral("0"));
    }
    // The fixture owns the connection and the module gets a plain pointer to it. Members are
    // destroyed in reverse order, so conn must stay declared before dtm to outlive it.
    std::unique_ptr<hostfw::SDCOMConnection> conn;
    TDtmBpDecom dtm;
    QLabel label;
};

TEST_F(DtmBpDecomTest, StatementFieldsAndLabels)
{
    SClientDataSet& q = *dtm.QryBpDecom;
    EXPECT_EQ(QStringLiteral("SELECT * FROM BP_EMPRE\nWHERE EST_PRES = 'A'"), q.commandText());
    EXPECT_EQ(2, q.sql().size());
    EXPECT_EQ(QStringLiteral("DtsPBpDecom"), q.providerName());
    // Indexes run from 0 to 45, and the field at the last one is calculated.
    ASSERT_EQ(46, q.fieldCount());
    EXPECT_EQ(QStringLiteral("COD_EMPR"), q.field(0)->fieldName());
    EXPECT_EQ(QStringLiteral("RMT_RELI"), q.field(44)->fieldName());
    EXPECT_TRUE(q.field(45)->isCalculated());
    struct Row {
        const char* field;
        const char* label;
    };
    // The last two rows have no title of their own, so their label is the field name.
    for (const Row& r : {Row{"RMT_PRES", "Consecutivo Préstamo"}, Row{"COD_EMPL", "Identificación"},
                         Row{"FEC_EXT1", "Fecha de Abono"}, Row{"TIP_COMB", "Tipo Combinación"},
                         Row{"RMT_RELI", "Secuencial Reliquidación"}, Row{"DtfNmbEmpl", "Nombre"},
                         Row{"ACT_USUA", "ACT_USUA"}, Row{"RMT_SOLI", "RMT_SOLI"}})
        EXPECT_EQ(QString::fromUtf8(r.label),
                  q.fieldByName(QString::fromLatin1(r.field))->displayLabel())
            << r.field;
    EXPECT_EQ(QStringLiteral("DtsPBiemple"), dtm.QryBiemple->providerName());
    EXPECT_EQ((QStringList{QStringLiteral("COD_EMPR"), QStringLiteral("COD_EMPL")}),
              dtm.QryBiemple->params().names());
}

TEST_F(DtmBpDecomTest, OpensOnlyActiveLoansAndCountsThem)
{
    SClientDataSet& q = *dtm.QryBpDecom;
    q.open();
    // Without this an empty result would let the loop below pass with nothing checked.
    ASSERT_GT(q.recordCount(), 0);
    EXPECT_EQ(QString::number(q.recordCount()), label.text());
    for (q.first(); !q.eof(); q.next())
        ASSERT_EQ(QStringLiteral("A"), q.fieldByName(QStringLiteral("EST_PRES"))->asString());
    // The loop visited each row but read just EST_PRES; moving through the rows must not cost a
    // name lookup either.
    EXPECT_EQ(0, dtm.nameLookups()) << "opening computes no names";
    q.close();
    EXPECT_EQ(QStringLiteral("0"), label.text());
}

TEST_F(DtmBpDecomTest, NameOfTheHolderAndOfAMissingEmployee)
{
    SClientDataSet& q = *dtm.QryBpDecom;
    q.open();
    q.first();
    const QString name = q.fieldByName(QStringLiteral("DtfNmbEmpl"))->asString();
    EXPECT_FALSE(name.trimmed().isEmpty());
    EXPECT_EQ(name, name.trimmed()) << "given names and surnames trimmed, one space between";
    EXPECT_TRUE(name.contains(QLatin1Char(' ')));
    EXPECT_EQ(1, dtm.nameLookups());
    q.fieldByName(QStringLiteral("DtfNmbEmpl"))->asString();
    EXPECT_EQ(1, dtm.nameLookups()) << "a row is computed once until it changes";

    // A loan of an employee who is not on file.
    SClientDataSet& b = *dtm.QryBiemple;
    // Closed first so that the open below runs with the two parameters set here.
    b.close();
    b.paramByName(QStringLiteral("COD_EMPR")).setAsSmallInt(1);
    b.paramByName(QStringLiteral("COD_EMPL")).setAsFloat(987654321.0);
    b.open();
    EXPECT_TRUE(b.isEmpty());
    // With no row both fields read as empty text, and joining them leaves the separator alone: ""
    // + " " + "".
    EXPECT_EQ(QStringLiteral(" "),
              b.fieldByName(QStringLiteral("NOM_EMPL"))->asString().trimmed() + QLatin1Char(' ') +
                  b.fieldByName(QStringLiteral("APE_EMPL"))->asString().trimmed());
}

TEST_F(DtmBpDecomTest, LoanOfAnEmployeeNotOnFileGetsASingleSpace)
{
    SClientDataSet& q = *dtm.QryBpDecom;
    q.open();
    q.last();
    // Read before the close, while the data set still stands on the last row.
    const double employee = q.fieldByName(QStringLiteral("COD_EMPL"))->asFloat();
    q.close();
    {
        // A second connection goes straight to the database file behind the server. The block ends
        // the life of db and its query before removeDatabase, which Qt requires: a connection
        // still in use there draws a warning and leaves queries broken.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("borrar"));
        db.setDatabaseName(server().databaseFile());
        ASSERT_TRUE(db.open());
        QSqlQuery del(db);
        del.prepare(QStringLiteral("DELETE FROM BI_EMPLE WHERE COD_EMPR = 1 AND COD_EMPL = ?"));
        del.addBindValue(employee);
        ASSERT_TRUE(del.exec());
        // A DELETE that matches no row also succeeds in exec, so the affected rows are checked as
        // well.
        ASSERT_GT(del.numRowsAffected(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("borrar"));
    q.open();
    // The data set was opened again after the deletion, so the name is worked out against the
    // changed table. The loan itself is still there and can be located.
    ASSERT_TRUE(q.locate(QStringLiteral("COD_EMPL"), rtl::Variant(employee)));
    EXPECT_EQ(QStringLiteral(" "), q.fieldByName(QStringLiteral("DtfNmbEmpl"))->asString());
}

TEST_F(DtmBpDecomTest, GridAsksNamesOnlyForTheRowsItShows)
{
    SClientDataSet& q = *dtm.QryBpDecom;
    q.open();
    const int total = q.recordCount();
    // Enough rows to make the limit of 40 lookups below mean something: a grid that asked for each
    // row would go far past it.
    ASSERT_GT(total, 200);
    hostfw::DataSetModel model(&q);
    // The last name belongs to no field and the model leaves it out, so four names give three
    // columns.
    model.setColumns({QStringLiteral("RMT_PRES"), QStringLiteral("COD_EMPL"),
                      QStringLiteral("DtfNmbEmpl"), QStringLiteral("NO_EXISTE")});
    EXPECT_EQ(3, model.columnCount());
    QTableView view;
    view.resize(640, 180);
    view.setModel(&model);
    view.show();
    // The view asks the model for cell data while it lays out and paints, so the events must run
    // before the lookups are counted.
    QApplication::processEvents();
    view.repaint();
    QApplication::processEvents();
    const int shown = dtm.nameLookups();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 40) << "of " << total << " rows";
    view.scrollToBottom();
    view.repaint();
    QApplication::processEvents();
    // The jump to the end may cost about one more screenful and not the rows passed over. With 8
    // lookups before it, the total must stay below 26.
    EXPECT_LT(dtm.nameLookups(), 2 * shown + 10);
}

} // namespace
