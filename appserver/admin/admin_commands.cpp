/*
 * Carries out one administration order by parsing its options, checking every value and writing
 * the rows in one transaction. run() picks a method of Commands from the first words of the order.
 * Each method checks its input first, reads the password if it needs one, and only then calls
 * open() and starts the transaction, so a usage mistake never reaches the database. Existence
 * checks, writes and commit follow in that order, and the success line is printed after the
 * commit. Failures travel as exceptions to run(), which turns them into a message and an exit
 * status.
 */
#include "appserver/admin/admin_commands.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include "appserver/admin/password_input.h"
#include "appserver/core/base_rows.h"
#include "appserver/core/exit_status.h"
#include "appserver/core/signin.h"
#include "appserver/sql/service_sql.h"
#include "rtl/datetime.h"

namespace appserver::admin {

namespace {

// A row that exists already or is missing: the command is refused, nothing written.
class Refused : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The text goes out in the locale's 8-bit encoding, so accented letters depend on the locale of
// the process. The flush keeps messages in order when out and err end up in the same place.
void say(std::FILE* f, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// Who made the row (ACT_USUA): the system user running the command.
QString operatorCode()
{
    // The effective user counts, so under sudo the row names the target account, such as ROOT. A
    // uid with no passwd entry, as can happen in a container, gives ADMIN instead.
    const passwd* pw = ::getpwuid(::geteuid());
    const QString name = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("ADMIN");
    // Cut to the 8 characters of a user code: "postgresql" becomes POSTGRES.
    return name.toUpper().left(8);
}

// User codes are stored blank-padded to their 8 characters, as the sign-in and the run compare
// them trimmed.
QString padded(const QString& code)
{
    // leftJustified() pads but does not cut, so the 8-character limit must already hold.
    // userCode() and operatorCode() both ensure it; "ANA" gets five blanks.
    return code.leftJustified(8, QLatin1Char(' '));
}

// Gives the one form of a user code the rest of this code works with: trimmed, upper case, 1 to 8
// characters. The queries compare it with UPPER(TRIM(COD_USUA)), so a code that skipped this
// function could miss its own row.
QString userCode(const QString& text)
{
    const QString code = text.trimmed().toUpper();
    // Matched after trimming and upper-casing, so " ana " is accepted as ANA. Being static, the
    // pattern is built once.
    static const QRegularExpression valid(QStringLiteral("^[A-Z0-9._-]{1,8}$"));
    if (!valid.match(code).hasMatch())
        throw UsageError(QStringLiteral("Código de usuario no válido: %1 (de 1 a 8 letras, "
                                        "cifras, '.', '_' o '-')")
                             .arg(text));
    return code;
}

// The upper limit is what lets callers cast the result to qint16 without loss: "40000" is a valid
// int but is refused here. The lower limit is the caller's, 1 for a company and 0 for a country.
int smallint(const QString& text, const QString& what, int minimum)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < minimum || v > 32767)
        throw UsageError(
            QStringLiteral("%1 no válido: %2 (de %3 a 32767)").arg(what, text).arg(minimum));
    return v;
}

// The length is measured after trimming, in UTF-16 units, so a value of blanks alone is refused as
// empty. The result is never empty, which companyAdd() relies on for the tax number.
QString bounded(const QString& text, const QString& what, int maximum)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > maximum)
        throw UsageError(QStringLiteral("%1: de 1 a %2 caracteres").arg(what).arg(maximum));
    return t;
}

// Collects the codes from repeated options and comma lists alike, in order of first appearance:
// "--company 3,1 --company 1" gives 3, 1.
std::vector<int> companies(const QCommandLineParser& p)
{
    std::vector<int> out;
    for (const QString& v : p.values(QStringLiteral("company")))
        for (const QString& part : v.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const int c = smallint(part, QStringLiteral("Código de empresa"), 1);
            // Repeats are dropped because userAdd() inserts one access row per entry without
            // looking for an existing one.
            if (std::find(out.begin(), out.end(), c) == out.end())
                out.push_back(c);
        }
    // Also reached by "--company ,": its empty parts are skipped, which leaves nothing.
    if (out.empty())
        throw UsageError(QStringLiteral("Falta --company N"));
    return out;
}

// The command's own options parsed; --password on the command line is refused by name.
void parse(QCommandLineParser& p, const QString& name, const QStringList& args,
           const QString& positional)
{
    // Looks at the raw arguments before the parser does, so the operator gets the reason and not
    // just an unknown option error. "--password-file" matches neither test and passes.
    for (const QString& a : args)
        if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password=")))
            throw UsageError(QStringLiteral(
                "La clave no se da en la línea de órdenes (quedaría en el historial y a la vista "
                "de los procesos): use la entrada estándar o --password-file ARCHIVO"));
    p.addHelpOption();
    p.addPositionalArgument(positional, positional);
    // parse() reports errors through its return value, where process() would end the program. It
    // takes the first element as the program name, hence the extra one in front of args.
    if (!p.parse(QStringList{QStringLiteral("nbpdecom-server ") + name} + args))
        throw UsageError(p.errorText() + QLatin1Char('\n') + p.helpText());
    // Leaves before the operand count, so "company add --help" works without a CODE. The caller
    // must therefore test for help again before it reads the operand.
    if (p.isSet(QStringLiteral("help")))
        return;
    if (p.positionalArguments().size() != 1)
        throw UsageError(QStringLiteral("Se espera %1\n").arg(positional) + p.helpText());
}

// Holds what the commands of one run share: the target database, the output stream and, once
// open() has run, the live Database. The public methods return nothing and signal failure only by
// throwing.
class Commands {
public:
    Commands(const DatabaseUrl& url, std::FILE* out) : url_(url), out_(out) {}

    // Creates the company row, then adds the logo to it with a second statement in the same
    // transaction.
    void companyAdd(const QStringList& args)
    {
        QCommandLineParser p;
        p.addOptions({{QStringLiteral("name"), QStringLiteral("Company name (up to 80)"),
                       QStringLiteral("name")},
                      {QStringLiteral("nit"), QStringLiteral("Tax number (up to 20)"),
                       QStringLiteral("nit")},
                      {QStringLiteral("country"), QStringLiteral("Country code"),
                       QStringLiteral("n")},
                      {QStringLiteral("logo"), QStringLiteral("Logo for the reports (BMP file)"),
                       QStringLiteral("file")}});
        parse(p, QStringLiteral("company add"), args, QStringLiteral("CODE"));
        if (p.isSet(QStringLiteral("help")))
            return say(out_, p.helpText());
        // From here to open() values are only checked and the logo read, with no connection made
        // yet.
        const int code = smallint(p.positionalArguments().first(),
                                  QStringLiteral("Código de empresa"), 1);
        if (!p.isSet(QStringLiteral("name")))
            throw UsageError(QStringLiteral("Falta --name"));
        const QString name = bounded(p.value(QStringLiteral("name")),
                                     QStringLiteral("Nombre de la empresa"), 80);
        // An empty string stands for "not given". It cannot come from the option itself, since
        // bounded() refuses empty values, so the insert can map it to NULL.
        const QString nit = p.isSet(QStringLiteral("nit"))
                                ? bounded(p.value(QStringLiteral("nit")), QStringLiteral("NIT"), 20)
                                : QString();
        // 0 is a valid country and is stored as such; only leaving the option out gives NULL.
        const rtl::Variant country =
            p.isSet(QStringLiteral("country"))
                ? rtl::Variant::fromSmallint(qint16(smallint(p.value(QStringLiteral("country")),
                                                             QStringLiteral("País"), 0)))
                : rtl::Variant::null();
        QByteArray logo;
        if (p.isSet(QStringLiteral("logo"))) {
            QFile f(p.value(QStringLiteral("logo")));
            if (!f.open(QIODevice::ReadOnly))
                throw UsageError(QStringLiteral("No se puede leer el logotipo %1: %2")
                                     .arg(f.fileName(), f.errorString()));
            logo = f.readAll();
            // Only the two signature bytes are compared. An empty file fails here too, so after
            // this test an empty logo means the option was not given.
            if (!logo.startsWith("BM"))
                throw UsageError(QStringLiteral("El logotipo debe ser un archivo BMP"));
        }

        ServiceSql sql = open();
        SqlTransaction tx(sql);
        // Checked inside the transaction that also does the insert, and before any write of this
        // command.
        if (companyExists(sql, code))
            throw Refused(QStringLiteral("La empresa %1 ya existe").arg(code));
        // The cast to qint16 cannot overflow because smallint() limited the code to 32767.
        sql.exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, "
                                "ACT_USUA, ACT_HORA, ACT_ESTA) "
                                "VALUES (:emp, :nom, :nit, :pais, :usr, :hora, 'A')"),
                 {{QStringLiteral("emp"), rtl::Variant::fromSmallint(qint16(code))},
                  {QStringLiteral("nom"), rtl::Variant(name)},
                  {QStringLiteral("nit"), nit.isEmpty() ? rtl::Variant::null() : rtl::Variant(nit)},
                  {QStringLiteral("pais"), country},
                  stamp(),
                  now()});
        // Runs after the insert because the UPDATE needs the row to be there. A failure raises
        // before the commit, so the company is not left behind without its logo.
        if (!logo.isEmpty()) {
            // Bytes bound as bytes: the service's variant values have no blob kind.
            QSqlQuery q(sql.database());
            q.prepare(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = ?"));
            // The placeholders are positional, so the values must be bound in the order of the
            // question marks: logo first, then code.
            q.addBindValue(logo);
            q.addBindValue(code);
            if (!q.exec())
                raiseDatabaseError(q.lastError().text());
        }
        tx.commit();
        say(out_, QStringLiteral("Empresa %1 creada: %2").arg(code).arg(name));
    }

    // Creates a user together with the first company grants, all or nothing.
    void userAdd(const QStringList& args)
    {
        QCommandLineParser p;
        p.addOptions({{QStringLiteral("company"),
                       QStringLiteral("A company the user may work on (repeatable, or N,M)"),
                       QStringLiteral("n")},
                      {QStringLiteral("name"), QStringLiteral("User name (up to 60; the code)"),
                       QStringLiteral("name")},
                      {QStringLiteral("type"), QStringLiteral("User type, one character (U)"),
                       QStringLiteral("t")},
                      {QStringLiteral("password-file"),
                       QStringLiteral("Read the password from this file's first line instead of "
                                      "standard input"),
                       QStringLiteral("file")}});
        parse(p, QStringLiteral("user add"), args, QStringLiteral("CODE"));
        if (p.isSet(QStringLiteral("help")))
            return say(out_, p.helpText());
        const QString code = userCode(p.positionalArguments().first());
        // Evaluated before the password is asked for, so a missing or invalid company is reported
        // without making the operator type it.
        const std::vector<int> granted = companies(p);
        const QString name = p.isSet(QStringLiteral("name"))
                                 ? bounded(p.value(QStringLiteral("name")),
                                           QStringLiteral("Nombre del usuario"), 60)
                                 : code;
        const QString type = p.isSet(QStringLiteral("type"))
                                 ? bounded(p.value(QStringLiteral("type")),
                                           QStringLiteral("Tipo de usuario"), 1)
                                 : QStringLiteral("U");
        // Without --password-file the value is empty, which sends readNewPassword() to standard
        // input. Reading and hashing come before open(), so no transaction waits while someone
        // types, and only the hash is kept in a variable here.
        const QString hash = hashPassword(readNewPassword(p.value(QStringLiteral("password-file")),
                                                          code));

        ServiceSql sql = open();
        SqlTransaction tx(sql);
        if (userExists(sql, code))
            throw Refused(QStringLiteral("El usuario %1 ya existe; su clave se cambia con "
                                         "nbpdecom-server user password %1")
                              .arg(code));
        // All companies are checked before the first write. With "--company 1,9" and no company 9,
        // neither the user nor the access to 1 is created.
        for (int c : granted)
            if (!companyExists(sql, c))
                throw Refused(
                    QStringLiteral("La empresa %1 no existe (nbpdecom-server company add)").arg(c));
        // COD_USUA is stored padded, while the lookups use the trimmed code.
        sql.exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, HAS_CLAV, TIP_USUA, "
                                "EST_USUA, ACT_USUA, ACT_HORA, ACT_ESTA) "
                                "VALUES (:cod, :nom, :clave, :tipo, 'A', :usr, :hora, 'A')"),
                 {{QStringLiteral("cod"), rtl::Variant(padded(code))},
                  {QStringLiteral("nom"), rtl::Variant(name)},
                  {QStringLiteral("clave"), rtl::Variant(hash)},
                  {QStringLiteral("tipo"), rtl::Variant(type.toUpper())},
                  stamp(),
                  now()});
        // Inserts without the lookup that grant() makes: the user was just created and companies()
        // has removed repeats.
        for (int c : granted)
            grantOne(sql, code, c);
        tx.commit();
        say(out_, QStringLiteral("Usuario %1 creado, con acceso a %2").arg(code, list(granted)));
    }

    // Replaces the hash of an existing user; the name, type, state and company access stay as they
    // are.
    void userPassword(const QStringList& args)
    {
        QCommandLineParser p;
        p.addOption({QStringLiteral("password-file"),
                     QStringLiteral("Read the password from this file's first line instead of "
                                    "standard input"),
                     QStringLiteral("file")});
        parse(p, QStringLiteral("user password"), args, QStringLiteral("CODE"));
        if (p.isSet(QStringLiteral("help")))
            return say(out_, p.helpText());
        const QString code = userCode(p.positionalArguments().first());
        const QString hash = hashPassword(readNewPassword(p.value(QStringLiteral("password-file")),
                                                          code));

        ServiceSql sql = open();
        SqlTransaction tx(sql);
        if (!userExists(sql, code))
            throw Refused(QStringLiteral("El usuario %1 no existe (nbpdecom-server user add)")
                              .arg(code));
        // The key is the unpadded code, since the condition trims the column. ACT_USUA and
        // ACT_HORA are overwritten too, so the row then names who last changed the password and
        // when.
        sql.exec(QStringLiteral("UPDATE GN_USUAR SET HAS_CLAV = :clave, ACT_USUA = :usr, "
                                "ACT_HORA = :hora WHERE UPPER(TRIM(COD_USUA)) = :cod"),
                 {{QStringLiteral("clave"), rtl::Variant(hash)},
                  stamp(),
                  now(),
                  {QStringLiteral("cod"), rtl::Variant(code)}});
        tx.commit();
        say(out_, QStringLiteral("Clave del usuario %1 cambiada").arg(code));
    }

    // Adds the access rows that are missing and skips those present, so repeating the same order
    // succeeds and writes nothing more.
    void grant(const QStringList& args)
    {
        QCommandLineParser p;
        p.addOption({QStringLiteral("company"),
                     QStringLiteral("A company the user may work on (repeatable, or N,M)"),
                     QStringLiteral("n")});
        parse(p, QStringLiteral("grant"), args, QStringLiteral("USER"));
        if (p.isSet(QStringLiteral("help")))
            return say(out_, p.helpText());
        const QString code = userCode(p.positionalArguments().first());
        const std::vector<int> granted = companies(p);

        ServiceSql sql = open();
        SqlTransaction tx(sql);
        if (!userExists(sql, code))
            throw Refused(QStringLiteral("El usuario %1 no existe (nbpdecom-server user add)")
                              .arg(code));
        // Only the companies that got a new row. For a user who has 1, "--company 1,2" inserts 2
        // and the message names 2 alone.
        std::vector<int> added;
        // Checks and inserts alternate here, so an unknown company may turn up after earlier
        // inserts. Its exception skips the commit, and those inserts are not kept.
        for (int c : granted) {
            if (!companyExists(sql, c))
                throw Refused(
                    QStringLiteral("La empresa %1 no existe (nbpdecom-server company add)").arg(c));
            if (countRows(sql,
                          QStringLiteral("SELECT COUNT(*) AS N FROM GN_USEMP WHERE "
                                         "UPPER(TRIM(COD_USUA)) = :cod AND COD_EMPR = :emp"),
                          {{QStringLiteral("cod"), rtl::Variant(code)},
                           {QStringLiteral("emp"), rtl::Variant::fromSmallint(qint16(c))}}) == 0) {
                grantOne(sql, code, c);
                added.push_back(c);
            }
        }
        tx.commit();
        // With nothing added, the message lists what was asked for, so list() does not get an
        // empty vector.
        say(out_,
            added.empty()
                ? QStringLiteral("El usuario %1 ya tenía acceso a %2").arg(code, list(granted))
                : QStringLiteral("El usuario %1 tiene acceso a %2").arg(code, list(added)));
    }

private:
    // Keeps the Database in db_ because the returned ServiceSql works on its connection and must
    // not outlive it. Each command calls this once; a second call would destroy the Database under
    // the first ServiceSql. The schema and base rows are prepared before the command's transaction
    // starts, so they are not part of it.
    ServiceSql open()
    {
        db_ = std::make_unique<Database>(url_);
        prepareDatabase(*db_);
        return ServiceSql(db_->threadConnection());
    }

    static bool companyExists(ServiceSql& sql, int code)
    {
        return countRows(sql,
                         QStringLiteral("SELECT COUNT(*) AS N FROM GN_EMPRE WHERE COD_EMPR = :emp"),
                         {{QStringLiteral("emp"), rtl::Variant::fromSmallint(qint16(code))}}) > 0;
    }

    // Expects the form userCode() returns; a lower-case or padded code would match nothing.
    static bool userExists(ServiceSql& sql, const QString& code)
    {
        return countRows(sql,
                         QStringLiteral("SELECT COUNT(*) AS N FROM GN_USUAR "
                                        "WHERE UPPER(TRIM(COD_USUA)) = :cod"),
                         {{QStringLiteral("cod"), rtl::Variant(code)}}) > 0;
    }

    // Inserts unconditionally and leaves the commit to the caller, who must already have checked
    // the user, the company and any existing access.
    void grantOne(ServiceSql& sql, const QString& code, int company)
    {
        sql.exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR, ACT_USUA, ACT_HORA, "
                                "ACT_ESTA) VALUES (:cod, :emp, :usr, :hora, 'A')"),
                 {{QStringLiteral("cod"), rtl::Variant(padded(code))},
                  {QStringLiteral("emp"), rtl::Variant::fromSmallint(qint16(company))},
                  stamp(),
                  now()});
    }

    // Words the list for the messages: {3} gives "la empresa 3", {1, 2} gives "las empresas 1, 2".
    static QString list(const std::vector<int>& companies)
    {
        QStringList parts;
        for (int c : companies)
            parts << QString::number(c);
        return (companies.size() == 1 ? QStringLiteral("la empresa ")
                                      : QStringLiteral("las empresas ")) +
               parts.join(QStringLiteral(", "));
    }

    // Together with now() this supplies the parameters :usr and :hora, so a statement using them
    // must spell its placeholders that way.
    protocol::selection::BoundValue stamp() const
    {
        return {QStringLiteral("usr"), rtl::Variant(padded(operatorCode()))};
    }
    // Reads the clock at each call, so rows written by one command may carry slightly different
    // times.
    static protocol::selection::BoundValue now()
    {
        return {QStringLiteral("hora"), rtl::Variant::fromDate(rtl::now())};
    }

    DatabaseUrl url_;
    // Borrowed from the caller, never closed here.
    std::FILE* out_;
    // Null until open() runs.
    std::unique_ptr<Database> db_;
};

// Printed alone for an incomplete order and appended to the message for an unknown one.
QString usage()
{
    return QStringLiteral(
        "Orden de administración:\n"
        "  nbpdecom-server [--database URL | --config FILE] company add CODE --name NAME "
        "[--nit NIT] [--country N] [--logo FILE.bmp]\n"
        "  nbpdecom-server [--database URL | --config FILE] user add CODE --company N "
        "[--company M] [--name NAME] [--type T] [--password-file FILE]\n"
        "  nbpdecom-server [--database URL | --config FILE] user password CODE "
        "[--password-file FILE]\n"
        "  nbpdecom-server [--database URL | --config FILE] grant USER --company N [--company M]\n"
        "The password is read from standard input (asked twice on a terminal) or from the "
        "first line of --password-file, never from the command line.");
}

} // namespace

int run(const QStringList& command, const DatabaseUrl& database, std::FILE* out, std::FILE* err)
{
    // value() gives an empty string past the end and mid() an empty list, so short orders need no
    // size check.
    const QString first = command.value(0);
    const QString second = command.value(1);
    const QStringList rest = command.mid(2);
    Commands c(database, out);
    try {
        // "grant" is a single word, so its arguments start at index 1, not 2. It is tested before
        // the help branch, so "grant" alone or "grant --help" is answered by its own parser.
        if (first == QLatin1String("company") && second == QLatin1String("add"))
            c.companyAdd(rest);
        else if (first == QLatin1String("user") && second == QLatin1String("add"))
            c.userAdd(rest);
        else if (first == QLatin1String("user") && second == QLatin1String("password"))
            c.userPassword(rest);
        else if (first == QLatin1String("grant"))
            c.grant(command.mid(1));
        else if (second == QLatin1String("--help") || second == QLatin1String("-h") ||
                 second.isEmpty()) {
            // Asking for help is a success and goes to out; "company" with no second word is a
            // usage error and goes to err.
            say(second.isEmpty() ? err : out, usage());
            return second.isEmpty() ? kExitUsage : kExitOk;
        } else
            throw UsageError(QStringLiteral("Orden desconocida: %1 %2\n").arg(first, second) +
                             usage());
    } catch (const UsageError& e) {
        say(err, e.message());
        return kExitUsage;
    } catch (const Refused& e) {
        say(err, e.message());
        return kExitFailure;
    } catch (const rtl::EDatabaseError& e) {
        say(err, e.message());
        return kExitDatabase;
    } catch (const rtl::Exception& e) {
        // The base class comes last: Refused derives from it, and an earlier handler for the base
        // would catch it first.
        say(err, e.message());
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace appserver::admin
