#include "hostapp/batchmode.h"

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/remote/sdcomconnection.h"
#include "host/ui/dialogs.h"
#include "host/ui/tnudbqbe.h"
#include "hostapp/hostwindow.h"
#include "hostapp/options.h"
#include "hostapp/pluginlibrary.h"
#include "hostapp/runlist.h"
#include "protocol/selection/loan_columns.h"
#include "rtl/errors.h"

namespace hostapp {

namespace {

void out(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void err(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// The terminal bar: redrawn in place on a terminal, one line per tenth otherwise.
class ProgressBar {
public:
    void show(int done, int total)
    {
        if (total <= 0)
            return;
        const int pct = int(qint64(done) * 100 / total);
        if (tty_) {
            const int filled = pct * 40 / 100;
            out(QStringLiteral("\r[%1%2] %3% %4/%5")
                    .arg(QString(filled, u'#'), QString(40 - filled, u'-'))
                    .arg(pct, 3)
                    .arg(done)
                    .arg(total));
        } else if (pct / 10 != lastTenth_) {
            lastTenth_ = pct / 10;
            out(QStringLiteral("progreso: %1% (%2 de %3)\n").arg(pct).arg(done).arg(total));
        }
    }
    bool tty() const { return tty_; }

private:
    bool tty_ = ::isatty(STDOUT_FILENO) == 1;
    int lastTenth_ = -1;
};

// Every box is printed (carriage returns as line breaks) and answered: Yes to the
// confirmation, the first button otherwise. The last box is kept for the exit status.
class BatchDialogs : public hostfw::Dialogs {
public:
    hostfw::DialogButton ask(hostfw::DialogKind /*kind*/, const QString& title, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override
    {
        // The bar ends where the run ended, as the closing message counts it, before that
        // message: the registry is read only every few hundred milliseconds.
        static const QRegularExpression
            counted(QStringLiteral("Registros procesados: (\\d+) de (\\d+)"));
        if (const auto m = counted.match(text); bar && m.hasMatch()) {
            bar->show(m.captured(1).toInt(), m.captured(2).toInt());
            progressShown = bar->tty();
        }
        if (progressShown)
            out(QStringLiteral("\n"));
        progressShown = false;
        QString body = text;
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        out(QStringLiteral("[%1] %2\n").arg(title, body));
        last = text;
        for (auto b : buttons)
            if (b == hostfw::DialogButton::Yes)
                return b;
        return buttons.empty() ? hostfw::DialogButton::Ok : buttons.front();
    }
    QString last;
    bool progressShown = false;
    ProgressBar* bar = nullptr;
};

std::optional<hostfw::Criterion> parseCriterion(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s*(<=|>=|<>|=|<|>|\bLIKE\b)\s*(.+?)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto* column = protocol::loans::findLoanColumn(m.captured(1));
    if (!column)
        return std::nullopt;
    hostfw::Criterion c;
    c.column = QString::fromLatin1(column->name);
    c.kind = column->kind;
    const QString op = m.captured(2).toUpper();
    using Op = hostfw::CriterionOp;
    c.op = op == u"="    ? Op::Equal
           : op == u"<>" ? Op::NotEqual
           : op == u"<"  ? Op::Less
           : op == u">"  ? Op::Greater
           : op == u"<=" ? Op::LessEqual
           : op == u">=" ? Op::GreaterEqual
                         : Op::Like;
    QString value = m.captured(3);
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\''))
        value = value.mid(1, value.size() - 2);
    c.values.push_back(rtl::Variant(value));
    return c;
}

// Types text into an edit key by key, through the form's own key filter, as a user would;
// false when the edit kept something else (a character the field does not take): the edit
// is then left empty, so that the form refuses it with its own message.
bool typeInto(QLineEdit* edit, const QString& text, const char* option)
{
    edit->clear();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
    }
    if (edit->text() == text)
        return true;
    err(QStringLiteral("hostapp: %1 «%2»: el campo no admite esos caracteres\n")
            .arg(QString::fromLatin1(option), text));
    edit->clear();
    return false;
}

// The disbursement the session's run worked on (element 5 of Progreso's answer): 0 when none,
// -1 when the server could not be asked.
int disbursementOfRun(hostfw::SDCOMConnection& c)
{
    try {
        rtl::Variant query = rtl::Variant::arrayOf({rtl::Variant(int(Application()->Tag())),
                                                    rtl::Variant(gInSessionID)});
        rtl::Variant output = rtl::Variant::createArray(0, -1);
        rtl::Variant text{QString()};
        c.appServer().call(QStringLiteral("Progreso"), query, output, text);
        if (!output.isArray() || output.arraySize() < 6)
            return 0;
        return output.at(output.arrayLowBound() + 5).toInt();
    } catch (const rtl::Exception&) {
        return -1;
    }
}

} // namespace

int runBatch(QWidget* form, const BatchOptions& options)
{
    auto* fecha = form->findChild<QLineEdit*>(QStringLiteral("EdtFecha"));
    auto* valor = form->findChild<QLineEdit*>(QStringLiteral("EdtValor"));
    auto* qbe = form->findChild<TNUDBQbe*>(QStringLiteral("NUDBQbe1"));
    auto* acepta = form->findChild<QPushButton*>(QStringLiteral("BitBtnAcepta"));
    auto* errores = form->findChild<QPushButton*>(QStringLiteral("BitBtnError"));
    auto* actualizar = form->findChild<QPushButton*>(QStringLiteral("BitBtnActualizar"));
    auto* paginas = form->findChild<QTabWidget*>(QStringLiteral("PgeProceso"));
    auto* conexion = form->findChild<hostfw::SDCOMConnection*>(QStringLiteral("DCOMCnction"));
    if (!fecha || !valor || !qbe || !acepta || !errores || !conexion)
        throw rtl::Exception(QStringLiteral("la ventana del complemento no es la de desembolsos"));

    if (options.listRuns)
        return printDisbursements(*conexion, Application()->Tag());
    if (options.command.preview) {
        // Given empty is refused as the form refuses it; not given is today and the default.
        if (options.date && options.date->trimmed().isEmpty()) {
            out(QStringLiteral("Fecha de proceso no valida...\n"));
            return 1;
        }
        if (options.amount && options.amount->trimmed().isEmpty()) {
            out(QStringLiteral("Debe asignar un valor a desembolsar mayor a 0...\n"));
            return 1;
        }
        return previewDisbursement(*conexion, Application()->Tag(), options.criteria,
                                   options.date.value_or(QString()),
                                   options.amount.value_or(QString()), options.command.csv);
    }
    if (options.command.exportId > 0)
        return exportDisbursement(*conexion, Application()->Tag(), options.command.exportId,
                                  options.command.csv);

    ProgressBar bar;
    auto service = std::make_unique<BatchDialogs>();
    BatchDialogs* dialogs = service.get();
    dialogs->bar = &bar;
    auto previous = hostfw::installDialogs(std::move(service));
    struct Restore {
        std::unique_ptr<hostfw::Dialogs>& p;
        ~Restore() { hostfw::installDialogs(std::move(p)); }
    } restore{previous};

    // Typed as given, also when empty: the selection button checks both with the form's own
    // messages before anything is read.
    if (options.date)
        typeInto(fecha, *options.date, "--date");
    typeInto(valor, options.amount.value_or(QString::fromLatin1(kDefaultAmount)), "--amount");

    // The selection, stated through the form's own selection button.
    std::vector<hostfw::Criterion> criteria;
    for (const QString& text : options.criteria) {
        auto c = parseCriterion(text);
        if (!c)
            throw rtl::Exception(QStringLiteral("criterio no reconocido: ") + text +
                                 QStringLiteral(" (se espera COLUMNA OP VALOR, con una columna "
                                                "de BP_EMPRE)"));
        criteria.push_back(*c);
    }
    qbe->setCriteriaSource([criteria](TNUDBQbe&, const std::vector<hostfw::QbeField>&) {
        return std::optional<std::vector<hostfw::Criterion>>(criteria);
    });
    if (options.command.reverse > 0)
        return reverseDisbursement(*conexion, Application()->Tag(), options.command.reverse);
    qbe->click();
    if (!dialogs->last.isEmpty())
        return 1; // the selection was refused (date, amount or criteria): already printed

    // The progress bar reads the run's registry row on the form's own connection.
    int lastDone = -1, lastTotal = 0;
    SClientDataSet registro;
    registro.setRemoteServer(conexion);
    registro.setProviderName(QStringLiteral("DtsPGnRgpro"));
    registro.params().createParam(ftSmallint, QStringLiteral("PSM_COD_EMPR"));
    registro.params().createParam(ftInteger, QStringLiteral("PIN_RMT_IPRO"));
    bool screenshotDone = options.screenshot.isEmpty();
    QTimer poll;
    poll.setInterval(options.pollMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        try {
            registro.close();
            registro.paramByName(QStringLiteral("PSM_COD_EMPR"))
                .setAsSmallInt(Application()->Tag());
            registro.paramByName(QStringLiteral("PIN_RMT_IPRO")).setAsInteger(gInSessionID);
            registro.open();
            if (registro.isEmpty())
                return;
            const int total = registro.fieldByName(QStringLiteral("NUM_RGPR"))->asInteger();
            const int done = registro.fieldByName(QStringLiteral("NRO_REGI"))->asInteger();
            lastDone = done;
            lastTotal = total;
            bar.show(done, total);
            dialogs->progressShown = bar.tty();
            if (!screenshotDone && done > 0 && paginas && actualizar &&
                paginas->currentWidget() == actualizar->parentWidget()) {
                screenshotDone = true;
                poll.stop();
                actualizar->click(); // the monitor's own refresh, so the picture shows it
                form->window()->grab().save(options.screenshot);
                poll.start();
            }
        } catch (const rtl::Exception&) {
            // The registry is read again on the next tick.
        }
    });
    poll.start();
    dialogs->last.clear();
    acepta->click(); // returns once the run has ended and its closing message was shown
    poll.stop();

    const QString closing = dialogs->last;
    // Which disbursement the run was, from the server's own answer; a server that went away
    // leaves only the registry's last reading to go by.
    const int disbursement = disbursementOfRun(*conexion);
    if (disbursement > 0)
        out(QStringLiteral("Identificador del desembolso: %1\n").arg(disbursement));
    else if (disbursement < 0 && lastDone >= 0)
        out(QStringLiteral("Se perdió la conexión con el servidor de aplicaciones: en la última "
                           "lectura del registro se habían procesado %1 de %2 préstamos.\n")
                .arg(lastDone)
                .arg(lastTotal));
    if (!options.screenshot.isEmpty() && !screenshotDone)
        form->window()->grab().save(options.screenshot);
    if (!options.screenshotEnd.isEmpty()) {
        QCoreApplication::processEvents();
        form->window()->grab().save(options.screenshotEnd);
    }
    if (!options.errorReport.isEmpty() && errores->isEnabled()) {
        QMetaObject::invokeMethod(form, "setErrorReportPdf", Q_ARG(QString, options.errorReport));
        errores->click();
        out(QStringLiteral("reporte de errores: %1\n").arg(options.errorReport));
    }
    if (closing.contains(QStringLiteral("Proceso Terminado Exitosamente.")))
        return 0;
    if (closing.contains(QStringLiteral("Proceso Terminado con Errores.")))
        return 3;
    return 1;
}

int runBatchMode(const Options& options)
{
    Session session = sessionFromOptions(options);

    // Load failures are boxes of the plug-in: printed like every other one.
    PluginLibrary plugin(options.plugin.isEmpty() ? PluginLibrary::defaultPath() : options.plugin);
    uint32_t handle = 0;
    {
        auto previous = hostfw::installDialogs(std::make_unique<BatchDialogs>());
        handle = plugin.load(session);
        hostfw::installDialogs(std::move(previous));
    }
    session.password.clear();
    if (handle == 0) {
        plugin.unload();
        return 1;
    }
    int rc = 1;
    {
        HostWindow window(plugin);
        if (!window.embed(handle)) {
            plugin.unload();
            return 1;
        }
        window.show();
        QCoreApplication::processEvents();
        BatchOptions b;
        b.criteria = options.criteria;
        b.date = options.date;
        b.amount = options.amount;
        b.screenshot = options.screenshot;
        b.screenshotEnd = options.screenshotEnd;
        b.errorReport = options.errorReport;
        b.listRuns = options.listRuns;
        b.command = options.command;
        rc = runBatch(window.form(), b);
        window.close(); // unloads the plug-in
    }
    plugin.unload();
    return rc;
}

} // namespace hostapp
