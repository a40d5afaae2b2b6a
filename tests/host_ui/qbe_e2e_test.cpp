// The selection button against the real server's DtsPBpDecom (SQLite and PostgreSQL): hostile
// values travel as plain literals that select nothing extra, refusals leave the dataset as it
// was, OnClick comes first, and every criterion the dialog builds is accepted and selects
// exactly the rows it states (round trip through the dialog's own widgets).
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/ui/dialogs.h"
#include "host/ui/qbedialog.h"
#include "host/ui/tnudbqbe.h"
#include "protocol/selection/tokenizer.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"
#include "rtl/formatdatetime.h"
#include "tests/appserver_services/services_fixture.h"

using namespace hostfw;

namespace {

// Drives the selection button end to end against a live server: each test puts criteria through
// the button, which appends one rendered line per criterion to the two base lines here and
// re-opens the dataset. The tests then compare the SQL text, the row count and the database
// itself. Criteria come from a direct call, a scripted source or the dialog's own widgets. For the
// round trip, a small evaluator in this file works out from a snapshot of the rows how many each
// criterion must select. The tests need the dataset open on the base statement, which the
// fixture's set-up provides.
const QStringList kBase{QStringLiteral("SELECT * FROM BP_EMPRE"),
                        QStringLiteral("WHERE EST_PRES = 'A'")};

// Fixture that signs in, opens the dataset on the base statement and ties the button to it, so a
// test starts with no selection applied.
class QbeServer : public svctest::OnBackend {
protected:
    void SetUp() override
    {
        OnBackend::SetUp();
        // A skip inside the base SetUp returns from that function alone, so it has to be tested
        // here before the server is used.
        if (IsSkipped())
            return;
        conn = srv->signedIn(1);
        ds.setObjectName(QStringLiteral("QryBpDecom"));
        ds.setRemoteServer(conn.get());
        ds.setProviderName(QStringLiteral("DtsPBpDecom"));
        ds.setSql(kBase);
        ds.open();
        // Taken before any selection, so it is the full row count that tests compare with. The
        // assertion below keeps a nearly empty table from letting the row checks pass for nothing.
        all = ds.recordCount();
        ASSERT_GT(all, 10);
        qbe.setDataSet(&ds);
        // Rendered lines are upper-cased from here on, so values typed in lower case match
        // upper-case data; holds() upper-cases text values for the same reason.
        qbe.setSQLUpperCase(true);
        qbe.setExcluirCampos({QStringLiteral("COD_EMPR"), QStringLiteral("ACT_USUA"),
                              QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA"),
                              QStringLiteral("RMT_SOLI")});
    }
    // GoogleTest runs this after a skipped or failed SetUp too, so the dataset may not have been
    // opened by then.
    void TearDown() override { ds.close(); }

    // Counts the whole table on the server's own database, past the client dataset and the
    // EST_PRES filter, so a row deleted by an escaped value would show even if the dataset still
    // looked right.
    qint64 loansInDatabase() const
    {
        return svctest::count(srv->db(), QStringLiteral("SELECT COUNT(*) FROM BP_EMPRE"));
    }

    // The order of these members matters: the dataset is given a raw pointer to the connection and
    // the button one to the dataset, and destruction runs from the last member up, so each goes
    // before what it points to.
    std::unique_ptr<SDCOMConnection> conn;
    SClientDataSet ds;
    TNUDBQbe qbe;
    int all = 0;
};

// Builds a criterion on the text column NRO_CONT, leaving the operator and its values to the
// caller.
Criterion text(CriterionOp op, std::vector<rtl::Variant> values)
{
    return {QStringLiteral("NRO_CONT"), ColumnKind::Text, op, std::move(values)};
}

TEST_P(QbeServer, OffersTheFieldsMinusTheExcludedOnesTypedByTheField)
{
    const auto fields = qbe.selectableFields();
    // The exact number ties this test to the column set of BP_EMPRE; adding or excluding a column
    // changes it.
    EXPECT_EQ(40u, fields.size());
    std::map<QString, ColumnKind> kinds;
    for (const auto& f : fields)
        kinds[f.name] = f.kind;
    // Looked up with count() because the operator[] used further down would insert a missing name
    // with a default kind.
    for (const char* gone : {"COD_EMPR", "ACT_USUA", "ACT_HORA", "ACT_ESTA", "RMT_SOLI"})
        EXPECT_EQ(0u, kinds.count(QString::fromLatin1(gone))) << gone;
    // The kind follows the field's type and not its name: COD_PRES is a SmallInt while COD_EMPL,
    // with the same prefix, is a Float.
    EXPECT_EQ(ColumnKind::SmallInt, kinds[QStringLiteral("COD_PRES")]);
    EXPECT_EQ(ColumnKind::Integer, kinds[QStringLiteral("RMT_PRES")]);
    EXPECT_EQ(ColumnKind::Float, kinds[QStringLiteral("COD_EMPL")]);
    EXPECT_EQ(ColumnKind::Date, kinds[QStringLiteral("FEC_DESE")]);
    EXPECT_EQ(ColumnKind::Text, kinds[QStringLiteral("NRO_CONT")]);
}

TEST_P(QbeServer, HostileValuesAreHarmlessLiterals)
{
    // Read before the hostile values run, to be compared once they are done.
    const qint64 loans = loansInDatabase();
    // One loan gets a contract number made of SQL punctuation.
    ds.first();
    const int marked = ds.fieldByName(QStringLiteral("RMT_PRES"))->asInteger();
    const QString original = ds.fieldByName(QStringLiteral("NRO_CONT"))->asString();
    const QString odd = QStringLiteral("X';--/*\"");
    // Written straight to the database with bound parameters, so the punctuation is stored exactly
    // as it stands. The original number is kept to be put back at the end.
    svctest::exec(
        srv->db(),
        QStringLiteral("UPDATE BP_EMPRE SET NRO_CONT = ? WHERE COD_EMPR = 1 AND RMT_PRES = ?"),
        {odd, marked});

    // The list covers closing quotes, statement separators, comment marks and backslashes. The
    // last three look like parameter placeholders, which a SQL layer could try to bind if they
    // stood outside a literal.
    const char* hostile[] = {
        "x' OR 1=1 --",
        "'; DELETE FROM BP_EMPRE; --",
        "' OR '1'='1",
        "1' OR 1=1 /*",
        "*/ OR 1=1",
        "\" OR \"\"=\"",
        "%' OR NRO_CONT LIKE '%",
        "'); DROP TABLE BP_EMPRE; --",
        "a' UNION SELECT * FROM GN_USUAR --",
        "OR 1=1",
        ";",
        "--",
        "/*",
        "'",
        "\\'",
        "\\",
        "' AND EST_PRES = 'C",
        ":PSM_COD_EMPR",
        "?",
        "@x",
    };
    for (const char* h : hostile) {
        const rtl::Variant v{QString::fromUtf8(h)};
        // Each value goes through four shapes of rendering: a single literal, a pattern, a list
        // and a range. Repeating the value makes the list and the range mean plain equality, so no
        // row is expected from them either.
        for (const auto& c : {text(CriterionOp::Equal, {v}), text(CriterionOp::Like, {v}),
                              text(CriterionOp::In, {v, v}), text(CriterionOp::Between, {v, v})}) {
            SCOPED_TRACE(std::string(h) + " / " +
                         protocol::selection::operatorText(c.op).toStdString());
            ASSERT_NO_THROW(qbe.applyCriteria({c}));
            EXPECT_TRUE(ds.active());
            EXPECT_EQ(0, ds.recordCount());
            // Two base lines plus one criterion give three, however many selections came before:
            // each one replaces the last instead of piling up.
            EXPECT_EQ(kBase.size() + 1, ds.sql().size());
        }
    }
    // The odd contract number is found as the plain value it is (upper-cased like the line).
    qbe.applyCriteria({text(CriterionOp::Equal, {rtl::Variant(odd.toLower())})});
    ASSERT_EQ(1, ds.recordCount());
    EXPECT_EQ(marked, ds.fieldByName(QStringLiteral("RMT_PRES"))->asInteger());
    EXPECT_EQ(odd, ds.fieldByName(QStringLiteral("NRO_CONT"))->asString());
    // NOT LIKE of a hostile pattern keeps every row: nothing escaped the literal.
    qbe.applyCriteria({text(CriterionOp::NotLike, {rtl::Variant(QStringLiteral("%' OR 1=1 --"))})});
    // SQL leaves out a null under NOT LIKE as well, so getting the full count back also relies on
    // NRO_CONT being filled in every row.
    EXPECT_EQ(all, ds.recordCount());
    // A new selection replaces the last; nothing was deleted or changed.
    qbe.applyCriteria({});
    EXPECT_EQ(kBase, ds.sql());
    EXPECT_EQ(all, ds.recordCount());
    EXPECT_EQ(loans, loansInDatabase());
    svctest::exec(
        srv->db(),
        QStringLiteral("UPDATE BP_EMPRE SET NRO_CONT = ? WHERE COD_EMPR = 1 AND RMT_PRES = ?"),
        {original, marked});
}

TEST_P(QbeServer, RefusedValuesAndStatementsLeaveTheDatasetAsItWas)
{
    // A valid selection is applied first, so that the refusals below must return to this statement
    // and not merely to the base one.
    qbe.applyCriteria(
        {{QStringLiteral("COD_PRES"), ColumnKind::SmallInt, CriterionOp::Equal, {1}}});
    const QStringList selected = ds.sql();
    const int rows = ds.recordCount();
    ASSERT_GT(rows, 0);
    // A number that is not one never reaches the server.
    EXPECT_THROW(qbe.applyCriteria({{QStringLiteral("COD_PRES"),
                                     ColumnKind::SmallInt,
                                     CriterionOp::Equal,
                                     {rtl::Variant(QStringLiteral("1 OR 1=1"))}}}),
                 protocol::selection::SelectionError);
    EXPECT_EQ(selected, ds.sql());
    EXPECT_TRUE(ds.active());
    EXPECT_EQ(rows, ds.recordCount());
    // A statement the server refuses is put back and the dataset re-opened with it.
    try {
        // The column name is well formed and the value is a harmless text, so the refusal turns on
        // the column being unknown.
        qbe.applyCriteria({{QStringLiteral("NO_EXISTE"),
                            ColumnKind::Text,
                            CriterionOp::Equal,
                            {rtl::Variant(QStringLiteral("a"))}}});
        ADD_FAILURE() << "the server took an unknown column";
    } catch (const rtl::Exception& e) {
        // Checks the wording the user sees, since other failures could raise the same exception
        // class.
        EXPECT_TRUE(e.message().contains(QStringLiteral("Selección no válida")))
            << e.message().toStdString();
    }
    EXPECT_EQ(selected, ds.sql());
    EXPECT_TRUE(ds.active());
    EXPECT_EQ(rows, ds.recordCount());
}

TEST_P(QbeServer, OnClickComesFirstAndItsExceptionCancelsTheSelection)
{
    // The scripted dialogs record messages instead of showing them, which would block the test.
    // The previous set is kept and handed back at the end; the cast below relies on this
    // installation having just been made.
    auto previous = installDialogs(std::make_unique<ScriptedDialogs>());
    auto& scripted = static_cast<ScriptedDialogs&>(dialogs());
    int asked = 0;
    // Counts its calls, so that zero proves the handler's exception stopped the selection before
    // any criteria were asked for.
    qbe.setCriteriaSource([&](TNUDBQbe&, const std::vector<QbeField>&)
                              -> std::optional<std::vector<Criterion>> {
        ++asked;
        return std::vector<Criterion>{
            text(CriterionOp::Equal, {rtl::Variant(QStringLiteral("zz"))})};
    });
    qbe.setOnClick([](QObject*) {
        throw rtl::Exception(QStringLiteral("Fecha de proceso no valida..."));
    });
    // click() turns the handler's exception into one error dialog, whereas execute() further down
    // lets it through to its caller.
    qbe.click();
    EXPECT_EQ(0, asked);
    EXPECT_EQ(kBase, ds.sql());
    EXPECT_EQ(all, ds.recordCount());
    ASSERT_EQ(1u, scripted.records().size());
    EXPECT_EQ(DialogKind::Error, scripted.records()[0].kind);
    EXPECT_EQ(QStringLiteral("Fecha de proceso no valida..."), scripted.records()[0].text);
    // The caller of execute gets the exception itself.
    EXPECT_THROW(qbe.execute(), rtl::Exception);

    QStringList order;
    qbe.setOnClick([&](QObject* sender) {
        EXPECT_EQ(&qbe, sender);
        order << QStringLiteral("OnClick");
    });
    // Returning nullopt means cancelled and keeps the current statement; an empty list is a
    // different answer, which takes the selection away.
    qbe.setCriteriaSource([&](TNUDBQbe&, const std::vector<QbeField>&)
                              -> std::optional<std::vector<Criterion>> {
        order << QStringLiteral("criterios");
        return std::nullopt; // the user cancels
    });
    qbe.click();
    EXPECT_EQ((QStringList{QStringLiteral("OnClick"), QStringLiteral("criterios")}), order);
    EXPECT_EQ(kBase, ds.sql());
    EXPECT_TRUE(ds.active());
    // Still the single record from the first click: neither the direct execute() nor the cancelled
    // choice added a message.
    EXPECT_EQ(1u, scripted.records().size());
    installDialogs(std::move(previous));
}

// ---- Round trip: every criterion the dialog can build ----

using Row = std::vector<rtl::Variant>; // one loan's values by field index

// Small LIKE matcher for the expected counts. m(i, j) tells whether the text from i on matches the
// pattern from j on. There is no escape character, so % and _ are wildcards wherever they stand.
bool like(const QString& s, const QString& pattern)
{
    // % any run, _ one character; the data and the upper-cased pattern share their case.
    std::function<bool(int, int)> m = [&](int i, int j) -> bool {
        if (j == pattern.size())
            return i == s.size();
        // A % either ends here or swallows one more character and stays. For C00001 against C00%,
        // three letters match one by one, then the % takes 001 a step at a time until both sides
        // are used up.
        if (pattern[j] == u'%')
            return m(i, j + 1) || (i < s.size() && m(i + 1, j));
        return i < s.size() && (pattern[j] == u'_' || pattern[j] == s[i]) && m(i + 1, j + 1);
    };
    return m(0, 0);
}

// -1, 0, 1 as SQL compares two non-null values of the kind.
int cmp(ColumnKind kind, const rtl::Variant& a, const rtl::Variant& b)
{
    if (kind == ColumnKind::Text) {
        const int c = QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Dates are compared through their numeric value, like the numbers; 32-bit integers fit a
    // double exactly.
    const double x = a.toDouble(), y = b.toDouble();
    return x < y ? -1 : x > y ? 1 : 0;
}

// Decides whether a row's value x meets the criterion, without using the renderer or the database,
// so the two results can be set against each other.
bool holds(const Criterion& c, const rtl::Variant& x)
{
    using Op = CriterionOp;
    if (c.op == Op::IsNull)
        return x.isNull();
    if (c.op == Op::IsNotNull)
        return !x.isNull();
    // As in SQL, a comparison with null is not true, and that goes for the negated forms too.
    // Without this exit NotEqual, NotIn, NotLike and NotBetween would count null rows the database
    // leaves out.
    if (x.isNull())
        return false;
    // Brings a stated value to the form of the row's data: a date to its number, a text to upper
    // case, and a number from text with either decimal sign, so 1500,25 becomes 1500.25.
    auto typed = [&](const rtl::Variant& v) {
        if (c.kind == ColumnKind::Date)
            return rtl::Variant(double(v.toDate()));
        if (c.kind == ColumnKind::Text)
            return rtl::Variant(v.toString().toUpper());
        return rtl::Variant(v.toString().replace(u',', u'.').toDouble());
    };
    const rtl::Variant a = c.values.empty() ? rtl::Variant() : typed(c.values[0]);
    switch (c.op) {
    case Op::Equal:
        return cmp(c.kind, x, a) == 0;
    case Op::NotEqual:
        return cmp(c.kind, x, a) != 0;
    case Op::Less:
        return cmp(c.kind, x, a) < 0;
    case Op::Greater:
        return cmp(c.kind, x, a) > 0;
    case Op::LessEqual:
        return cmp(c.kind, x, a) <= 0;
    case Op::GreaterEqual:
        return cmp(c.kind, x, a) >= 0;
    case Op::Like:
        return like(x.toString(), a.toString());
    case Op::NotLike:
        return !like(x.toString(), a.toString());
    case Op::Between:
    case Op::NotBetween: {
        const rtl::Variant b = typed(c.values[1]);
        // Both ends belong to the range, as in SQL BETWEEN. Reversed bounds would hold for no
        // value, so the caller must order them.
        const bool in = cmp(c.kind, x, a) >= 0 && cmp(c.kind, x, b) <= 0;
        return c.op == Op::Between ? in : !in;
    }
    case Op::In:
    case Op::NotIn: {
        bool in = false;
        for (const auto& v : c.values)
            in = in || cmp(c.kind, x, typed(v)) == 0;
        return c.op == Op::In ? in : !in;
    }
    default:
        return false;
    }
}

// Gives the text a user would type for a value. Floats take a decimal comma and two places, so
// 1234.5 is typed as 1234,50.
QString typedText(ColumnKind kind, const rtl::Variant& v)
{
    switch (kind) {
    case ColumnKind::Date:
        return rtl::dateToStr(v.toDate());
    case ColumnKind::Float:
        return QString::number(v.toDouble(), 'f', 2).replace(u'.', u',');
    default:
        return v.toString();
    }
}

// Fills one dialog row the way a user does: the field, the operator, then the editors.
void fill(QbeRow& row, const QString& field, CriterionOp op, const std::vector<rtl::Variant>& v)
{
    // A failed assertion leaves this helper alone and not the calling test, which goes on.
    ASSERT_TRUE(row.setField(field)) << field.toStdString();
    ASSERT_TRUE(row.setOperator(op));
    const ColumnKind kind = row.currentField().kind;
    // A negative count marks an operator that takes a list: everything goes into one editor,
    // separated by semicolons, as in 1; 3.
    if (protocol::selection::valueCount(op) < 0) {
        QStringList items;
        for (const auto& x : v)
            items << typedText(kind, x);
        QTest::keyClicks(row.editor(0), items.join(QStringLiteral("; ")));
        return;
    }
    // The editors follow the operator: none for the null tests, two for a range. The caller must
    // pass at least as many values as there are editors.
    for (int i = 0; i < row.editorCount(); ++i) {
        if (auto* d = qobject_cast<QDateEdit*>(row.editor(i)))
            d->setDate(rtl::toQDate(v[size_t(i)].toDate()));
        else
            QTest::keyClicks(row.editor(i), typedText(kind, v[size_t(i)]));
    }
}

TEST_P(QbeServer, EveryCriterionTheDialogBuildsSelectsExactlyItsRows)
{
    // Snapshot of every row before a selection narrows the dataset; later counts are made on it,
    // because the dataset then holds just the selected rows.
    std::vector<Row> rows;
    for (ds.first(); !ds.eof(); ds.next()) {
        Row r;
        for (TField* f : ds.fields())
            r.push_back(f->asVariant());
        rows.push_back(r);
    }
    const char* fields[] = {"COD_PRES", "RMT_PRES", "PLZ_PRES", "VAL_PRES", "COD_TERC",
                            "FEC_DESE", "FEC_EXT1", "NRO_CONT", "MOD_PRES"};
    int nonEmpty = 0, cases = 0;
    for (const char* name : fields) {
        const QString field = QString::fromLatin1(name);
        const int index = ds.fieldByName(field)->index();
        // Two values of the data: the first non-null one and a different one further on.
        std::vector<rtl::Variant> present;
        for (const Row& r : rows)
            if (!r[size_t(index)].isNull())
                present.push_back(r[size_t(index)]);
        ASSERT_FALSE(present.empty()) << name;
        // Dates whose day could be read as a month show a swapped day and month.
        const bool isDate = isDateTimeType(ds.fieldByName(field)->dataType());
        // Accepts a date only if swapping day and month gives another valid date: 05/03 does,
        // while 20/03 cannot be swapped and 04/04 looks the same.
        auto telling = [&](const rtl::Variant& v) {
            if (!isDate)
                return true;
            const QDate d = rtl::toQDate(v.toDate());
            return d.day() <= 12 && d.day() != d.month();
        };
        rtl::Variant a = present.front();
        for (const auto& v : present)
            if (telling(v)) {
                a = v;
                break;
            }
        // Stays equal to a if no other suitable value is found; the range then covers one value
        // and the list repeats it. The search starts halfway to get away from the first rows.
        rtl::Variant b = a;
        for (size_t i = present.size() / 2; i < present.size(); ++i)
            if (!(present[i] == a) && telling(present[i])) {
                b = present[i];
                break;
            }
        // Walks the enumeration by number, so it relies on IsNotNull being the last operator; one
        // added after it would not be tried.
        for (int o = 0; o <= int(CriterionOp::IsNotNull); ++o) {
            const auto op = CriterionOp(o);
            QbeDialog dlg(qbe.selectableFields());
            QbeRow* row = dlg.addRow();
            const ColumnKind kind = dlg.fields()[size_t(row->fieldBox()->findData(field))].kind;
            // Operators the kind does not take, such as LIKE on a SmallInt, are left out here.
            if (!protocol::selection::allows(kind, op))
                continue;
            std::vector<rtl::Variant> values;
            if (op == CriterionOp::Like || op == CriterionOp::NotLike) {
                // Swapping the last character for % keeps the value itself among the matches:
                // C00001 gives C0000%, and a one-letter value gives a bare %.
                const QString s = a.toString().trimmed();
                values = {rtl::Variant(s.left(s.size() - 1) + u'%')};
            } else if (op == CriterionOp::Between || op == CriterionOp::NotBetween) {
                values = cmp(kind, a, b) <= 0 ? std::vector{a, b} : std::vector{b, a};
            } else if (protocol::selection::valueCount(op) < 0) {
                values = {a, b};
            } else if (protocol::selection::valueCount(op) == 1) {
                values = {a};
            }
            fill(*row, field, op, values);
            // The expectation uses what the dialog states and not the values typed, so rounding to
            // two decimals on the way in does not upset the count.
            const std::vector<Criterion> stated = dlg.criteria();
            ASSERT_EQ(1u, stated.size());
            const QString line = qbe.renderLines(stated).at(0);
            SCOPED_TRACE(line.toStdString());
            // The source refers to this pass's dialog, so execute() has to run before the pass
            // ends; the next pass sets a new source.
            qbe.setCriteriaSource([&](TNUDBQbe&, const std::vector<QbeField>&) {
                return std::optional<std::vector<Criterion>>(dlg.criteria());
            });
            bool applied = false;
            ASSERT_NO_THROW(applied = qbe.execute());
            ASSERT_TRUE(applied);
            EXPECT_EQ(kBase + QStringList{line}, ds.sql());
            int expected = 0;
            for (const Row& r : rows)
                expected += holds(stated[0], r[size_t(index)]) ? 1 : 0;
            EXPECT_EQ(expected, ds.recordCount());
            nonEmpty += expected > 0 ? 1 : 0;
            ++cases;
        }
    }
    // Guards against an empty success: enough combinations must have run, and more than half must
    // select something, since zero matching zero proves little.
    EXPECT_GT(cases, 100);
    EXPECT_GT(nonEmpty, cases / 2);
}

// No criteria source is set here, so click() brings up the dialog itself.
TEST_P(QbeServer, AClickShowsTheRealDialogAndAppliesWhatTheUserStates)
{
    QString seen;
    // The dialog is modal: the user's part runs inside its event loop.
    QTimer::singleShot(0, [&] {
        // Runs while click() is still waiting below; accept() at the end closes the dialog and
        // lets click() go on to apply the criteria.
        auto* dlg = qobject_cast<QbeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, dlg);
        seen = dlg->windowTitle();
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("BtnAgregar")),
                          Qt::LeftButton);
        ASSERT_EQ(1, dlg->rowCount());
        fill(*dlg->row(0), QStringLiteral("NRO_CONT"), CriterionOp::Like,
             {rtl::Variant(QStringLiteral("c00001%"))});
        dlg->accept();
    });
    qbe.click();
    EXPECT_EQ(QStringLiteral("Selección"), seen);
    EXPECT_EQ(kBase + QStringList{QStringLiteral("AND NRO_CONT LIKE 'C00001%'")}, ds.sql());
    EXPECT_GT(ds.recordCount(), 0);
    // Some rows but not all: the pattern must really have narrowed the dataset.
    EXPECT_LT(ds.recordCount(), all);

    // Cancelling the dialog keeps the selection.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    qbe.click();
    EXPECT_EQ(kBase + QStringList{QStringLiteral("AND NRO_CONT LIKE 'C00001%'")}, ds.sql());
}

// Parameterised tests run only for the parameters they are instantiated with.
SVC_INSTANTIATE(QbeServer);

} // namespace
