// Log and registry clean-up of the library module against the real server: codes trimmed and
// upper-cased match padded rows, every thread's rows go, failures stop the second statement,
// and EjecutarSQL refuses other statements, companies, users and programs.
#include <gtest/gtest.h>

#include "gnlibre/UGnLibre.h"
#include "protocol/cleanupsql.h"
#include "rtl/errors.h"
#include "services_fixture.h"
#include "tests/support/run_numbers.h"

using svctest::count;
using svctest::exec;

namespace {

// One fixed time is bound to ACT_HORA and FEC_PROC in the planted rows, so they do not depend on
// the clock.
const QString kStamp = QStringLiteral("2024-03-01 10:00:00.000");

// Each test plants a run with addRun under its own run number, cleans it through the module or a
// direct EjecutarSQL call, and then compares own() with all(): the first shows what the caller
// lost, the second that the neighbours' rows stayed.
class Cleanup : public svctest::OnBackend {
protected:
    // A run's log detail (three threads), its header and its registry row, plus rows of the
    // same run number that belong to someone else.
    void addRun(int run)
    {
        QSqlDatabase db = srv->db();
        testruns::handRunNumber(db, run, QStringLiteral("DEMO"));
        // Rows left under this number would shift the exact totals the tests compare, so they go
        // first. GN_RGPRO is cleared apart because its run number sits in RMT_IPRO, not RMT_LOGP.
        for (const char* t : {"GN_DLOGE", "GN_LOGPR"})
            exec(db, QStringLiteral("DELETE FROM %1 WHERE RMT_LOGP = ?").arg(QLatin1String(t)),
                 {run});
        exec(db, QStringLiteral("DELETE FROM GN_RGPRO WHERE RMT_IPRO = ?"), {run});
        // The first key is the caller's own; each of the others differs from it in exactly one
        // column (company, user or program). A delete that forgot one of these conditions would
        // take one key too many and show up in all().
        struct Row {
            int company;
            const char* user;
            const char* program;
        } rows[] = {{1, "DEMO    ", "NBPDECOM"},
                    {2, "DEMO    ", "NBPDECOM"},
                    {1, "OTRO    ", "NBPDECOM"},
                    {1, "DEMO    ", "NBPLIQUI"}};
        for (const auto& r : rows) {
            // The order company, run, user, program must match the column order of the three
            // INSERT statements below, which splice this list in between their other values.
            const QVariantList key{r.company, run, QString::fromLatin1(r.user),
                                   QString::fromLatin1(r.program)};
            // Four keys with three threads each give 12 detail rows, against 4 headers and 4
            // registry rows. Deleting the caller's key therefore leaves 9, 3 and 3.
            for (int thread : {1, 2, 3})
                exec(db,
                     QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, "
                                    "COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, "
                                    "RMT_THRD, TXT_ERRO) VALUES ('DEMO', ?, 'A', ?, ?, ?, ?, "
                                    "?, ?, 'error')"),
                     QVariantList{kStamp} + key + QVariantList{kStamp, thread});
            exec(db,
                 QStringLiteral("INSERT INTO GN_LOGPR (COD_EMPR, RMT_LOGP, COD_USUA, "
                                "COD_PROG, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                "VALUES (?, ?, ?, ?, 'DEMO', ?, 'A')"),
                 key + QVariantList{kStamp});
            exec(db,
                 QStringLiteral("INSERT INTO GN_RGPRO (COD_EMPR, RMT_IPRO, COD_USUA, "
                                "COD_PROG, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                "VALUES (?, ?, ?, ?, 'DEMO', ?, 'A')"),
                 key + QVariantList{kStamp});
        }
    }
    // Rows of the caller's own run (company 1, DEMO, NBPDECOM) and of everybody's.
    qint64 own(const char* table, int run)
    {
        const char* number = QByteArray(table) == "GN_RGPRO" ? "RMT_IPRO" : "RMT_LOGP";
        // The user literal carries its padding because SQLite's default text comparison counts
        // trailing spaces: 'DEMO' would not equal the stored 'DEMO    ' and the count would be 0
        // even before a clean-up.
        return count(srv->db(),
                     QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND COD_EMPR = 1 AND "
                                    "COD_USUA = 'DEMO    ' AND COD_PROG = 'NBPDECOM'")
                         .arg(QLatin1String(table), QLatin1String(number)),
                     {run});
    }
    qint64 all(const char* table, int run)
    {
        const char* number = QByteArray(table) == "GN_RGPRO" ? "RMT_IPRO" : "RMT_LOGP";
        return count(srv->db(),
                     QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                         .arg(QLatin1String(table), QLatin1String(number)),
                     {run});
    }

    TDtmGnLibre module;
};

// Fails every delete of the table's rows of that run, as a foreign key would.
class ChildRows {
public:
    // The parent's rows must already exist, since the child copies them; on an empty run it would
    // block nothing. Only GN_DLOGE and GN_LOGPR fit as parent, because the copy filters by
    // RMT_LOGP.
    ChildRows(QSqlDatabase db, const char* parent, int run) : db_(db)
    {
        // The foreign key needs the parent's whole key: six columns for the detail, where thread
        // and RMT_ERRO tell rows of one run apart, and four for the header.
        const bool detail = QByteArray(parent) == "GN_DLOGE";
        const QString cols = detail ? QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, "
                                                     "RMT_ERRO, RMT_THRD")
                                    : QStringLiteral("COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG");
        // The table has all six columns in both cases. For GN_LOGPR the last two stay null and
        // outside the key.
        exec(db_, QStringLiteral("CREATE TABLE TST_HIJO (COD_EMPR SMALLINT, RMT_LOGP INTEGER, "
                                 "COD_USUA CHAR(8), COD_PROG CHAR(8), RMT_ERRO INTEGER, "
                                 "RMT_THRD INTEGER, FOREIGN KEY (%1) REFERENCES %2 (%1))")
                      .arg(cols, QLatin1String(parent)));
        exec(db_,
             QStringLiteral("INSERT INTO TST_HIJO (%1) SELECT %1 FROM %2 WHERE RMT_LOGP = ? "
                            "AND COD_EMPR = 1 AND COD_USUA = 'DEMO    ' AND "
                            "COD_PROG = 'NBPDECOM'")
                 .arg(cols, QLatin1String(parent)),
             {run});
    }
    // Dropping the table lifts the block on the parent's rows and frees the name TST_HIJO, which
    // the next ChildRows creates again. Two of them cannot be alive at once on one database.
    ~ChildRows() { exec(db_, QStringLiteral("DROP TABLE TST_HIJO")); }

private:
    // A copied QSqlDatabase refers to the same connection, so the DROP runs on the one that
    // created the table.
    QSqlDatabase db_;
};

// Returns the message of an rtl::Exception, or a null string when f ends normally, so comparing
// with an expected text also fails if nothing was refused. Exceptions of other types pass through
// and fail the test.
QString failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST_P(Cleanup, TrimmedUpperCaseCodesDeleteEveryThreadOfTheRun)
{
    addRun(501);
    auto c = srv->signedIn(1);
    // The stored codes are "DEMO    " and "NBPDECOM", so these arguments match only after trimming
    // and upper-casing.
    module.LimpiarLogErrores(c.get(), 1, 501, QStringLiteral(" demo "), QStringLiteral("nbpdecom"));
    EXPECT_EQ(own("GN_DLOGE", 501), 0);
    EXPECT_EQ(own("GN_LOGPR", 501), 0);
    EXPECT_EQ(all("GN_DLOGE", 501), 9); // other company, user and program stay
    EXPECT_EQ(all("GN_LOGPR", 501), 3);
    // The log clean-up leaves the registry alone: the caller's row is still among the four until
    // LimpiarRegistroProc runs.
    EXPECT_EQ(all("GN_RGPRO", 501), 4);

    module.LimpiarRegistroProc(c.get(), 1, 501, QStringLiteral("DEMO"), QStringLiteral("NBpDecom"));
    EXPECT_EQ(own("GN_RGPRO", 501), 0);
    EXPECT_EQ(all("GN_RGPRO", 501), 3);
}

TEST_P(Cleanup, RefusesAnotherCompanyUserOrProgramAndTouchesNothing)
{
    addRun(502);
    auto c = srv->signedIn(1);
    // Each case has a single wrong value, so the text names the check that refused it. Company 2
    // has rows in this run and company 7 has none, yet both get the same refusal. The program is
    // quoted in upper case, as normalised, not as passed.
    struct Case {
        int company;
        const char* user;
        const char* program;
        const char* text;
    } cases[] = {
        {2, "DEMO", "NBpDecom", "La empresa 2 no corresponde a la sesión"},
        {7, "DEMO", "NBpDecom", "La empresa 7 no corresponde a la sesión"},
        {1, "OTRO", "NBpDecom", "El usuario OTRO no corresponde a la sesión"},
        {1, "DEMO", "NBpLiqui", "El programa NBPLIQUI no corresponde a la sesión"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // The refusal comes at the first of the two deletes, hence the prefix of the detail and
        // not that of the header.
        EXPECT_EQ(failureOf([&] {
                      module.LimpiarLogErrores(c.get(), qint16(k.company), 502,
                                               QLatin1String(k.user), QLatin1String(k.program));
                  }),
                  QStringLiteral("Error al Borrar el Detalle del Log de Errores: ") +
                      QString::fromUtf8(k.text));
        EXPECT_EQ(failureOf([&] {
                      module.LimpiarRegistroProc(c.get(), qint16(k.company), 502,
                                                 QLatin1String(k.user), QLatin1String(k.program));
                  }),
                  QStringLiteral("Error al Borrar el Registro del Proceso: ") +
                      QString::fromUtf8(k.text));
    }
    EXPECT_EQ(all("GN_DLOGE", 502), 12);
    EXPECT_EQ(all("GN_LOGPR", 502), 4);
    EXPECT_EQ(all("GN_RGPRO", 502), 4);

    // Company 2 is granted, but only the sign-in company may be cleaned.
    auto second = srv->signedIn(2);
    // Signed in to company 2, the same module may delete that company's key: 12 detail rows less
    // its 3 threads leave 9.
    module.LimpiarLogErrores(second.get(), 2, 502, QStringLiteral("demo"),
                             QStringLiteral("nbpdecom"));
    EXPECT_EQ(all("GN_DLOGE", 502), 9);
}

TEST_P(Cleanup, ACodeThatOnlyTrimsToTheCallersOwnStillDeletesOnlyTheCallersRows)
{
    // "DEMO\x01" passes the session check once trimmed; the database must not see it as is.
    addRun(505);
    const QString other = QStringLiteral("DEMO") + QChar(1);
    exec(srv->db(),
         QStringLiteral("INSERT INTO GN_DLOGE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                        "RMT_LOGP, COD_USUA, COD_PROG, FEC_PROC, RMT_THRD, TXT_ERRO) "
                        "VALUES ('DEMO', ?, 'A', 1, 505, ?, 'NBPDECOM', ?, 1, 'x')"),
         {kStamp, other, kStamp});
    auto c = srv->signedIn(1);
    // Calling EjecutarSQL directly sends the code with character 1 still attached, whatever the
    // module does to its arguments. The elements are statement, company, run, user and program, in
    // that order.
    rtl::Variant a =
        rtl::Variant::arrayOf({rtl::Variant(QString::fromLatin1(protocol::cleanupsql::kDetalleLog)),
                               rtl::Variant::fromSmallint(1), rtl::Variant(505),
                               rtl::Variant(other), rtl::Variant(QStringLiteral("NBPDECOM"))});
    rtl::Variant data, err{QString()};
    ASSERT_EQ(0, c->appServer().call(QStringLiteral("EjecutarSQL"), a, data, err).toInt())
        << err.toStringOrEmpty().toStdString();
    // Three rows are the caller's three threads. Binding the code as sent would have matched only
    // the extra row and given 1; matching both codes would have given 4.
    EXPECT_EQ(3, data.toInt());
    EXPECT_EQ(own("GN_DLOGE", 505), 0);
    EXPECT_EQ(count(srv->db(),
                    QStringLiteral("SELECT COUNT(*) FROM GN_DLOGE WHERE RMT_LOGP = 505 "
                                   "AND COD_USUA = ?"),
                    {other}),
              1);
}

TEST_P(Cleanup, FailureOfTheDetailStopsTheHeader)
{
    addRun(503);
    auto c = srv->signedIn(1);
    {
        ChildRows child(srv->db(), "GN_DLOGE", 503);
        const QString text = failureOf([&] {
            module.LimpiarLogErrores(c.get(), 1, 503, QStringLiteral("DEMO"),
                                     QStringLiteral("NBPDECOM"));
        });
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("Error al Borrar el Detalle del Log de Errores: ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("foreign key"), Qt::CaseInsensitive))
            << text.toStdString();
        EXPECT_EQ(own("GN_DLOGE", 503), 3); // rolled back
        EXPECT_EQ(own("GN_LOGPR", 503), 1); // never sent
    }
    {
        // The first child table is gone by now, so the three detail rows can be deleted, and they
        // stay deleted although the header then fails: the two deletes are not one transaction.
        ChildRows child(srv->db(), "GN_LOGPR", 503);
        const QString text = failureOf([&] {
            module.LimpiarLogErrores(c.get(), 1, 503, QStringLiteral("DEMO"),
                                     QStringLiteral("NBPDECOM"));
        });
        EXPECT_TRUE(text.startsWith(QStringLiteral("Error al Borrar el Log de Errores: ")))
            << text.toStdString();
        EXPECT_EQ(own("GN_DLOGE", 503), 0); // the detail went first
        EXPECT_EQ(own("GN_LOGPR", 503), 1);
    }
}

TEST_P(Cleanup, EjecutarSqlAcceptsOnlyTheCleanupStatements)
{
    addRun(504);
    auto c = srv->signedIn(1);
    // Several statements below try to empty BP_EMPRE; the same count at the end shows that none of
    // them ran.
    const qint64 loans = count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE"));
    auto call = [&](const QString& statement, int elements, QString& text, rtl::Variant& data) {
        // The bounds are inclusive, so 4 elements give indexes 0 to 3 and leave out the program,
        // the last value.
        rtl::Variant a = rtl::Variant::createArray(0, elements - 1);
        const rtl::Variant values[] = {rtl::Variant(statement), rtl::Variant::fromSmallint(1),
                                       rtl::Variant(504), rtl::Variant(QStringLiteral("DEMO")),
                                       rtl::Variant(QStringLiteral("NBPDECOM"))};
        for (int i = 0; i < elements && i < 5; ++i)
            a.setAt(i, values[i]);
        data = rtl::Variant();
        rtl::Variant err{QString()};
        const rtl::Variant r = c->appServer().call(QStringLiteral("EjecutarSQL"), a, data, err);
        text = err.toStringOrEmpty();
        return r.toInt();
    };
    const QString detail = QString::fromLatin1(protocol::cleanupsql::kDetalleLog);
    // Text added to a known statement, a change of case or a missing parameter is refused, while
    // different white space between the words is accepted. The accepted case must stay last: its 3
    // deleted rows also prove that the refused ones before it deleted nothing.
    struct Case {
        QString statement;
        int elements;
        int status;
    } cases[] = {
        {QStringLiteral("DELETE FROM BP_EMPRE"), 5, 1},
        {detail + QStringLiteral("; DELETE FROM BP_EMPRE"), 5, 1},
        {detail + QStringLiteral(" OR 1 = 1"), 5, 1},
        {detail.toLower(), 5, 1},
        {detail, 4, 1},
        {QString(detail).replace(QStringLiteral("    "), QStringLiteral("\n\t ")), 5, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.statement.toStdString());
        QString text;
        rtl::Variant data;
        EXPECT_EQ(call(k.statement, k.elements, text, data), k.status) << text.toStdString();
        if (k.status == 1)
            EXPECT_FALSE(text.isEmpty());
        else
            EXPECT_EQ(data.toInt(), 3); // rows deleted
    }
    EXPECT_EQ(count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE")), loans);
    EXPECT_EQ(all("GN_DLOGE", 504), 9);
}

// GoogleTest runs TEST_P bodies only for an instantiated suite; without this line the tests above
// would not run.
SVC_INSTANTIATE(Cleanup);
