// The error report against the real application server on loopback: log rows written by the
// library's own error log, fetched through DtsPGnDloge (selection and access), printed to PDF.
#include <gtest/gtest.h>

#include <map>

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "gnlibre/UGnLibre.h"
#include "gnlibre/config.h"
#include "host/data/sclientdataset.h"
#include "rtl/errors.h"
#include "tests/report/demo_server.h"
#include "tests/report/pdftools.h"
#include "tests/support/per_backend.h"
#include "tests/support/run_numbers.h"
#include "tests/support/testenv.h"

namespace {

// Prints error reports from one shared set of log rows and reads the PDFs back to see which rows
// reached the page and in what order. backend() builds a server for a database kind on first use,
// adds the second user, hands out run numbers and records kRuns; the tests on that database then
// share it. For a test the fixture supplies a signed-in connection and a module whose report goes
// to a PDF in the test's own folder. The run numbers must be handed out before printing, because a
// report on a number that belongs to another user is refused.
const QString kProgram = QStringLiteral("NBpDecom");
const QString kOther = QStringLiteral("OTRO"); // granted company 1 only
// kRun is reused below for company 2, for another program and for the other user, so the number
// alone does not pick out a run. kRun + 1 holds a single row and kRun + 2 is handed out but has no
// rows.
const qint32 kRun = 4711;
const qint32 kOtherRun = 4811; // the other user's own run number

struct Entry {
    const char* code; // empty: GrabarLogQ2 (no code)
    const char* text;
};

// One run key of the log and what it records, in the order the rows are written.
struct LoggedRun {
    qint16 company;
    qint32 log;
    const char* user;
    const char* program;
    qint32 thread;
    // Chooses InicLogCache over InicLog in recordRuns; such a run also needs AplicarLogCache after
    // its last entry.
    bool cached;
    std::vector<Entry> entries;
};

// Thread 2 is written before thread 1 so that the print order (thread, row) shows.
const LoggedRun kRuns[] = {
    {1,
     kRun,
     "DEMO",
     "NBpDecom",
     2,
     false,
     {{"4601", "El empleado 79001234 está retirado a la fecha de proceso"},
      {"", "Fin del hilo dos"}}},
    {1,
     kRun,
     "DEMO",
     "NBpDecom",
     1,
     false,
     {{"4512", "El préstamo 4512 no tiene saldo por desembolsar"},
      {"4513", "El préstamo 4513 está cancelado"},
      {"SEL", "[Microsoft][ODBC]La selección no es válida"}}},
    {1,
     kRun,
     "DEMO",
     "NBpDecom",
     3,
     true,
     {{"4700", "Primera fila en caché"}, {"4701", "Segunda fila en caché"}}},
    {2, kRun, "DEMO", "NBpDecom", 0, false, {{"9201", "Fila de la compañía dos"}}},
    {1, kRun + 1, "DEMO", "NBpDecom", 0, false, {{"9301", "Fila de otra corrida"}}},
    {1, kRun, "DEMO", "NBpLiqui", 0, false, {{"9401", "Fila de otro programa"}}},
    {1, kRun, "OTRO", "NBpDecom", 0, false, {{"9502", "Fila ajena con el número de otro"}}},
    {1, kOtherRun, "OTRO", "NBpDecom", 0, false, {{"9501", "Fila de otro usuario"}}},
};

// Expected lines in the order thread 1, 2, 3, although kRuns writes thread 2 first. The SEL line
// lacks the bracketed driver prefix that its stored text has, and the 4601 line is only the start
// of its message.
const char* const kRunAPrinted[] = {"4512: El préstamo 4512 no tiene saldo por desembolsar",
                                    "4513: El préstamo 4513 está cancelado",
                                    "SEL: La selección no es válida",
                                    "4601: El empleado 79001234 está retirado",
                                    "Fin del hilo dos",
                                    "4700: Primera fila en caché",
                                    "4701: Segunda fila en caché"};
// Codes whose rows differ from the printed run in company (9201), log number (9301), program
// (9401), user (9502), or both user and number (9501).
const char* const kForeign[] = {"9201", "9301", "9401", "9501", "9502"};

TDateTime runDate()
{
    return rtl::encodeDate(2024, 3, 15);
}

// The server over the demo data, its log rows written once through the library module.
struct Backend {
    QTemporaryDir config;
    // Members are destroyed in reverse order: the log database first, then the server it came
    // from, then the configuration folder.
    std::unique_ptr<rpttest::DemoServer> server;
    std::unique_ptr<SDatabase> logDb;
};

// Turns a failed statement into an exception carrying the SQL and the driver's error, so that a
// broken setup stops at its cause and not later in a report check.
void exec(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw rtl::EDatabaseError(sql + QStringLiteral(": ") + q.lastError().text());
}

// Replays kRuns in table order. A user's module is kept between runs and moved to the next key by
// another InicLog call, so the eight runs need two modules: six runs for DEMO and two for OTRO.
void recordRuns(SDatabase* db)
{
    std::map<QString, std::unique_ptr<TDtmGnLibre>> writers; // one module per user
    for (const LoggedRun& r : kRuns) {
        // A user not met before gets an empty slot from the map; the reference lets the lines
        // below fill that same slot.
        auto& lib = writers[QLatin1String(r.user)];
        if (!lib) {
            lib = std::make_unique<TDtmGnLibre>();
            lib->gStCodUsua = QLatin1String(r.user);
        }
        const QString program = QLatin1String(r.program);
        if (r.cached)
            lib->InicLogCache(program, r.company, r.log, db, lib->gStCodUsua, runDate(), QString(),
                              r.thread);
        else
            lib->InicLog(program, r.company, r.log, db, lib->gStCodUsua, runDate(), QString(),
                         r.thread);
        for (const Entry& e : r.entries) {
            // The messages hold accented letters in UTF-8, so a Latin-1 conversion like the one
            // used for the codes would garble them.
            const QString text = QString::fromUtf8(e.text);
            if (*e.code)
                lib->GrabarLog(rtl::Variant(QString::fromLatin1(e.code)), text);
            else
                lib->GrabarLogQ2(text);
        }
        // Must come before the module moves on to the next key: the two cached rows, 4700 and
        // 4701, are expected in print just like the directly written ones.
        if (r.cached)
            lib->AplicarLogCache();
    }
}

Backend& backend(bool pg)
{
    // A reference to the stored slot for this database kind, so the assignment further down is
    // what later calls find and return.
    auto& b = testenv::perBackend<Backend>(pg);
    if (b)
        return *b;
    b = std::make_unique<Backend>();
    gnlibre::setConfigRoot(b->config.path());
    if (pg) {
        const auto s = testenv::pgServer();
        b->server = std::make_unique<rpttest::DemoServer>(
            s.host, s.port, s.user, testenv::createPgDatabase(QStringLiteral("rpte2e")));
    } else {
        b->server = std::make_unique<rpttest::DemoServer>();
    }
    // A second user with the demo user's password, granted company 1 only.
    QSqlDatabase db = b->server->db();
    // Copying HAS_CLAV from the demo user's row is what lets signIn() use one password for both
    // users. RTRIM makes the match work when the stored code is padded with blanks. If no row
    // matched, the statement would insert nothing and still succeed.
    exec(db, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                            "EST_USUA) SELECT 'OTRO', 'OTRO USUARIO', HAS_CLAV, 'U', 'A' "
                            "FROM GN_USUAR WHERE RTRIM(COD_USUA) = '%1'")
                 .arg(rpttest::DemoServer::demoUser()));
    // With no row for company 2, this user can neither open that company nor print a run of it;
    // the last test relies on both refusals.
    exec(db, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES ('OTRO', 1)"));
    // The run numbers as the sign-ins handed them out.
    for (int run : {kRun, kRun + 1, kRun + 2})
        testruns::handRunNumber(db, run, rpttest::DemoServer::demoUser());
    // Only this number belongs to OTRO. kRun stays with the demo user even though row 9502 is
    // stored under OTRO with that number.
    testruns::handRunNumber(db, kOtherRun, kOther);
    b->logDb = b->server->logDatabase();
    recordRuns(b->logDb.get());
    gnlibre::setConfigRoot(QString());
    return *b;
}

// The parameter picks the database: true for PostgreSQL, false for SQLite.
class ErrorReportE2E : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps the test body from running, so no test uses b
        // while it is still null. TearDown runs in either case.
        if (GetParam() && !testenv::pgServer().available())
            GTEST_SKIP() << "no PostgreSQL cluster (run ./test.sh, which starts one)";
        ASSERT_TRUE(dir.isValid());
        gnlibre::setConfigRoot(dir.path());
        b = &backend(GetParam());
        pdf = dir.filePath(QStringLiteral("errores.pdf"));
    }
    void TearDown() override { gnlibre::setConfigRoot(QString()); }

    // A module set up for printing run `log` of `company`, as the plug-in has it after its run.
    std::unique_ptr<TDtmGnLibre> printer(qint16 company, qint32 log,
                                         const QString& user = rpttest::DemoServer::demoUser())
    {
        auto lib = std::make_unique<TDtmGnLibre>();
        lib->gStCodUsua = user;
        lib->gStTituloRpt = QStringLiteral("Reporte de Errores");
        // GenerarRptError receives the log number but no company or program; those reach the
        // module here. Thread 0 does not narrow the report, since the rows of threads 1 to 3 are
        // expected in print.
        lib->InicLog(kProgram, company, log, b->logDb.get(), user, runDate(), QString(), 0);
        auto sink = std::make_unique<report::PdfSink>(pdf);
        // The plain pointer has to be noted before the move below, which hands the sink to the
        // report and leaves the local pointer empty.
        sinks[lib.get()] = sink.get();
        lib->RptErrores->setSink(std::move(sink));
        return lib;
    }
    std::unique_ptr<hostfw::SDCOMConnection> signIn(int company,
                                                    const QString& user =
                                                        rpttest::DemoServer::demoUser())
    {
        return b->server->signIn(company, user, rpttest::DemoServer::demoPassword(), kProgram);
    }

    QTemporaryDir dir;
    Backend* b = nullptr;
    // Modules made within one test share this path, so a report's text has to be read before the
    // next one is printed.
    QString pdf;
    // Pointers that own nothing: an entry is usable only while its module lives. A later module at
    // the same address overwrites the old entry in printer().
    std::map<TDtmGnLibre*, report::PdfSink*> sinks;
};

TEST_P(ErrorReportE2E, PrintsTheClientLinesThenTheRunsRowsInPrintOrder)
{
    auto c = signIn(1);
    auto empre = rpttest::openCompany(*c, 1);
    auto lib = printer(1, kRun);
    // These two lines go in after printer() has set the run and before the report is generated.
    // They are expected ahead of the stored rows, below the title.
    lib->GrabarLogCli(rtl::Variant(101),
                      QStringLiteral("La fecha de proceso es anterior al cierre"));
    lib->GrabarLogQ2Cli(QStringLiteral("El proceso terminó con errores"));
    lib->GenerarRptError(kRun, empre.get(), false);

    // Fatal on purpose: without a delivered document the text checks below would have nothing to
    // read.
    ASSERT_EQ(sinks[lib.get()]->deliveries(), 1);
    ASSERT_EQ(pdftools::pageCount(pdf), 1);
    // simplified() turns line breaks and runs of blanks into single spaces, so a message that
    // wraps on the page still matches as one string.
    const QString text = pdftools::text(pdf).simplified();
    QStringList ordered = {"COMPAÑÍA DE DEMOSTRACIÓN S.A.", "NIT: 900.123.456-7",
                           "Reporte de Errores", "101: La fecha de proceso es anterior al cierre",
                           "El proceso terminó con errores"};
    for (const char* row : kRunAPrinted)
        ordered << QString::fromUtf8(row);
    ordered << "Nubiro: NBpDecom"
            << "Usuario: DEMO"
            << "Nubiro by Verbena"
            << "Tessel Works";
    pdftools::expectInOrder(text, ordered);
    EXPECT_FALSE(text.contains(QStringLiteral("[Microsoft]")));
    for (const char* code : kForeign)
        EXPECT_FALSE(text.contains(QLatin1String(code))) << code;

    // The codes print bold, their messages not.
    const QStringList pieces = pdftools::styledPieces(pdf);
    // The closing tag comes after the colon and before the blank, so code and colon are bold and
    // the message is not. Exactly one match also rules out a row printed twice.
    for (const char* code : {"101", "4512", "4513", "SEL", "4601", "4700", "4701"}) {
        const QString bold = QStringLiteral("<b>%1:</b> ").arg(QLatin1String(code));
        EXPECT_EQ(pieces.filter(bold).size(), 1) << code << '\n'
                                                 << pieces.join(u'\n').toStdString();
    }
    // The two filters keep pieces that hold both a bold tag and the word; a line logged without a
    // code must leave none.
    EXPECT_TRUE(pieces.filter(QStringLiteral("<b>")).filter(QStringLiteral("terminó")).isEmpty());
    // The first company has a logo.
    int pictures = 0;
    // Counts picture objects on the first page that really hold an image, so an empty picture
    // frame would not pass as the logo.
    for (const auto& it : lib->RptErrores->prepared().pages[0].items)
        pictures += it.kind == report::ObjectKind::Picture && !it.image.isNull();
    EXPECT_EQ(pictures, 1);
}

TEST_P(ErrorReportE2E, OnlyTheRowsOfTheCompanyAndLogNumberPrint)
{
    struct Case {
        qint16 company;
        qint32 log;
        const char* header;
        std::vector<const char*> printed;
        std::vector<const char*> absent;
    };
    // The first two cases change one part of the key each, company or log number. The third has no
    // rows and still has to deliver a document with header, title and footer.
    const Case cases[] = {
        {2,
         kRun,
         "INDUSTRIAS EJEMPLO LTDA.",
         {"9201: Fila de la compañía dos"},
         {"4512", "4601", "4700", "9301", "9401", "9501"}},
        {1,
         kRun + 1,
         "COMPAÑÍA DE DEMOSTRACIÓN S.A.",
         {"9301: Fila de otra corrida"},
         {"4512", "4601", "4700", "9201", "9401", "9501"}},
        {1,
         kRun + 2,
         "COMPAÑÍA DE DEMOSTRACIÓN S.A.",
         {},
         {"4512", "4601", "4700", "9201", "9301", "9401", "9501"}},
    };
    auto c = signIn(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.company << '/' << k.log);
        auto empre = rpttest::openCompany(*c, k.company);
        // A new module brings a new sink, so the delivery count starts at zero for each case and
        // must end at one.
        auto lib = printer(k.company, k.log);
        lib->GenerarRptError(k.log, empre.get(), false);
        ASSERT_EQ(sinks[lib.get()]->deliveries(), 1);
        const QString text = pdftools::text(pdf).simplified();
        QStringList ordered = {QString::fromUtf8(k.header), QStringLiteral("Reporte de Errores")};
        for (const char* p : k.printed)
            ordered << QString::fromUtf8(p);
        ordered << QStringLiteral("Nubiro by Verbena");
        pdftools::expectInOrder(text, ordered);
        for (const char* a : k.absent)
            EXPECT_FALSE(text.contains(QLatin1String(a))) << a;
    }
}

TEST_P(ErrorReportE2E, AnotherUserSeesOnlyItsRowsAndNoOtherCompany)
{
    auto c = signIn(1, kOther);
    auto empre = rpttest::openCompany(*c, 1);
    {
        // The block ends this module's life before the next one is made for a different run
        // number.
        auto lib = printer(1, kOtherRun, kOther);
        lib->GenerarRptError(kOtherRun, empre.get(), false);
        const QString text = pdftools::text(pdf).simplified();
        pdftools::expectInOrder(text, {"9501: Fila de otro usuario", "Usuario: OTRO"});
        for (const char* a : {"4512", "4601", "4700", "9201", "9301", "9401"})
            EXPECT_FALSE(text.contains(QLatin1String(a))) << a;
    }
    {
        // The demo user's run number is not the other user's, even with rows of its own there.
        auto lib = printer(1, kRun, kOther);
        try {
            lib->GenerarRptError(kRun, empre.get(), false);
            // Records the failure without leaving the test, so the company checks below still run;
            // FAIL() in the last try block returns at once.
            ADD_FAILURE() << "no exception";
        } catch (const rtl::Exception& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("no corresponde al usuario OTRO")))
                << e.message().toStdString();
        }
    }
    EXPECT_THROW(rpttest::openCompany(*c, 2), rtl::Exception);
    // A run of a company the user is not granted is refused by the server; nothing prints.
    auto lib = printer(2, kRun, kOther);
    try {
        // The dataset passed in is that of company 1, which the user may open. The refusal names
        // company 2, the one given to InicLog in printer().
        lib->GenerarRptError(kRun, empre.get(), false);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_TRUE(e.message()
                        .contains(QStringLiteral("El usuario no tiene acceso a la empresa 2")))
            << e.message().toStdString();
    }
    // The file from the first block is still at this path, so the sink's own count, not the file,
    // shows that nothing was printed.
    EXPECT_EQ(sinks[lib.get()]->deliveries(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, ErrorReportE2E, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "PG" : "SQLite");
                         });

} // namespace
