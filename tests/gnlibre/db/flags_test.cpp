// Covers the flag file and the flag log on real databases: lines and numbered rows, the codes
// InicBanderas fills in, the folder it creates, and calls out of order or on a file in use.
#include "tests/gnlibre/db/seqfixture.h"

#include <QFile>

#include "host/data/squery.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace {

// The expected text of the flag insert, compared character by character with the traced statement.
// The long runs of blanks belong to it, so joining or realigning these pieces breaks the
// comparison.
const char* const kInsertFlag =
    "INSERT INTO GN_DLOGF(ACT_USUA, ACT_HORA, ACT_ESTA,                      COD_EMPR, "
    "RMT_LOGP, COD_USUA, COD_PROG,                      FEC_PROC, RMT_FLAG, TXT_FLAG ) "
    "              VALUES(:PSTACT_USUA, :PDTACT_HORA,                      :PSTACT_ESTA, "
    ":PSMCOD_EMPR,                      :PINRMT_LOGP,                                    "
    ":PSTCOD_USUA, :PSTCOD_PROG,                      :PDTFEC_PROC, :PINRMT_FLAG,        "
    "              :PSTTXT_FLAG ) ";

// Adds to the database fixture a fixed host program name and short forms for starting the flags,
// reading the flag file as bytes and counting the flag rows.
class FlagsTest : public SeqDbTest {
protected:
    void SetUp() override
    {
        SeqDbTest::SetUp();
        // The program code then fits COD_PROG (8 characters), as a host's does.
        gnlibre::setHostExeName(QStringLiteral("/opt/nubiro/NPRUEBA.exe"));
    }
    // Passes db_ as the caller's connection and a fixed processing date, so the tests differ only
    // in path and user.
    void start(const QString& path, const QString& user = QStringLiteral("ADMIN"))
    {
        mod_->InicBanderas(path, db_.get(), user, rtl::encodeDate(2024, 3, 5));
    }
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Opens without text translation, so the CR LF line ends stay visible on every platform. The
    // marker text keeps a file that can't be opened apart from an empty one.
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    int flagRows() { return scalar(QStringLiteral("SELECT COUNT(*) FROM GN_DLOGF")); }
};

// Follows one complete run from start to close, then a second run on the same file, and checks
// both the text file and the table.
TEST_P(FlagsTest, TwoFlagsGiveTwoLinesAndTwoConsecutiveRows)
{
    // These fields are set before the start because InicBanderas uses them: the company goes into
    // the number request, and a program code that is already there is kept.
    mod_->gSmCodigoEmpresa = 3;
    mod_->gInRmtLogP = 77;
    mod_->gStCodProg = QStringLiteral("NBPDECOM");
    // Neither folder of this path exists yet, so the start has to create both levels.
    const QString path = file(QStringLiteral("nuevo/sub/banderas.txt"));
    start(path);
    EXPECT_TRUE(mod_->gBoBanderasAbierto);
    ASSERT_NE(mod_->gQrTemporalB, nullptr);
    // Two connections are in play: the flag rows go through the module's own DBGnLibre, while the
    // program lookup uses the connection the caller passed in.
    EXPECT_EQ(mod_->gQrTemporalB->connection(), mod_->DBGnLibre);
    EXPECT_EQ(mod_->QryGnProgr->connection(), db_.get());
    EXPECT_EQ(mod_->gDtFecProc, rtl::encodeDate(2024, 3, 5));
    // gDataIB has the form GenerarRMT expects: company, table and column. The base type is checked
    // too, because the company must arrive as a smallint.
    EXPECT_EQ(mod_->gDataIB.at(0).toInt(), 3);
    EXPECT_EQ(mod_->gDataIB.at(0).baseType(), rtl::varSmallint);
    EXPECT_EQ(mod_->gDataIB.at(1).toString(), QStringLiteral("GN_DLOGF"));
    EXPECT_EQ(mod_->gDataIB.at(2).toString(), QStringLiteral("RMT_FLAG"));

    mod_->GenerarBandera(QStringLiteral("Inicio del cálculo"));
    mod_->GenerarBandera(QStringLiteral("Fin"));
    // The insert is the last statement of a flag, so the number has been drawn before it and
    // nothing is sent after it.
    EXPECT_EQ(mod_->DBGnLibre->trace().last().text, QString::fromLatin1(kInsertFlag));
    mod_->CerrarBanderas(0, 0);
    EXPECT_FALSE(mod_->gBoBanderasAbierto);
    EXPECT_EQ(mod_->gQrTemporalB, nullptr);
    EXPECT_FALSE(mod_->gTxArcBand.isOpen());

    EXPECT_EQ(contents(path), QStringLiteral("Inicio del cálculo\r\nFin\r\n").toUtf8());
    // Ordering by RMT_FLAG puts the flags in the order they were written, so row i must carry the
    // number i + 1.
    const auto p = db_->select(QStringLiteral(
        "SELECT COD_EMPR, RMT_LOGP, COD_USUA, COD_PROG, RMT_FLAG, TXT_FLAG, ACT_USUA, ACT_ESTA "
        "FROM GN_DLOGF ORDER BY RMT_FLAG"));
    ASSERT_EQ(p.rows.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto& r = p.rows[static_cast<size_t>(i)];
        EXPECT_EQ(r[0].toInt(), 3);
        EXPECT_EQ(r[1].toInt(), 77);
        // The user and program codes are trimmed before the comparison so that blanks a
        // fixed-width column may add don't matter.
        EXPECT_EQ(r[2].toString().trimmed(), QStringLiteral("ADMIN"));
        EXPECT_EQ(r[3].toString().trimmed(), QStringLiteral("NBPDECOM"));
        EXPECT_EQ(r[4].toInt(), i + 1);
        EXPECT_EQ(r[6].toString(), QStringLiteral("ADMIN"));
        EXPECT_EQ(r[7].toString(), QStringLiteral("A"));
    }
    EXPECT_EQ(p.rows[0][5].toString(), QStringLiteral("Inicio del cálculo"));
    EXPECT_EQ(p.rows[1][5].toString(), QStringLiteral("Fin"));

    // A later run appends to the same file and goes on numbering.
    start(path);
    mod_->GenerarBandera(QStringLiteral("Otra"));
    mod_->CerrarBanderas(0, 0);
    EXPECT_EQ(contents(path), QStringLiteral("Inicio del cálculo\r\nFin\r\nOtra\r\n").toUtf8());
    // The counter and the table both stand at 2 after the first run, so the flag of the second run
    // gets 3.
    EXPECT_EQ(scalar(QStringLiteral("SELECT MAX(RMT_FLAG) FROM GN_DLOGF")), 3);
}

// An empty program code is derived from the host program's path: the folder goes, and so does the
// .exe ending, in either case and even when doubled, so Nomina.exe.Exe gives Nomina. A name
// without an ending stays as it is. Codes set beforehand win over both the path and the user
// argument.
TEST_P(FlagsTest, ProgramAndUserCodesAreFilledOnlyWhenEmpty)
{
    const struct {
        const char* program; // before InicBanderas
        const char* exe;
        const char* user; // before InicBanderas
        const char* expectedProgram;
        const char* expectedUser;
    } cases[] = {
        {"", "/opt/nubiro/NPRUEBA.EXE", "", "NPRUEBA", "ADMIN"},
        {"", "/opt/nubiro/Nomina.exe.Exe", "", "Nomina", "ADMIN"},
        {"", "/opt/nubiro/nbpdecom", "", "nbpdecom", "ADMIN"},
        {"TESTPROG", "/opt/nubiro/NPRUEBA.EXE", "JUAN", "TESTPROG", "JUAN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        // Both codes are set again for each case, since the previous start filled them in and
        // filled values would be kept.
        mod_->gStCodProg = QString::fromLatin1(c.program);
        mod_->gStCodUsua = QString::fromLatin1(c.user);
        gnlibre::setHostExeName(QString::fromLatin1(c.exe));
        start(file(QStringLiteral("banderas.txt")));
        EXPECT_EQ(mod_->gStCodProg, QString::fromLatin1(c.expectedProgram));
        EXPECT_EQ(mod_->gStCodUsua, QString::fromLatin1(c.expectedUser));
        mod_->CerrarBanderas(0, 0);
    }
}

TEST_P(FlagsTest, AFlagFileNotOpenRaisesTheIoErrorAndWritesNoRow)
{
    start(file(QStringLiteral("banderas.txt")));
    // Closes the file behind the module's back: gBoBanderasAbierto still says open, so the error
    // has to come from the write itself.
    mod_->gTxArcBand.close(); // the caller closed it
    EXPECT_THROW(mod_->GenerarBandera(QStringLiteral("x")), rtl::EInOutError);
    EXPECT_EQ(flagRows(), 0);
    // No counter row exists, so the line is written before a number is drawn, and a failed write
    // uses up no number.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CORMT")), 0);
    // Marked open but closed: CerrarBanderas raises and keeps the run; a new start recovers.
    EXPECT_THROW(mod_->CerrarBanderas(0, 0), rtl::EInOutError);
    EXPECT_NE(mod_->gQrTemporalB, nullptr);
    start(file(QStringLiteral("banderas.txt")));
    mod_->GenerarBandera(QStringLiteral("y"));
    mod_->CerrarBanderas(0, 0);
    // Only the flag "y" has a row; the refused "x" left nothing behind.
    EXPECT_EQ(flagRows(), 1);
}

// Tries GenerarBandera before any start and after a close, and CerrarBanderas where nothing is
// open. The first must raise, the second must do nothing.
TEST_P(FlagsTest, CallsOutOfOrderGiveAClearErrorAndTouchNothing)
{
    const QString message =
        QStringLiteral("Las banderas no están iniciadas: llame a InicBanderas antes de "
                       "GenerarBandera");
    try {
        mod_->GenerarBandera(QStringLiteral("antes"));
        ADD_FAILURE() << "no error";
    } catch (const rtl::EInOutError& e) {
        EXPECT_EQ(e.message(), message);
    }
    mod_->CerrarBanderas(0, 0); // nothing started: nothing to do
    const QString path = file(QStringLiteral("banderas.txt"));
    start(path);
    mod_->GenerarBandera(QStringLiteral("uno"));
    mod_->CerrarBanderas(0, 0);
    EXPECT_THROW(mod_->GenerarBandera(QStringLiteral("después")), rtl::EInOutError);
    mod_->CerrarBanderas(0, 0);
    EXPECT_EQ(contents(path), QByteArray("uno\r\n"));
    EXPECT_EQ(flagRows(), 1);
    // A missing connection raises EDatabaseError, not the EInOutError used for file trouble.
    EXPECT_THROW(mod_->InicBanderas(path, nullptr, QString(), 0), rtl::EDatabaseError);
}

// Starting again without closing must not leave the first file open. ArchivoenUso also reports a
// file held open by the module itself, which makes the change visible from outside.
TEST_P(FlagsTest, ASecondStartClosesTheEarlierFileAndQuery)
{
    const QString first = file(QStringLiteral("uno.txt"));
    const QString second = file(QStringLiteral("dos.txt"));
    start(first);
    mod_->GenerarBandera(QStringLiteral("a"));
    EXPECT_TRUE(mod_->ArchivoenUso(first));
    start(second);
    EXPECT_FALSE(mod_->ArchivoenUso(first));
    EXPECT_TRUE(mod_->ArchivoenUso(second));
    mod_->GenerarBandera(QStringLiteral("b"));
    mod_->CerrarBanderas(0, 0);
    EXPECT_EQ(contents(first), QByteArray("a\r\n"));
    EXPECT_EQ(contents(second), QByteArray("b\r\n"));
    EXPECT_EQ(flagRows(), 2);
}

// CerrarBanderas goes by the mark gBoBanderasAbierto, not by the state of the file. With the mark
// cleared by hand the file stays open, and the test has to close it.
TEST_P(FlagsTest, CerrarBanderasWithoutTheMarkOnlyReleasesTheQuery)
{
    start(file(QStringLiteral("banderas.txt")));
    mod_->gBoBanderasAbierto = false;
    mod_->CerrarBanderas(0, 0);
    EXPECT_EQ(mod_->gQrTemporalB, nullptr);
    EXPECT_TRUE(mod_->gTxArcBand.isOpen()); // the caller's to close
    mod_->gTxArcBand.close();
}

TEST_P(FlagsTest, AFlagFileHeldByAnotherProcessIsRefusedAtTheStart)
{
    const QString path = file(QStringLiteral("banderas.txt"));
    auto holder = helper({QStringLiteral("hold"), path});
    // The first output of the helper tells that it holds the file; starting earlier would race
    // with it.
    ASSERT_TRUE(holder->waitForReadyRead(60000));
    EXPECT_THROW(start(path), rtl::EInOutError);
    // The refused start leaves no query and no open mark, so the module can be started again
    // below.
    EXPECT_EQ(mod_->gQrTemporalB, nullptr);
    EXPECT_FALSE(mod_->gBoBanderasAbierto);
    // Closing the helper's input lets it end, and the wait makes sure the file is free before the
    // next start.
    holder->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(60000));
    start(path);
    mod_->CerrarBanderas(0, 0);
}

TEST_P(FlagsTest, AFailingRowLeavesTheLineInTheFile)
{
    const QString path = file(QStringLiteral("banderas.txt"));
    start(path);
    // The table goes only after the start has succeeded. The flag then fails in the database,
    // after its line has reached the file, and that line is not taken back.
    db_->execSQL(QStringLiteral("DROP TABLE GN_DLOGF"));
    EXPECT_THROW(mod_->GenerarBandera(QStringLiteral("sin fila")), rtl::EDatabaseError);
    mod_->CerrarBanderas(0, 0);
    EXPECT_EQ(contents(path), QByteArray("sin fila\r\n"));
}

CBP_GNLIBRE_INSTANTIATE(FlagsTest);

} // namespace
