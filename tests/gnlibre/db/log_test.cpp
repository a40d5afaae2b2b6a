// Covers the process error log on real databases: direct and cached rows, run keys, the cuts
// at 1024 characters, the program lookup and its fallback, failures, and the error text file.
#include "tests/gnlibre/db/logfixture.h"

#include <QFile>

#include "host/data/squery.h"
#include "rtl/errors.h"

namespace {

// Expected separator between two entries that share one row. The last entry has none after it.
const QString kCrLf = QStringLiteral("\r\n");

// One start() followed by three calls gives a single row, each later entry being appended to the
// text already stored. A numeric code is shown rounded to a whole number, so 10.6 becomes 11,
// while a text code such as X1 is shown unchanged.
TEST_P(LogDbTest, DirectModeJoinsEntriesOfOneRunKey)
{
    start();
    EXPECT_FALSE(mod_->gBoIndErro);
    mod_->GrabarLog(rtl::Variant(10), QStringLiteral("a"));
    mod_->GrabarLog(rtl::Variant(10.6), QStringLiteral("b"));
    mod_->GrabarLog(rtl::Variant("X1"), QStringLiteral("c"));
    EXPECT_TRUE(mod_->gBoIndErro);
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(text(p, 0),
              QStringLiteral("<b>10:</b>  a") + kCrLf + "<b>11:</b>  b" + kCrLf + "<b>X1:</b>  c");
    // The run was started as NBpDecom, yet the row carries the code in upper case, as GN_PROGR
    // holds it. Trimming keeps blanks that pad the column out of the comparison.
    EXPECT_EQ(text(p, 0, "COD_PROG").trimmed(), QStringLiteral("NBPDECOM"));
}

// In cached mode entries wait as pending inserts in QryInsGnDlogeCache and the table stays empty
// until AplicarLogCache sends them. Unlike direct mode, entries of the same run key are not
// joined: three calls give three rows.
TEST_P(LogDbTest, CachedModeWritesOneRowPerEntryWhenApplied)
{
    start(QStringLiteral("NBpDecom"), 0, true);
    EXPECT_TRUE(mod_->cacheLogErrores());
    mod_->GrabarLog(rtl::Variant(10), QStringLiteral("a"));
    mod_->GrabarLog(rtl::Variant(10.6), QStringLiteral("b"));
    mod_->GrabarLog(rtl::Variant("X1"), QStringLiteral("c"));
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 3);
    EXPECT_TRUE(rows().rows.empty());
    mod_->AplicarLogCache();
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 0);
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(text(p, 0), QStringLiteral("<b>10:</b>  a"));
    EXPECT_EQ(text(p, 1), QStringLiteral("<b>11:</b>  b"));
    EXPECT_EQ(text(p, 2), QStringLiteral("<b>X1:</b>  c"));
    // A later InicLog switches cached mode off again.
    start();
    EXPECT_FALSE(mod_->cacheLogErrores());
}

// Checks both sides of the limit. After 49 entries nothing has reached the table; the fiftieth
// call writes the whole batch by itself, with no call to AplicarLogCache, and leaves no pending
// change.
TEST_P(LogDbTest, CachedModeAppliesAtTheFiftiethEntry)
{
    start(QStringLiteral("NBpDecom"), 0, true);
    for (int i = 1; i <= 49; ++i)
        mod_->GrabarLog(rtl::Variant(i), QStringLiteral("m"));
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 49);
    EXPECT_TRUE(rows().rows.empty());
    mod_->GrabarLog(rtl::Variant(50), QStringLiteral("m"));
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 0);
    EXPECT_EQ(rows().rows.size(), 50u);
}

TEST_P(LogDbTest, RunsThatDifferOnlyInThreadNeverShareARow)
{
    start(QStringLiteral("NBpDecom"), 1);
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("uno"));
    start(QStringLiteral("NBpDecom"), 2);
    mod_->GrabarLog(rtl::Variant(2), QStringLiteral("dos"));
    // Going back to thread 1 resumes its earlier key, so "tres" must be appended to the row
    // holding "uno" instead of opening a third row.
    start(QStringLiteral("NBpDecom"), 1);
    mod_->GrabarLog(rtl::Variant(3), QStringLiteral("tres"));
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(p.rows[0][p.fieldIndex("RMT_THRD")].toInt(), 1);
    EXPECT_EQ(text(p, 0), QStringLiteral("<b>1:</b>  uno") + kCrLf + "<b>3:</b>  tres");
    EXPECT_EQ(p.rows[1][p.fieldIndex("RMT_THRD")].toInt(), 2);
    EXPECT_EQ(text(p, 1), QStringLiteral("<b>2:</b>  dos"));
}

// The cut counts the code prefix too. "<b>1:</b>  " takes 11 characters, so 1013 of the 1100 x's
// survive in the first entry. The second is appended whole with its own 11, giving 1024 + 2 + 1111
// = 2137 characters in the row.
TEST_P(LogDbTest, FirstEntryIsCutAt1024AndAnAppendedOneIsNot)
{
    start();
    const QString largo(1100, u'x');
    mod_->GrabarLog(rtl::Variant(1), largo);
    mod_->GrabarLog(rtl::Variant(2), largo);
    const QString guardado = text(rows(), 0);
    const QString primera = QString(QStringLiteral("<b>1:</b>  ") + largo).left(1024);
    EXPECT_EQ(guardado, primera + kCrLf + "<b>2:</b>  " + largo);
}

// GrabarLogQ2 takes no code, so the stored text is the bare message with no bold prefix, and the
// cut at 1024 does not apply to it even when it creates the row.
TEST_P(LogDbTest, GrabarLogQ2KeepsLongMessagesWholeInBothModes)
{
    const QString largo(3000, u'q');
    start();
    mod_->GrabarLogQ2(largo);
    // Another thread number gives the cached run a key different from that of the direct run
    // above.
    start(QStringLiteral("NBpDecom"), 5, true);
    mod_->GrabarLogQ2(largo);
    mod_->AplicarLogCache();
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_EQ(text(p, 0), largo);
    EXPECT_EQ(text(p, 1), largo);
    EXPECT_TRUE(mod_->gBoIndErro);
}

// Bracketed groups are removed while they stand at the start of the message. The later "[Otro]"
// follows ordinary text and therefore stays.
TEST_P(LogDbTest, DriverPrefixesAreRemovedBeforeWriting)
{
    start();
    mod_->GrabarLogQ2(QStringLiteral("[Microsoft][ODBC][SQL Server]Violación de clave [Otro]"));
    EXPECT_EQ(text(rows(), 0), QStringLiteral("Violación de clave [Otro]"));
}

TEST_P(LogDbTest, NullCodeGivesAnEmptyCodeText)
{
    start();
    mod_->GrabarLog(rtl::Variant::null(), QStringLiteral("sin código"));
    EXPECT_EQ(text(rows(), 0), QStringLiteral("<b>:</b>  sin código"));
}

// With no program given, the code comes from the executable: folder and extension are dropped and
// the rest is put in upper case, so TestProg.EXE gives TESTPROG, which the fixture has placed in
// GN_PROGR. The name must be set before start(), because the lookup happens there.
TEST_P(LogDbTest, EmptyProgramFallsBackToTheExecutableName)
{
    gnlibre::setHostExeName(QStringLiteral("/opt/nubiro/TestProg.EXE"));
    start(QString());
    EXPECT_EQ(mod_->gStCodProg, QStringLiteral("TESTPROG"));
}

// Neither source yields a code here: the argument is blank and ".exe" without its extension leaves
// nothing. That raises an error, unlike a non-blank code that is missing from GN_PROGR.
TEST_P(LogDbTest, ProgramOfBlanksInAnExecutableNamedOnlyExeRaises)
{
    start();
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("a"));
    gnlibre::setHostExeName(QStringLiteral("/opt/nubiro/.exe"));
    try {
        // Company, run number, date and thread all differ from those used by start(), so the
        // checks below can tell which fields were replaced before the exception.
        mod_->InicLogCache(QStringLiteral("   "), 9, 88, db_.get(), QStringLiteral("ADMIN"),
                           fecha() + 1, QString(), 4);
        FAIL() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Error al iniciar Log de Errores: El código de programa no ha "
                                 "sido encontrado en el maestro de programas."));
    }
    // The run was not started: the key of the previous run stays, the company is replaced.
    EXPECT_FALSE(mod_->cacheLogErrores());
    // The entry written earlier had raised this flag, so finding it false shows that it is reset
    // before the exception leaves.
    EXPECT_FALSE(mod_->gBoIndErro);
    EXPECT_EQ(mod_->gSmCodigoEmpresa, 9);
    EXPECT_EQ(mod_->gInRmtLogP, 77);
    EXPECT_EQ(mod_->gInRmtThrd, 0);
    EXPECT_EQ(mod_->gDtFecProc, fecha());
    EXPECT_TRUE(mod_->gStCodProg.trimmed().isEmpty());
    EXPECT_FALSE(mod_->QryGnProgr->active());
}

// A code that GN_PROGR does not know raises nothing; the run goes on with an empty program code.
// The second entry must still find the row of the first under that empty code, hence one row.
TEST_P(LogDbTest, UnknownProgramLogsWithAnEmptyProgramCode)
{
    start(QStringLiteral("NOEXISTE"));
    EXPECT_TRUE(mod_->gStCodProg.isEmpty());
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("a"));
    mod_->GrabarLog(rtl::Variant(2), QStringLiteral("b"));
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_TRUE(text(p, 0, "COD_PROG").trimmed().isEmpty());
    EXPECT_EQ(text(p, 0), QStringLiteral("<b>1:</b>  a") + kCrLf + "<b>2:</b>  b");
}

TEST_P(LogDbTest, AHeldUserCodeIsKept)
{
    // Set before start(), this value wins over the ADMIN passed there and is written to both user
    // columns.
    mod_->gStCodUsua = QStringLiteral("OTRO");
    start();
    EXPECT_EQ(mod_->gStCodUsua, QStringLiteral("OTRO"));
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("a"));
    const auto p = rows();
    EXPECT_EQ(text(p, 0, "COD_USUA").trimmed(), QStringLiteral("OTRO"));
    EXPECT_EQ(text(p, 0, "ACT_USUA").trimmed(), QStringLiteral("OTRO"));
}

TEST_P(LogDbTest, DatabaseFailureInDirectModeCarriesThePrefix)
{
    start();
    // Dropped after start(), so that the failure comes from writing the entry and not from
    // starting the run.
    db_->execSQL(QStringLiteral("DROP TABLE GN_DLOGE"));
    try {
        mod_->GrabarLog(rtl::Variant(1), QStringLiteral("a"));
        FAIL() << "no exception";
    } catch (const rtl::EDatabaseError& e) {
        // Just the prefix is compared, since the text after it comes from the database and differs
        // between backends.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error GrabarLog: ")))
            << e.message().toStdString();
    }
    EXPECT_TRUE(mod_->gBoIndErro);
}

// A row the database refuses stays pending, unreported; the saved ones are not sent again.
TEST_P(LogDbTest, RowsThatFailToApplyStayForTheNextCall)
{
    // SQLite cannot add a CHECK constraint to an existing table, so a trigger refuses the row
    // there.
    const bool sqlite = GetParam() == DbBackend::SQLite || GetParam() == DbBackend::OdbcSQLite;
    db_->execSQL(sqlite ? QStringLiteral("CREATE TRIGGER GN_DLOGE_MALO BEFORE INSERT ON GN_DLOGE "
                                         "WHEN NEW.TXT_ERRO LIKE '%malo%' "
                                         "BEGIN SELECT RAISE(ABORT, 'rechazado'); END")
                        : QStringLiteral("ALTER TABLE GN_DLOGE ADD CONSTRAINT GN_DLOGE_MALO "
                                         "CHECK (TXT_ERRO NOT LIKE '%malo%')"));
    start(QStringLiteral("NBpDecom"), 0, true);
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("bueno"));
    mod_->GrabarLog(rtl::Variant(2), QStringLiteral("malo"));
    mod_->GrabarLog(rtl::Variant(3), QStringLiteral("bueno"));
    mod_->AplicarLogCache();
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 1);
    EXPECT_EQ(rows().rows.size(), 2u);
    db_->execSQL(sqlite ? QStringLiteral("DROP TRIGGER GN_DLOGE_MALO")
                        : QStringLiteral("ALTER TABLE GN_DLOGE DROP CONSTRAINT GN_DLOGE_MALO"));
    mod_->AplicarLogCache();
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 0);
    const auto p = rows();
    ASSERT_EQ(p.rows.size(), 3u);
    // The refused entry is inserted last and so sorts last: the rows now stand in the order 1, 3,
    // 2.
    EXPECT_EQ(text(p, 2), QStringLiteral("<b>2:</b>  malo"));
}

TEST_P(LogDbTest, InicLogOpensTheErrorTextFileOfTheRun)
{
    // No run has been started yet, so no error text file is open to take the title.
    EXPECT_THROW(mod_->GrabarTitulo(QStringLiteral("antes")), rtl::EInOutError);
    start(QStringLiteral("NBpDecom"), 3);
    EXPECT_TRUE(mod_->gBoArchivoAbierto);
    mod_->GrabarTitulo(QStringLiteral("Título del proceso"));
    // The module still holds the file open, so buffered text must be flushed before the test reads
    // it through a second handle.
    mod_->gTxArcErro.flush();
    // The name is built from program, company, run number and thread, here NBPDECOM, 1, 77 and 3,
    // in the Errores folder under the configuration root.
    QFile f(dir_.filePath(QStringLiteral("Errores/NBPDECOM_1_77_3.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("Título del proceso \r\n"));
}

// CerrarLog fills in the end time but does not send the cache: the entry is still pending
// afterwards, so a caller in cached mode has to call AplicarLogCache itself.
TEST_P(LogDbTest, CerrarLogGivesTheEndTimeOnly)
{
    start(QStringLiteral("NBpDecom"), 0, true);
    mod_->GrabarLog(rtl::Variant(1), QStringLiteral("a"));
    TDateTime fin = 0;
    mod_->CerrarLog(fecha(), fin);
    EXPECT_GT(fin, fecha());
    EXPECT_EQ(mod_->QryInsGnDlogeCache->changeCount(), 1);
}

CBP_GNLIBRE_INSTANTIATE(LogDbTest);

} // namespace
