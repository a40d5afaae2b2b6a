// Covers ReConsultar (queries and client datasets), VerOrden, NumeroColumna, BuscarDataset and
// the dataset form of SentenciaWhere, on real queries counted through the statement trace.
#include "tests/gnlibre/db/seqfixture.h"

#include <QTableView>

#include "host/app/tapplication.h"
#include "host/data/datasetmodel.h"
#include "host/data/sclientdataset.h"
#include "host/data/squery.h"
#include "rtl/errors.h"

namespace {

// A provider that runs the client dataset's statement on a connection and counts the calls.
class CountingProvider : public datacore::IProviderSource {
public:
    explicit CountingProvider(SDatabase& db) : db_(db) {}
    // The provider name is ignored and the command text runs as received. The call is counted
    // before the statement runs, so one that fails is counted too.
    datacore::DataPacket fetch(const QString&, const QString& commandText,
                               const TParams& params) override
    {
        ++calls;
        return db_.select(commandText, params);
    }
    int calls = 0;

private:
    SDatabase& db_;
};

// Sets up a small table and a query with two parameters. PCOD 5 with PNOM 'A' matches two rows, 5
// with 'B' one, and 6 with 'A' one, so the record count shows which values were really used.
class RequeryTest : public SeqDbTest {
protected:
    void SetUp() override
    {
        SeqDbTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so without this check the
        // code below would use a connection that was never made.
        if (IsSkipped())
            return;
        db_->execSQL(QStringLiteral("CREATE TABLE T_RQ (COD INTEGER, NOM VARCHAR(10))"));
        db_->execSQL(QStringLiteral("INSERT INTO T_RQ VALUES (5, 'A'), (5, 'B'), (6, 'A')"));
        q_ = std::make_unique<SQuery>();
        q_->setObjectName(QStringLiteral("QryPrueba"));
        q_->setConnection(db_.get());
        q_->setSqlText(QStringLiteral(
            "SELECT COD, NOM FROM T_RQ WHERE COD = :PCOD AND NOM >= :PNOM ORDER BY NOM"));
    }
    void TearDown() override
    {
        // The query holds a raw pointer to the connection, so it is destroyed before the base
        // class takes its own parts down.
        q_.reset();
        SeqDbTest::TearDown();
    }
    // SELECT statements sent on the fixture's connection.
    int selects() const
    {
        // Counts by the start of the text, which leaves out the CREATE and INSERT of the setup.
        // The result is a running total over the trace, so the tests compare growing numbers.
        int n = 0;
        for (const QString& t : db_->trace().texts())
            n += t.startsWith(QStringLiteral("SELECT COD")) ? 1 : 0;
        return n;
    }
    std::unique_ptr<SQuery> q_;
};

// The declared type decides how a value is stored: the integer 5 arrives as a smallint because
// PCOD was declared so. After opening, the query stands on row 1 of 2.
TEST_P(RequeryTest, ClosedQueryGetsTheValuesByDeclaredTypeAndStandsOnTheFirstRow)
{
    q_->paramByName(QStringLiteral("PCOD")).setDataType(ftSmallint);
    q_->paramByName(QStringLiteral("PNOM")).setDataType(ftString);
    mod_->ReConsultar(q_.get(), {rtl::Variant(5), rtl::Variant("A")});
    ASSERT_TRUE(q_->active());
    EXPECT_EQ(q_->recordCount(), 2);
    EXPECT_EQ(q_->recNo(), 1);
    EXPECT_EQ(q_->params()[0].value().baseType(), rtl::varSmallint);
    EXPECT_EQ(q_->params()[1].value().toString(), QStringLiteral("A"));
    // A small integer beyond 16 bits keeps its low 16 bits: 65541 becomes 5.
    q_->close();
    mod_->ReConsultar(q_.get(), {rtl::Variant(65541), rtl::Variant("A")});
    EXPECT_EQ(q_->params()[0].value().toInt(), 5);
    EXPECT_EQ(q_->recordCount(), 2);
}

// The SELECT total goes 1 after the first call, still 1 for equal values, 3 after two forced
// calls, 4 for an empty list and 5 for new values. Leaving out the third argument gives the same
// result as false.
TEST_P(RequeryTest, EqualValuesRunTheStatementOnceUnlessForced)
{
    const rtl::VariantList values = {rtl::Variant(5), rtl::Variant("A")};
    mod_->ReConsultar(q_.get(), values);
    // Moves off the first row, so that the return to it by the next call can be seen even though
    // no statement is sent.
    q_->next();
    EXPECT_EQ(q_->recNo(), 2);
    mod_->ReConsultar(q_.get(), values);
    EXPECT_EQ(selects(), 1);
    EXPECT_EQ(q_->recNo(), 1); // only moved to the first row
    mod_->ReConsultar(q_.get(), values, false);
    EXPECT_EQ(selects(), 1);
    mod_->ReConsultar(q_.get(), values, true);
    mod_->ReConsultar(q_.get(), values, true);
    EXPECT_EQ(selects(), 3);
    mod_->ReConsultar(q_.get(), {}); // no values: always again
    EXPECT_EQ(selects(), 4);
    mod_->ReConsultar(q_.get(), {rtl::Variant(6), rtl::Variant("A")});
    EXPECT_EQ(selects(), 5);
    EXPECT_EQ(q_->recordCount(), 1);
}

// A null leaves the parameter as it was, so PNOM is still 'B' and one row is found. It also never
// counts as equal to the value held, so the statement runs again although the values in use are
// the same.
TEST_P(RequeryTest, ANullValueKeepsTheEarlierOneAndAlwaysRunsAgain)
{
    mod_->ReConsultar(q_.get(), {rtl::Variant(5), rtl::Variant("B")});
    mod_->ReConsultar(q_.get(), {rtl::Variant(5), rtl::Variant::null()});
    EXPECT_EQ(selects(), 2);
    EXPECT_EQ(q_->params()[1].value().toString(), QStringLiteral("B"));
    EXPECT_EQ(q_->recordCount(), 1);

    // A new query has no earlier value to fall back on, so the same null is an error here. The
    // message numbers parameters from 1 and names the query, which stays closed.
    SQuery fresh;
    fresh.setObjectName(QStringLiteral("QryNueva"));
    fresh.setConnection(db_.get());
    fresh.setSql(q_->sql());
    try {
        mod_->ReConsultar(&fresh, {rtl::Variant(5), rtl::Variant::null()});
        ADD_FAILURE() << "no error";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryNueva"));
    }
    EXPECT_FALSE(fresh.active());
}

// No types are declared here, so each parameter takes its type from the value it is given.
TEST_P(RequeryTest, ParametersWithoutDeclaredTypeTakeTheValuesType)
{
    mod_->ReConsultar(q_.get(), {rtl::Variant(5), rtl::Variant("A")});
    EXPECT_EQ(q_->params()[0].dataType(), ftInteger);
    EXPECT_EQ(q_->params()[1].dataType(), ftString);

    SQuery other;
    other.setObjectName(QStringLiteral("QryOtra"));
    other.setConnection(db_.get());
    // The condition holds for any boolean, so the three rows come back. The name appears twice in
    // the text but takes a single value from the list.
    other.setSqlText(QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE :PBOOL = :PBOOL"));
    mod_->ReConsultar(&other, {rtl::Variant(true)});
    EXPECT_EQ(other.params()[0].value().baseType(), rtl::varBoolean);
    EXPECT_EQ(other.recordCount(), 3);
}

// Too long a list fails on two different paths: on a closed query while the values are bound, and
// on an open one while they are compared with those in use. In the second case the query stays
// open with its earlier result.
TEST_P(RequeryTest, MoreValuesThanParametersRaiseTheListIndexError)
{
    const rtl::VariantList three = {rtl::Variant(5), rtl::Variant("A"), rtl::Variant(1)};
    EXPECT_THROW(mod_->ReConsultar(q_.get(), three), rtl::EListError); // while binding
    EXPECT_FALSE(q_->active());
    mod_->ReConsultar(q_.get(), {rtl::Variant(5), rtl::Variant("A")});
    EXPECT_THROW(mod_->ReConsultar(q_.get(), three), rtl::EListError); // same-values test
    EXPECT_TRUE(q_->active());
    // A list shorter than the parameters is no index error. This one fails because the text x
    // cannot be converted to the number that PCOD holds.
    EXPECT_THROW(mod_->ReConsultar(q_.get(), {rtl::Variant("x")}), rtl::EVariantError);
}

// Client datasets follow the same rule as queries: equal values reach the provider once, and
// forcing makes it two.
TEST_P(RequeryTest, ClientDatasetsRunThroughTheProviderOnceForEqualValues)
{
    CountingProvider provider(*db_);
    SClientDataSet cds;
    cds.setObjectName(QStringLiteral("CdsPrueba"));
    cds.setRemoteServer(&provider);
    cds.setProviderName(QStringLiteral("DtsPPrueba"));
    cds.setCommandText(q_->sqlText());
    cds.params().createParam(ftInteger, QStringLiteral("PCOD"));
    cds.params().createParam(ftString, QStringLiteral("PNOM"));
    mod_->ReConsultar(&cds, {rtl::Variant(5), rtl::Variant("A")});
    mod_->ReConsultar(&cds, {rtl::Variant(5), rtl::Variant("A")});
    EXPECT_EQ(provider.calls, 1);
    EXPECT_EQ(cds.recordCount(), 2);
    mod_->ReConsultar(&cds, {rtl::Variant(5), rtl::Variant("A")}, true);
    EXPECT_EQ(provider.calls, 2);
    // With PNOM emptied and a single value passed, the second parameter has nothing to send. The
    // error comes before the provider is called, so its count stays at 2.
    cds.params()[1].clear();
    cds.close();
    EXPECT_THROW(mod_->ReConsultar(&cds, {rtl::Variant(5)}), rtl::EDatabaseError);
    EXPECT_EQ(provider.calls, 2);
    // The clause runs from WHERE up to ORDER BY, without the ordering but with the blank before
    // it. It is taken from the command text, so a closed dataset will do.
    EXPECT_EQ(mod_->SentenciaWhere(&cds), QStringLiteral("WHERE COD = :PCOD AND NOM >= :PNOM "));
}

// Keeps the parameters it receives and returns the rows of a fixed statement.
class RecordingProvider : public datacore::IProviderSource {
public:
    explicit RecordingProvider(SDatabase& db) : db_(db) {}
    // The statement carrying the parameter never reaches the database, so values of any type can
    // be tried without depending on what each backend accepts.
    datacore::DataPacket fetch(const QString&, const QString&, const TParams& params) override
    {
        received = params;
        return db_.select(QStringLiteral("SELECT COD, NOM FROM T_RQ"));
    }
    TParams received;

private:
    SDatabase& db_;
};

TEST_P(RequeryTest, EachValueIsSetByTheDeclaredTypeOrElseByItsVariantType)
{
    // One case: the type declared, the value passed, then the type the parameter ends up with, the
    // variant type it stores and the value expected. The last three are checked apart because the
    // parameter type and the stored variant can disagree.
    struct Row {
        TFieldType declared;
        rtl::Variant value;
        TFieldType setAs;
        quint16 variantType;
        rtl::Variant expected;
    };
    // Declared types can be mapped to others: ftWord ends as ftInteger and ftCurrency as ftFloat.
    // Where the value's own type decides, it replaces the declared one, so 1.5 for ftLargeint
    // becomes ftFloat. The 64-bit 9 is the exception: the parameter stays ftBoolean and stores the
    // number unchanged.
    const Row rows[] = {
        {ftString, rtl::Variant(42), ftString, rtl::varUString, rtl::Variant("42")},
        {ftSmallint, rtl::Variant(65541), ftSmallint, rtl::varSmallint, rtl::Variant(5)},
        {ftWord, rtl::Variant("7"), ftInteger, rtl::varInteger, rtl::Variant(7)},
        {ftCurrency, rtl::Variant("2.5"), ftFloat, rtl::varDouble, rtl::Variant(2.5)},
        // A declared date takes the value converted to a number of days.
        {ftDate, rtl::Variant("44197"), ftDate, rtl::varDate, rtl::Variant(44197.0)},
        {ftDateTime, rtl::Variant(44197.5), ftDateTime, rtl::varDate, rtl::Variant(44197.5)},
        // Other declared types: the value's own variant type decides.
        {ftUnknown, rtl::Variant::fromSmallint(3), ftSmallint, rtl::varSmallint, rtl::Variant(3)},
        {ftBoolean, rtl::Variant(qint64(9)), ftBoolean, rtl::varInt64, rtl::Variant(9)},
        {ftWideString, rtl::Variant::fromDate(44197), ftDateTime, rtl::varDate,
         rtl::Variant(44197.0)},
        {ftTime, rtl::Variant::fromOleStr(QStringLiteral("x")), ftString, rtl::varUString,
         rtl::Variant("x")},
        {ftLargeint, rtl::Variant(1.5), ftFloat, rtl::varDouble, rtl::Variant(1.5)},
    };
    RecordingProvider provider(*db_);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "declared " << r.declared);
        // A new dataset for each case, so that no type or value left from the case before, nor the
        // rule for equal values, can affect the result.
        SClientDataSet cds;
        cds.setObjectName(QStringLiteral("CdsTipos"));
        cds.setRemoteServer(&provider);
        cds.setProviderName(QStringLiteral("DtsPPrueba"));
        cds.setCommandText(QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE :P IS NOT NULL"));
        cds.params().createParam(r.declared, QStringLiteral("P"));
        mod_->ReConsultar(&cds, {r.value});
        ASSERT_TRUE(cds.active());
        // Checks what the provider was handed, not what the dataset still holds.
        const TParam& p = provider.received[0];
        EXPECT_EQ(p.dataType(), r.setAs);
        EXPECT_EQ(p.value().baseType(), r.variantType);
        EXPECT_TRUE(p.value() == r.expected);
    }
    // A declared date given a date text is not a number: the variant conversion error.
    SClientDataSet cds;
    cds.setRemoteServer(&provider);
    cds.setCommandText(QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE :P IS NOT NULL"));
    cds.params().createParam(ftDate, QStringLiteral("P"));
    EXPECT_THROW(mod_->ReConsultar(&cds, {rtl::Variant("15/01/2021")}), rtl::EVariantError);
    EXPECT_FALSE(cds.active());
}

// The ordering is added as a line of its own with a leading blank, and the query is opened again
// at once, so 'B' is the first row under NOM DESC.
TEST_P(RequeryTest, VerOrdenAddsReplacesAndRemovesTheOrdering)
{
    SQuery q;
    q.setConnection(db_.get());
    q.setSql({QStringLiteral("SELECT COD, NOM FROM T_RQ"), QStringLiteral("WHERE COD = 5")});
    mod_->VerOrden(&q, QStringLiteral("NOM DESC"));
    EXPECT_EQ(q.sql(),
              QStringList({QStringLiteral("SELECT COD, NOM FROM T_RQ"),
                           QStringLiteral("WHERE COD = 5"), QStringLiteral(" ORDER BY NOM DESC")}));
    ASSERT_TRUE(q.active());
    EXPECT_EQ(q.fieldByName(QStringLiteral("NOM"))->asString(), QStringLiteral("B"));

    // An existing ordering is found whatever its case and cut from there on. The blank before it
    // remains, which is why the expected first line ends in one.
    q.setSql({QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE COD = 5 order by nom")});
    mod_->VerOrden(&q, QStringLiteral("NOM DESC"));
    EXPECT_EQ(q.sql(), QStringList({QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE COD = 5 "),
                                    QStringLiteral(" ORDER BY NOM DESC")}));
    // An ordering made of blanks counts as none. The two lines are cut as one text, so the line
    // break and the blank that led the ORDER BY line are left at the end of a single entry.
    mod_->VerOrden(&q, QStringLiteral(" \t "));
    // Everything before ORDER BY stays, line break and blank included.
    EXPECT_EQ(q.sql(),
              QStringList({QStringLiteral("SELECT COD, NOM FROM T_RQ WHERE COD = 5 \n ")}));
    EXPECT_EQ(q.recordCount(), 2);

    // An ordering that fails keeps the text and leaves the query closed.
    EXPECT_THROW(mod_->VerOrden(&q, QStringLiteral("NO_EXISTE")), rtl::EDatabaseError);
    EXPECT_FALSE(q.active());
    EXPECT_EQ(q.sql().last(), QStringLiteral(" ORDER BY NO_EXISTE"));
}

TEST_P(RequeryTest, NumeroColumnaFindsTheGridColumnOfAField)
{
    SQuery q;
    q.setConnection(db_.get());
    // The aliases are quoted to keep their mixed case, since PostgreSQL folds unquoted names to
    // lower case.
    q.setSqlText(QStringLiteral("SELECT COD AS \"Cod\", NOM AS \"Nom\" FROM T_RQ"));
    q.open();
    hostfw::DataSetModel model(&q);
    QTableView grid;
    grid.setModel(&model);
    EXPECT_EQ(mod_->NumeroColumna(&grid, QStringLiteral("Cod")), 0);
    EXPECT_EQ(mod_->NumeroColumna(&grid, QStringLiteral("Nom")), 1);
    // Field names are matched with regard to case, so neither nom nor NOM finds Nom. The search
    // runs past the last column and fails on index 2, the number of columns in this grid.
    const struct {
        QTableView* grid;
        const char* field;
        const char* message;
    } missing[] = {{&grid, "nom", "List index out of bounds (2)"},
                   {&grid, "NOM", "List index out of bounds (2)"},
                   {&grid, "Otro", "List index out of bounds (2)"}};
    for (const auto& m : missing) {
        try {
            mod_->NumeroColumna(m.grid, QString::fromLatin1(m.field));
            ADD_FAILURE() << m.field;
        } catch (const rtl::EListError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(m.message));
        }
    }
    // A grid without a model has no columns, so the same kind of error is expected.
    QTableView empty;
    EXPECT_THROW(mod_->NumeroColumna(&empty, QStringLiteral("Cod")), rtl::EListError);
}

// The lookup takes two steps: the owner's name, when it has an underscore, selects a component of
// the application, and the dataset's own name then selects an object inside that component.
TEST_P(RequeryTest, BuscarDatasetLooksInTheApplicationsComponentOfTheOwnersName)
{
    // A module opened a second time ("DtmPrueba_1") and its twin owned by the application.
    QObject copy;
    copy.setObjectName(QStringLiteral("DtmPrueba_1"));
    auto* mine = new SQuery(&copy);
    mine->setObjectName(QStringLiteral("QryDatos"));
    auto* notDataset = new QObject(&copy);
    notDataset->setObjectName(QStringLiteral("QryRaro"));
    auto* other = new SQuery(&copy);
    other->setObjectName(QStringLiteral("QrySolo"));

    auto* twin = new QObject();
    twin->setObjectName(QStringLiteral("DtmPrueba_1"));
    auto* twinData = new SQuery(twin);
    twinData->setObjectName(QStringLiteral("QryDatos"));
    // Same name as the dataset searched for below, but a plain object, so the lookup finds it and
    // fails on the cast instead of returning null.
    auto* twinOdd = new QObject(twin);
    twinOdd->setObjectName(QStringLiteral("QryRaro"));
    // The lookup goes through the application, so the twin has to be registered there before the
    // first call.
    Application()->InsertComponent(twin);

    EXPECT_EQ(mod_->BuscarDataset(mine), twinData);
    EXPECT_EQ(mod_->BuscarDataset(other), nullptr); // the twin owns nothing of that name
    auto* odd = new SQuery(&copy);
    odd->setObjectName(QStringLiteral("QryRaro"));
    EXPECT_THROW(mod_->BuscarDataset(odd), rtl::EInvalidCast);

    // No underscore, no owner, or no component of that name: the dataset itself.
    SQuery alone;
    EXPECT_EQ(mod_->BuscarDataset(&alone), &alone);
    EXPECT_EQ(mod_->BuscarDataset(q_.get()), q_.get());
    QObject plain;
    plain.setObjectName(QStringLiteral("DtmPrueba"));
    auto* plainData = new SQuery(&plain);
    EXPECT_EQ(mod_->BuscarDataset(plainData), plainData);
    // This owner's name does have an underscore, but no component called DtmOtro_2 is registered,
    // so the dataset comes back unchanged.
    QObject stranger;
    stranger.setObjectName(QStringLiteral("DtmOtro_2"));
    auto* strangerData = new SQuery(&stranger);
    EXPECT_EQ(mod_->BuscarDataset(strangerData), strangerData);

    // The application object outlives this test, so the twin is taken out of it before being
    // deleted; otherwise later lookups could meet a dangling pointer.
    Application()->RemoveComponent(twin);
    delete twin;
}

CBP_GNLIBRE_INSTANTIATE(RequeryTest);

} // namespace
