/*
 * Fills a database with sample data: programs, countries, companies, one user, employees and
 * loans, with a logo bitmap computed in memory. seedDemoData() does all its writing in one
 * transaction through prepared Insert objects, and any exception rolls the whole set back. A
 * single Random instance serves the employees first and the loans after them, so an extra draw
 * anywhere shifts all later values. The loans are built from the employee list kept in memory,
 * which is why employees have to be generated first.
 */
#include "appserver/services/demo/demo_data.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "appserver/core/signin.h"
#include "appserver/services/common/service_sql.h"
#include "rtl/datetime.h"
#include "rtl/errors.h"

namespace appserver::demo {

namespace {

// Deterministic across platforms: the standard distributions are not.
class Random {
public:
    explicit Random(quint32 seed) : engine_(seed) {}
    // Takes the remainder of a raw engine value, whose sequence the C++ standard fixes for a given
    // seed: 4000000007 with n = 100 gives 7. n must be positive, as zero would divide by zero.
    int below(int n) { return int(engine_() % quint32(n)); }
    // Both ends are included: between(500, 20000) is 500 + below(19501).
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // chance(30) holds for the draws 0 to 29; 0 percent never holds and 100 always does.
    bool chance(int percent) { return below(100) < percent; }
    // N is deduced from the array itself, so the index stays in range when a name list grows or
    // shrinks.
    template <size_t N>
    const char* pick(const char* const (&items)[N])
    {
        return items[below(int(N))];
    }

private:
    std::mt19937 engine_;
};

const char* const kGivenNames[] = {
    "JUAN CARLOS", "MARÍA FERNANDA", "LUIS ALBERTO",  "ANA MARÍA",     "JORGE ENRIQUE",
    "CLAUDIA",     "ANDRÉS FELIPE",  "DIANA MARCELA", "CARLOS ARTURO", "LUZ ADRIANA",
    "JOSÉ MIGUEL", "PAOLA",          "DAVID",         "SANDRA MILENA", "CAMILO",
    "NATALIA",     "OSCAR IVÁN",     "ÁNGELA",        "FABIO",         "LORENA",
};
const char* const kSurnames[] = {
    "GÓMEZ",   "RODRÍGUEZ", "MARTÍNEZ", "LÓPEZ",  "GONZÁLEZ", "HERNÁNDEZ", "PÉREZ",   "SÁNCHEZ",
    "RAMÍREZ", "TORRES",    "FLÓREZ",   "DÍAZ",   "MUÑOZ",    "ROJAS",     "VARGAS",  "CASTRO",
    "ORTIZ",   "MORENO",    "JIMÉNEZ",  "OSPINA", "ÁLVAREZ",  "RESTREPO",  "CARDONA", "ZAPATA",
};

struct Country {
    int code;
    const char* name;
    const char* abbreviation;
    int prefix;
    int currency;
};
const Country kCountries[] = {
    {0, "SIN PAIS", "NA", 0, 0},
    {57, "COLOMBIA", "COL", 57, 1},
    {58, "VENEZUELA", "VEN", 58, 2},
    {593, "ECUADOR", "ECU", 593, 3},
};

// Zeros mark the level of a row: 57/5/0/0 is a department, 57/5/1/0 a municipality in it and
// 57/5/1/1 a locality of that municipality.
struct Division {
    int country, department, municipality, locality;
    const char* name;
};
const Division kDivisions[] = {
    {57, 0, 0, 0, "SIN DEPARTAMENTO"}, {57, 5, 0, 0, "ANTIOQUIA"},        {57, 5, 1, 0, "MEDELLÍN"},
    {57, 5, 1, 1, "EL POBLADO"},       {57, 5, 1, 2, "LAURELES"},         {57, 5, 88, 0, "BELLO"},
    {57, 11, 0, 0, "BOGOTÁ D.C."},     {57, 11, 1, 0, "BOGOTÁ"},          {57, 11, 1, 1, "USAQUÉN"},
    {57, 11, 1, 2, "CHAPINERO"},       {57, 76, 0, 0, "VALLE DEL CAUCA"}, {57, 76, 1, 0, "CALI"},
    {58, 1, 0, 0, "DISTRITO CAPITAL"}, {58, 1, 1, 0, "LIBERTADOR"},       {58, 1, 1, 1, "CATEDRAL"},
    {593, 17, 0, 0, "PICHINCHA"},      {593, 17, 1, 0, "QUITO"},
};

struct Program {
    const char* code;
    const char* name;
};
const Program kPrograms[] = {
    {"NBpDecom", "Desembolsos Complementarios"},
    {"NBpLiqui", "Liquidación de Préstamos"},
    {"NBpSolic", "Solicitudes de Préstamo"},
    {"NGnLibre", "Librería General"},
};

// country holds a code from kCountries; logo chooses between the generated bitmap and a null in
// BMP_REPO.
struct Company {
    int code;
    const char* name;
    const char* nit;
    int country;
    bool logo;
};
const Company kCompanies[] = {
    {1, "COMPAÑÍA DE DEMOSTRACIÓN S.A.", "900.123.456-7", 57, true},
    {2, "INDUSTRIAS EJEMPLO LTDA.", "800.987.654-3", 57, false},
};

// Brings a code to exactly eight characters: shorter ones are filled with blanks on the right, and
// the last argument cuts longer ones.
QString padded(const QString& code)
{
    return code.leftJustified(8, u' ', true);
}

// A prepared INSERT run once per row.
class Insert {
public:
    Insert(QSqlDatabase& db, const QString& sql) : db_(db), q_(db)
    {
        if (!q_.prepare(sql))
            fail(q_.lastError());
    }
    // Values bind by position, so they must be streamed in the order of the placeholders, one for
    // each. Returning the object lets a row be written as one chain ending in run(), after which
    // the next value belongs to the first placeholder again.
    Insert& operator<<(const rtl::Variant& v)
    {
        q_.addBindValue(toSqlValue(v, db_));
        return *this;
    }
    // Raw bytes skip toSqlValue() and reach the driver as a QByteArray, which Qt treats as binary
    // data.
    Insert& operator<<(const QByteArray& bytes)
    {
        q_.addBindValue(bytes);
        return *this;
    }
    void run()
    {
        if (!q_.exec())
            fail(q_.lastError());
    }

private:
    [[noreturn]] static void fail(const QSqlError& e)
    {
        throw rtl::EDatabaseError(QStringLiteral("Error al crear los datos de demostración: ") +
                                  (e.databaseText().isEmpty() ? e.driverText() : e.databaseText()));
    }
    // A copy of the handle, not a new connection: it shares the caller's connection, so the
    // inserts belong to the transaction opened there.
    QSqlDatabase db_;
    QSqlQuery q_;
};

rtl::Variant text(const char* s)
{
    return rtl::Variant(QString::fromUtf8(s));
}
// The cast does not check its argument, so values must lie within -32768 to 32767.
rtl::Variant sm(int v)
{
    return rtl::Variant::fromSmallint(qint16(v));
}
rtl::Variant date(TDateTime d)
{
    return rtl::Variant::fromDate(d);
}
// Rounds to two decimals, halves away from zero: 1234.567 becomes 123456.7, then 123457, then
// 1234.57.
rtl::Variant money(double v)
{
    return rtl::Variant(std::round(v * 100.0) / 100.0);
}

// Remembers what was inserted into BI_EMPLE, so that each loan can refer to an existing employee
// and to that employee's company.
struct Employee {
    int company;
    double code;
};

} // namespace

// Starts from the default options and replaces only what the environment sets validly. A missing
// or non-numeric variable leaves ok false and the default in place; zero loans are accepted, zero
// employees are not.
DemoOptions DemoOptions::fromEnvironment()
{
    DemoOptions o;
    bool ok = false;
    if (int v = qEnvironmentVariableIntValue("CBP_DEMO_LOANS", &ok); ok && v >= 0)
        o.loans = v;
    if (int v = qEnvironmentVariableIntValue("CBP_DEMO_EMPLOYEES", &ok); ok && v > 0)
        o.employees = v;
    // Any int is accepted; a negative one wraps to unsigned, so -1 seeds with 4294967295.
    if (int v = qEnvironmentVariableIntValue("CBP_DEMO_SEED", &ok); ok)
        o.seed = quint32(v);
    // Cut to eight characters, the width that padded() produces for the user columns.
    if (const QString u = qEnvironmentVariable("CBP_DEMO_USER").trimmed(); !u.isEmpty())
        o.user = u.toUpper().left(8);
    // May stay empty; seedDemoData() then falls back to defaultDemoPassword().
    o.password = qEnvironmentVariable("CBP_DEMO_PASSWORD");
    return o;
}

QString defaultDemoPassword()
{
    return QStringLiteral("demo");
}

namespace {

// Little-endian field writers for the bitmap header.
void putU16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

// Shifts out the lowest byte first whatever the host's byte order: 54 is written as 36 00 00 00 in
// hexadecimal.
void putU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Channels run from 0 to 255 but are kept as doubles, so that repeated blending loses nothing
// before the final rounding.
struct Rgb {
    double r, g, b;
};

Rgb blend(Rgb under, Rgb over, double alpha)
{
    return {under.r + (over.r - under.r) * alpha, under.g + (over.g - under.g) * alpha,
            under.b + (over.b - under.b) * alpha};
}

bool insideRoundedRect(double x, double y, double left, double top, double w, double h, double r)
{
    if (x < left || y < top || x > left + w || y > top + h)
        return false;
    // Moves the point to the nearest spot of the rectangle inset by r; the point is inside when
    // that spot is at most r away. For the card at 8,8 with r = 14, the pixel centre 8.5,8.5 is
    // compared with 22,22: the squared distance 364.5 exceeds 196, so the corner stays white.
    // Twice r must not exceed w or h, or std::clamp would get reversed limits.
    const double cx = std::clamp(x, left + r, left + w - r);
    const double cy = std::clamp(y, top + r, top + h - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

} // namespace

// Drawn pixel by pixel, so that the server needs no GUI library: a rounded gradient card, a
// light disc and three bars.
QByteArray demoLogoBmp()
{
    constexpr int width = 160, height = 100;
    // Bitmap rows are padded to a multiple of four bytes. A width of 160 gives 480, which needs no
    // padding; 161 would give 483, rounded up to 484.
    constexpr int rowBytes = (width * 3 + 3) & ~3;
    constexpr quint32 pixelBytes = quint32(rowBytes) * height;
    QByteArray out;
    out.reserve(int(54 + pixelBytes));
    // The field order and widths are fixed by the BMP format: a 14-byte file header and a 40-byte
    // info header, so the pixels start at byte 54 and the file has 48054 bytes.
    out.append("BM", 2);
    putU32(out, 54 + pixelBytes);
    putU32(out, 0);
    putU32(out, 54);
    putU32(out, 40);
    putU32(out, width);
    // A positive height declares the rows to be stored bottom-up, which the pixel loop has to
    // match.
    putU32(out, height);
    putU16(out, 1);
    putU16(out, 24);
    putU32(out, 0);
    putU32(out, pixelBytes);
    putU32(out, 2835);
    putU32(out, 2835);
    putU32(out, 0);
    putU32(out, 0);
    const Rgb from{0, 92, 151}, to{54, 173, 120}, white{255, 255, 255}, amber{255, 196, 0};
    // Half-open on both axes, so a bar covers exactly w by 10 pixels.
    auto inBar = [](double x, double y, double left, double top, double w) {
        return x >= left && x < left + w && y >= top && y < top + 10;
    };
    for (int row = height - 1; row >= 0; --row) { // bottom-up rows
        // Shapes are tested at the pixel's centre, hence the half added to row and column.
        const double y = row + 0.5;
        for (int col = 0; col < width; ++col) {
            const double x = col + 0.5;
            Rgb c = white;
            if (insideRoundedRect(x, y, 8, 8, 144, 84, 14)) {
                // Position along the diagonal from the top left corner to the bottom right one: 0
                // at 0,0, then 0.5 at 80,50 and 1 at 160,100.
                const double t = std::clamp((x * 160 + y * 100) / (160.0 * 160 + 100.0 * 100), 0.0,
                                            1.0);
                c = blend(from, to, t);
                if ((x - 52) * (x - 52) + (y - 50) * (y - 50) <= 26.0 * 26.0)
                    c = blend(c, white, 220.0 / 255.0);
                if (inBar(x, y, 92, 30, 44) || inBar(x, y, 92, 46, 32) || inBar(x, y, 92, 62, 40))
                    c = amber;
            }
            // 24-bit bitmaps store each pixel as blue, green, red.
            out.append(char(qRound(c.b)));
            out.append(char(qRound(c.g)));
            out.append(char(qRound(c.r)));
        }
        for (int pad = width * 3; pad < rowBytes; ++pad)
            out.append('\0');
    }
    return out;
}

QString hashPassword(const QString& password)
{
    // The qualification is essential: an unqualified call would find this very function and
    // recurse without end.
    return appserver::hashPassword(password);
}

// Only program rows are compared with what the table already holds; the other tables are filled
// unconditionally.
void seedDemoData(QSqlDatabase& db, const QString& /*kind*/, const DemoOptions& options)
{
    Random rnd(options.seed);
    // One fixed moment, not the clock, so the audit columns come out the same on every run.
    const TDateTime stamp = rtl::encodeDate(2024, 1, 2) + rtl::encodeTime(8, 0, 0, 0);
    const rtl::Variant actUsua(padded(options.user));
    const rtl::Variant actHora = date(stamp);
    const rtl::Variant active(QStringLiteral("A"));
    const QString password = options.password.isEmpty() ? defaultDemoPassword() : options.password;

    // Stands before the try block, because there is nothing to roll back when the transaction
    // cannot be opened.
    if (!db.transaction())
        throw rtl::EDatabaseError(QStringLiteral("Error al crear los datos de demostración: ") +
                                  db.lastError().text());
    try {
        Insert prog(db, QStringLiteral("INSERT INTO GN_PROGR (COD_PROG, NOM_PROG, ACT_USUA, "
                                       "ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?)"));
        // The server's own program row may be there already (the base rows of a new database).
        QSet<QString> present;
        {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT COD_PROG FROM GN_PROGR")))
                throw rtl::EDatabaseError(
                    QStringLiteral("Error al crear los datos de demostración: ") +
                    q.lastError().text());
            // Stored codes may be padded or in another case, so both sides are compared in upper
            // case and the stored one is trimmed.
            while (q.next())
                present.insert(q.value(0).toString().trimmed().toUpper());
        }
        for (const auto& p : kPrograms)
            if (!present.contains(QString::fromUtf8(p.code).toUpper()))
                (prog << text(p.code) << text(p.name) << actUsua << actHora << active).run();

        Insert pais(db, QStringLiteral("INSERT INTO gn_paise (cod_pais, nom_pais, abr_pais, "
                                       "ind_pais, cod_mone, act_usua, act_hora, act_esta) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const auto& c : kCountries)
            (pais << sm(c.code) << text(c.name) << text(c.abbreviation) << c.prefix
                  << sm(c.currency) << actUsua << actHora << active)
                .run();
        Insert divip(db, QStringLiteral("INSERT INTO gn_divip (cod_pais, cod_dpto, cod_mpio, "
                                        "cod_loca, nom_mpio, act_usua, act_hora, act_esta) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        for (const auto& d : kDivisions)
            (divip << sm(d.country) << sm(d.department) << sm(d.municipality) << sm(d.locality)
                   << text(d.name) << actUsua << actHora << active)
                .run();

        Insert empre(db, QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, "
                                        "PAI_EMPR, BMP_REPO, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        const QByteArray logo = demoLogoBmp();
        for (const auto& c : kCompanies) {
            empre << sm(c.code) << text(c.name) << text(c.nit) << sm(c.country);
            // Bytes and null bind through different overloads. Exactly one value must be bound in
            // either case, or the audit values would slip to the wrong placeholders.
            if (c.logo)
                empre << logo;
            else
                empre << rtl::Variant::null();
            (empre << actUsua << actHora << active).run();
        }

        Insert usuar(db, QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, "
                                        "TIP_USUA, EST_USUA, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        (usuar << rtl::Variant(padded(options.user)) << text("USUARIO DE DEMOSTRACIÓN")
               << rtl::Variant(hashPassword(password)) << text("U") << active << actUsua << actHora
               << active)
            .run();
        Insert usemp(db, QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR, ACT_USUA, "
                                        "ACT_HORA, ACT_ESTA) VALUES (?, ?, ?, ?, ?)"));
        // The user is linked to every company, including the one without a logo.
        for (const auto& c : kCompanies)
            (usemp << rtl::Variant(padded(options.user)) << sm(c.code) << actUsua << actHora
                   << active)
                .run();

        // Employees: four fifths in the first company.
        std::vector<Employee> employees;
        // At least two employees, whatever the options say, so that each company gets one: a total
        // of 2 gives first = 1, and 10 gives 8. An empty group would make below() divide by zero
        // when loans are drawn.
        const int total = std::max(options.employees, 2);
        const int first = std::max(1, total * 4 / 5);
        Insert emple(db, QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, "
                                        "APE_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < total; ++i) {
            const int company = i < first ? 1 : 2;
            // The step of 1009 is larger than the highest random addition, 999, so codes rise
            // strictly and never repeat: the first lies in 10000000..10000999 and the second
            // starts at 10001009.
            const double code = 10000000.0 + double(i) * 1009.0 + rnd.below(1000);
            employees.push_back({company, code});
            const QString surnames = QString::fromUtf8(rnd.pick(kSurnames)) + u' ' +
                                     QString::fromUtf8(rnd.pick(kSurnames));
            (emple << sm(company) << code << text(rnd.pick(kGivenNames)) << rtl::Variant(surnames)
                   << actUsua << actHora << active)
                .run();
        }
        // Taken only after the last push_back(), since growth of the vector would invalidate it.
        // It separates the two companies, whose employees lie one after the other.
        const auto firstEnd = employees.begin() + first;

        // The 45 columns are matched by position with the long chain of values in the loop below;
        // a column added here needs its placeholder and its value at the same place.
        Insert loan(
            db,
            QStringLiteral(
                "INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, RMT_SOLI, COD_EMPL, NRO_CONT, COD_TERC, "
                "COD_PRES, FEC_DESE, FEC_DESC, FEC_EXT1, FEC_EXT2, FEC_EXT3, FEC_PROC, FEC_CAPI, "
                "MOD_PRES, TIP_COMB, VAL_PRES, PLZ_PRES, NUM_CUOT, VAL_CUOT, VAL_EXT1, VAL_EXT2, "
                "VAL_EXT3, VAL_SEVI, VAL_SINI, VAL_OTRO, CAP_PAGA, INT_PAGA, SEV_PAGA, SIN_PAGA, "
                "INM_PAGA, OTR_PAGA, CUO_PAGA, PER_PAGO, SAL_PRES, SAL_CAPI, EST_PRES, TMV_DECI, "
                "TQV_DECI, TSV_DECI, TAD_DECI, ACT_USUA, ACT_HORA, ACT_ESTA, RMT_RELI) VALUES "
                "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        const TDateTime firstDay = rtl::encodeDate(2022, 1, 1);
        const double rates[] = {0.0, 0.008, 0.01, 0.012, 0.015};
        const int terms[] = {12, 24, 36, 48, 60};
        // Indexed by company code, 1 or 2, so element 0 stays unused. The increment comes before
        // the use, so each company's loans are numbered from 1.
        int next[3] = {0, 0, 0};
        const rtl::Variant null = rtl::Variant::null();
        for (int i = 0; i < options.loans; ++i) {
            // About 80 of 100 loans go to the first company; the employee is then drawn from that
            // company's part of the list.
            const bool inFirst = rnd.below(100) < 80;
            const Employee& e = inFirst ? employees[size_t(rnd.below(first))]
                                        : *(firstEnd + rnd.below(int(employees.end() - firstEnd)));
            const int number = ++next[e.company];
            // The offset runs from 0 to 1094 days, which gives dates from 2022-01-01 to
            // 2024-12-30.
            const TDateTime disbursed = firstDay + rnd.below(3 * 365);
            // Whole thousands between 500,000 and 20,000,000.
            const double amount = rnd.between(500, 20000) * 1000.0;
            const int term = terms[rnd.below(5)];
            const double rate = rates[rnd.below(5)];
            // Always below the term, so each loan keeps some capital outstanding.
            const int paid = rnd.below(term);
            // Fixed instalment of an annuity: 1,000,000 at 0.01 over 12 periods gives about
            // 88,848.79. A zero rate would turn the formula into 0/0, so the amount is simply
            // divided by the term.
            const double instalment = rate == 0.0
                                          ? amount / term
                                          : amount * rate / (1.0 - std::pow(1.0 + rate, -term));
            // Capital is taken as repaid in equal parts, not by the annuity's own schedule: 5 of
            // 12 instalments on 1,000,000 give 416,666.67, which leaves a balance of 583,333.33.
            const double capitalPaid = std::round(amount * paid / term * 100.0) / 100.0;
            const int state = rnd.below(100);
            // Draws 0 to 87 give A, 88 to 95 give C and 96 to 99 give S, that is 88, 8 and 4
            // percent.
            const char* status = state < 88 ? "A" : state < 96 ? "C" : "S";
            // Follows the column list exactly. Some values are drawn inside the chain, so
            // reordering them also changes the random sequence. The contract number is zero-padded
            // to six digits, 7 becoming C000007. The final zero is wrapped in a Variant because a
            // bare 0 is also a null pointer constant that could convert to QByteArray, making the
            // operator ambiguous.
            loan << sm(e.company) << number << (number + 5000) << e.code
                 << rtl::Variant(QStringLiteral("C%1").arg(number, 6, 10, QLatin1Char('0')))
                 << (rnd.chance(30) ? rtl::Variant(e.code) : null) << sm(1 + rnd.below(5))
                 << date(disbursed) << date(disbursed + 30)
                 << (rnd.chance(20) ? date(disbursed + 180) : null) << null << null
                 << date(disbursed) << null << text(rnd.chance(70) ? "N" : "E")
                 << text(rnd.chance(50) ? "C" : "S") << amount << sm(term) << sm(term)
                 << money(instalment) << 0.0 << 0.0 << 0.0 << money(amount * 0.0004) << 0.0 << 0.0
                 << capitalPaid << money(capitalPaid * rate) << 0.0 << 0.0 << 0.0 << 0.0
                 << double(paid) << sm(paid) << money(amount - capitalPaid)
                 << money(amount - capitalPaid) << text(status) << rate << rate / 2.0 << rate * 6.0
                 << rate / 30.0 << actUsua << actHora << active << rtl::Variant(0);
            loan.run();
        }
        // A failed commit throws inside the try block, so it is rolled back like any other error.
        if (!db.commit())
            throw rtl::EDatabaseError(QStringLiteral("Error al crear los datos de demostración: ") +
                                      db.lastError().text());
    } catch (...) {
        db.rollback();
        // Rethrows the original exception with its type intact, so the caller sees the real cause
        // after the rollback.
        throw;
    }
}

} // namespace appserver::demo
