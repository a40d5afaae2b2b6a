// Political-division names against the real server: LocalQuerys on the lists loaded once
// through DtsPTemporal (which runs only its four statements) and DiviPol.
#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "host/data/sclientdataset.h"
#include "rtl/errors.h"
#include "services_fixture.h"

namespace {

// Each test runs once per parameter given by the instantiation at the end of the file.
class Lookups : public svctest::OnBackend {};

// Stands for a level that was not given, as distinct from the code 0, which some cases pass on
// purpose.
const rtl::Variant kNull = rtl::Variant::null();

struct Names {
    QString pais, dpto, mpio, loca;
};

// Gathers the four output arguments of LocalQuerys into one value, so that a case can be compared
// level by level.
Names lookUp(TDtmGnLibre& m, hostfw::SDCOMConnection* c, const rtl::Variant& pais,
             const rtl::Variant& dpto, const rtl::Variant& mpio, const rtl::Variant& loca)
{
    Names n;
    m.LocalQuerys(c, pais, dpto, mpio, loca, n.pais, n.dpto, n.mpio, n.loca);
    return n;
}

} // namespace

// A level is found only under its parents' codes: 57/1/1/1 names the country and then fails on the
// other three, although 58/1/1/1 resolves fully. Locality is the exception for absent codes: null
// or 0 gives an empty name, while 0 in the upper levels gives NO EXISTE.
TEST_P(Lookups, LocalQuerysLooksUpEveryLevelOnItsFullKey)
{
    auto c = srv->signedIn(1);
    TDtmGnLibre module;
    const QString no = QStringLiteral("NO EXISTE");
    struct Case {
        rtl::Variant pais, dpto, mpio, loca;
        Names expected;
    } cases[] = {
        {57, 5, 1, kNull, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""}},
        {57, 5, 1, 0, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", ""}},
        {57, 5, 1, 2, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", "LAURELES"}},
        {57, 5, 1, 7, {"COLOMBIA", "ANTIOQUIA", "MEDELLÍN", no}},
        {57, 5, 88, kNull, {"COLOMBIA", "ANTIOQUIA", "BELLO", ""}},
        {58, 1, 1, 1, {"VENEZUELA", "DISTRITO CAPITAL", "LIBERTADOR", "CATEDRAL"}},
        // Department 1 exists only under country 58.
        {57, 1, 1, 1, {"COLOMBIA", no, no, no}},
        // Code 0 rows exist but the filters hide them.
        {0, 0, 0, kNull, {no, no, no, ""}},
        {57, 0, 0, kNull, {"COLOMBIA", no, no, ""}},
        {99, 5, 1, kNull, {no, no, no, ""}},
    };
    for (const auto& k : cases) {
        // Labels a failure with its codes; a null prints as nothing, so the first case reads
        // "57/5/1/".
        SCOPED_TRACE(testing::Message() << k.pais.toStringOrEmpty().toStdString() << "/"
                                        << k.dpto.toStringOrEmpty().toStdString() << "/"
                                        << k.mpio.toStringOrEmpty().toStdString() << "/"
                                        << k.loca.toStringOrEmpty().toStdString());
        const Names n = lookUp(module, c.get(), k.pais, k.dpto, k.mpio, k.loca);
        EXPECT_EQ(n.pais, k.expected.pais);
        EXPECT_EQ(n.dpto, k.expected.dpto);
        EXPECT_EQ(n.mpio, k.expected.mpio);
        EXPECT_EQ(n.loca, k.expected.loca);
    }
    // Loaded once: another connection (to nowhere) is never used.
    hostfw::SDCOMConnection nowhere;
    // The lookup must reuse the module that the loop above has already loaded. A fresh one would
    // need its lists from this address and could not get them.
    nowhere.setComputerName(QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(lookUp(module, &nowhere, 57, 11, 1, 1).loca, QStringLiteral("USAQUÉN"));
    EXPECT_FALSE(nowhere.connected());
}

TEST_P(Lookups, LocalQuerysFailureAssignsNothing)
{
    auto anonymous = srv->connection(); // not signed in: the provider refuses
    TDtmGnLibre module;
    // All four start as "x", so the joined "xxxx" below proves that none was assigned, not even
    // one loaded before the failure.
    QString pais = QStringLiteral("x"), dpto = pais, mpio = pais, loca = pais;
    EXPECT_THROW(module.LocalQuerys(anonymous.get(), 57, 5, 1, 1, pais, dpto, mpio, loca),
                 rtl::Exception);
    EXPECT_EQ(pais + dpto + mpio + loca, QStringLiteral("xxxx"));
}

// Runs of blanks, tabs and line breaks do not matter when a statement is matched, but letter case
// does: the upper-case spelling of an accepted statement is refused. So is an accepted statement
// with anything added to it.
TEST_P(Lookups, TemporalProviderRunsOnlyItsFourStatements)
{
    auto c = srv->signedIn(1);
    struct Case {
        const char* statement;
        bool accepted;
    } cases[] = {
        {"select * from gn_paise\n", true},
        {"select   *  from\tgn_paise", true},
        {"select  cod_pais,cod_dpto,nom_mpio from gn_divip where  cod_mpio =  0", true},
        {"select * from GN_USUAR", false},
        {"select * from gn_paise; delete from gn_paise", false},
        {"select * from gn_paise where 1 = 1", false},
        {"SELECT * FROM GN_PAISE", false},
        {"", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.statement);
        SClientDataSet ds;
        ds.setRemoteServer(c.get());
        ds.setProviderName(QStringLiteral("DtsPTemporal"));
        ds.setCommandText(QString::fromLatin1(k.statement));
        if (k.accepted) {
            ds.open();
            EXPECT_GT(ds.recordCount(), 0);
        } else {
            EXPECT_THROW(ds.open(), rtl::Exception);
        }
    }
    // The table still has rows, so the delete that followed the semicolon in a refused statement
    // did not run.
    EXPECT_GT(svctest::count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM gn_paise")), 0);
}

TEST_P(Lookups, DiviPolFillsTheCallersFields)
{
    auto c = srv->signedIn(1);
    TDtmGnLibre module;
    SClientDataSet dest;
    // An in-memory dataset stands in for the caller's form data; append leaves a new row open for
    // DiviPol to write into.
    for (const char* f : {"F1", "F2", "F3"})
        dest.addFieldDef(QLatin1String(f), ftString, 40);
    dest.createDataSet();
    dest.append();

    module.DiviPol(c.get(), &dest, {57, 5, kNull},
                   {QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3")});
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F1"))->asString(), QStringLiteral("COLOMBIA"));
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F2"))->asString(), QStringLiteral("ANTIOQUIA"));
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F3"))->asString(), QString()); // null sent as 0

    // Four codes with three field names: the names are written from the country down, so F3
    // receives the municipality and the locality has no field to go to.
    module.DiviPol(c.get(), &dest, {58, 1, 1, 9},
                   {QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3")});
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F3"))->asString(), QStringLiteral("LIBERTADOR"));
    module.DiviPol(c.get(), &dest, {99}, {QStringLiteral("F1")});
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F1"))->asString(), QStringLiteral("NO EXISTE"));

    // A server failure raises its text exactly and sets no field.
    dest.fieldByName(QStringLiteral("F1"))->setAsString(QStringLiteral("sin tocar"));
    // A try block instead of EXPECT_THROW, because the message itself is compared. Five codes are
    // one more than the server takes.
    try {
        module.DiviPol(c.get(), &dest, {57, 5, 1, 1, 1}, {QStringLiteral("F1")});
        ADD_FAILURE() << "no failure";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("DiviPol espera de uno a cuatro códigos: país, "
                                              "departamento, municipio y localidad"));
    }
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F1"))->asString(), QStringLiteral("sin tocar"));

    // Fewer names than fields: the array's index error, the first field already set.
    EXPECT_THROW(module.DiviPol(c.get(), &dest, {57}, {QStringLiteral("F1"), QStringLiteral("F2")}),
                 rtl::EVariantError);
    // F1 held "sin tocar" until this call, so its new value shows that fields are written one at a
    // time and that those before the index error keep their names.
    EXPECT_EQ(dest.fieldByName(QStringLiteral("F1"))->asString(), QStringLiteral("COLOMBIA"));
    // A field name the dataset does not have raises as well.
    EXPECT_THROW(module.DiviPol(c.get(), &dest, {57}, {QStringLiteral("NOPE")}), rtl::Exception);
}

// Supplies the parameters for the TEST_P cases above; gtest reports a parameterized suite that is
// never instantiated as a failure.
SVC_INSTANTIATE(Lookups);
