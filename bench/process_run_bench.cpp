// The disbursement through its window on SQLite, with the real server:
//   run:  Accept to closing message for 10,000 loans (client CPU during the wait; a second run
//         with the monitor switched on, its fixed pauses printed apart), then the grid's loans
//         read again by key after the closing message;
//   grid: opening 100,000 loans in the window: time to first paint, peak RSS, name calls.
//         Its limit: the provider's rows alone, opened into a dataset as the window opens them,
//         right after each of CBP_BENCH_ROUNDS (3) opens of the window; the ratio printed is
//         the minimum first paint / the minimum of the limit, and the median of the rounds'.
// Usage: bench_process_run [run|grid|all]   (sizes: CBP_BENCH_RUN_LOANS, CBP_BENCH_GRID_LOANS,
//        either falling back to CBP_BENCH_LOANS)
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "gnlibre/UGnLibre.h"
#include "host/app/globals.h"
#include "host/app/tapplication.h"
#include "host/data/sclientdataset.h"
#include "host/ui/dialogs.h"
#include "host/ui/tnudbqbe.h"
#include "process/DBpDecom.h"
#include "process/UBpDecom.h"
#include "process/UEstProc.h"
#include "protocol/datapacket_json.h"
#include "protocol/json_writer.h"
#include "rtl/formatdatetime.h"
#include "tests/support/harness/server_process.h"

namespace {

int envInt(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Yes to the confirmation; notes when the closing message arrives; a hook on the info box.
class BenchDialogs : public hostfw::Dialogs {
public:
    hostfw::DialogButton ask(hostfw::DialogKind, const QString&, const QString& text,
                             const std::vector<hostfw::DialogButton>& buttons) override
    {
        if (text.contains(QStringLiteral("Registros procesados"))) {
            closingAt = clock.nsecsElapsed();
            cpuAtClosing = cpuSeconds();
            closing = text;
        } else if (text.startsWith(QStringLiteral("Podrá"))) {
            if (onInfo)
                onInfo();
        } else if (!text.startsWith(QStringLiteral("¿"))) {
            others << text;
        }
        for (auto b : buttons)
            if (b == hostfw::DialogButton::Yes)
                return b;
        return buttons.empty() ? hostfw::DialogButton::Ok : buttons.front();
    }
    QElapsedTimer clock;
    qint64 closingAt = 0;
    double cpuAtClosing = 0;
    QString closing;
    QStringList others;
    std::function<void()> onInfo;
};

struct Session {
    explicit Session(int loans) : server(harness::DemoSize{loans, std::max(400, loans / 5)})
    {
        gStProtocolo = QStringLiteral("DCOM");
        gStParSrv = server.computerName();
        gStParUsu = QStringLiteral("DEMO");
        gStParPas = harness::demoPassword();
        gStParEmp = QStringLiteral("1");
        gStServerGUID = QStringLiteral("{153CB58C-D6E7-4A4C-91BF-5B8A5C80EDD2}");
        gStServerName = QStringLiteral("NBpDecom.NBpDecomDmr");
        Application()->setTag(1);
        auto d = std::make_unique<BenchDialogs>();
        dialogs = d.get();
        hostfw::installDialogs(std::move(d));
        dtm = new TDtmBpDecom();
        Application()->InsertComponent(dtm);
        gnlibre = new TDtmGnLibre();
        Application()->InsertComponent(gnlibre);
        form = hostfw::createProcessForm<TFrmBpDecom>(dtm, gnlibre);
        form->show();
        QApplication::processEvents();
    }
    ~Session() { Application()->DestroyComponents(); }

    void select(std::vector<hostfw::Criterion> criteria = {})
    {
        form->NUDBQbe1->setCriteriaSource([criteria](TNUDBQbe&,
                                                     const std::vector<hostfw::QbeField>&) {
            return std::optional<std::vector<hostfw::Criterion>>(criteria);
        });
        form->NUDBQbe1->click();
    }

    harness::DemoServerProcess server;
    BenchDialogs* dialogs = nullptr;
    TDtmBpDecom* dtm = nullptr;
    TDtmGnLibre* gnlibre = nullptr;
    TFrmBpDecom* form = nullptr;
};

// Exactly `count` loans: the first ones in loan order, to be paid `amount`.
void selectFirst(Session& s, int count, const QString& amount)
{
    s.form->EdtValor->setText(amount);
    s.select();
    SClientDataSet& q = *s.dtm->QryBpDecom;
    if (q.recordCount() <= count)
        return;
    std::vector<int> ids;
    for (q.first(); !q.eof(); q.next())
        ids.push_back(q.fieldByName(QStringLiteral("RMT_PRES"))->asInteger());
    std::sort(ids.begin(), ids.end());
    hostfw::Criterion c;
    c.column = QStringLiteral("RMT_PRES");
    c.kind = protocol::loans::ColumnKind::Integer;
    c.op = hostfw::CriterionOp::LessEqual;
    c.values = {rtl::Variant(ids[count - 1])};
    s.select({c});
}

int benchRun()
{
    const int loans = envInt("CBP_BENCH_RUN_LOANS", envInt("CBP_BENCH_LOANS", 10000));
    Session s(int(loans * 1.45) + 100);
    if (!s.server.running())
        return std::fprintf(stderr, "server did not start\n"), 1;
    for (int round = 0; round < 2; ++round) {
        const bool monitor = round == 1;
        // Another day each round: the same disbursement again would be refused, and so would
        // a second one of the same day.
        if (monitor) {
            const QDate day = QDate::fromString(s.form->EdtFecha->text(),
                                                QStringLiteral("dd/MM/yyyy"));
            if (day.isValid())
                s.form->EdtFecha->setText(day.addDays(1).toString(QStringLiteral("dd/MM/yyyy")));
        }
        selectFirst(s, loans, QStringLiteral("1000"));
        const int n = s.dtm->QryBpDecom->recordCount();
        s.dialogs->closing.clear();
        s.dialogs->onInfo = monitor
                                ? std::function<void()>([&] { s.form->BitBtnActualizar->click(); })
                                : std::function<void()>();
        const qint64 pausedBefore = TEstTimer::pausedMsTotal();
        const double cpu0 = cpuSeconds();
        s.dialogs->clock.start();
        s.form->BitBtnAcepta->click();
        const double reread = (s.dialogs->clock.nsecsElapsed() - s.dialogs->closingAt) / 1e6;
        const double cpu = s.dialogs->cpuAtClosing - cpu0;
        const double ms = s.dialogs->closingAt / 1e6;
        const qint64 paused = TEstTimer::pausedMsTotal() - pausedBefore;
        QString closing = s.dialogs->closing;
        closing.replace(u'\r', QStringLiteral(" / "));
        std::printf("run%s: %d loans, Accept to closing message %.0f ms",
                    monitor ? " with monitor" : "", n, ms);
        if (monitor)
            std::printf(" (of it, the GUI thread sat in the monitor's fixed pauses %lld ms "
                        "while the server worked)",
                        paused);
        std::printf(", client CPU %.2f s; then the grid's loans read again in %.0f ms\n  %s\n", cpu,
                    reread, qPrintable(closing));
        for (const QString& o : s.dialogs->others)
            std::printf("  box: %s\n", qPrintable(o));
        s.dialogs->others.clear();
    }
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The provider's answer alone, the way the window's open takes it (server, transfer, decoding
// into a dataset; no grid), for the statement and parameters the window opened.
double providerRowsAloneMs(const SClientDataSet& shown, int& rowsOut)
{
    SClientDataSet rows;
    rows.setRemoteServer(shown.remoteServer());
    rows.setProviderName(shown.providerName());
    rows.setCommandText(shown.commandText());
    rows.setCompany(shown.company());
    rows.params() = shown.params();
    QElapsedTimer f;
    f.start();
    rows.open();
    const double ms = f.nsecsElapsed() / 1e6;
    rowsOut = rows.recordCount();
    return ms;
}

int benchGrid()
{
    const int loans = envInt("CBP_BENCH_GRID_LOANS", envInt("CBP_BENCH_LOANS", 100000));
    const int rounds = envInt("CBP_BENCH_ROUNDS", 3);
    Session s(int(loans * 1.45) + 100);
    if (!s.server.running())
        return std::fprintf(stderr, "server did not start\n"), 1;
    struct PaintWatch : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    s.form->DBGrid1->viewport()->installEventFilter(&watch);
    s.form->EdtValor->setText(QStringLiteral("1000"));
    // Each round the window's open to its first paint, then the provider's rows alone: a busy
    // moment of the machine weighs on the pair alike.
    std::vector<double> paints, limits, ratios;
    for (int round = 0; round < rounds; ++round) {
        const long rssBefore = peakRssKb();
        const int lookupsBefore = s.dtm->nameLookups();
        qint64 paintedAt = -1;
        QElapsedTimer clock;
        watch.onPaint = nullptr;
        clock.start();
        s.select();
        const qint64 openedAt = clock.nsecsElapsed();
        watch.onPaint = [&] {
            if (paintedAt < 0 && s.dtm->QryBpDecom->active())
                paintedAt = clock.nsecsElapsed();
        };
        s.form->DBGrid1->viewport()->update();
        while (paintedAt < 0 && clock.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        watch.onPaint = nullptr;
        if (paintedAt < 0)
            return std::fprintf(stderr, "grid: no paint within a minute\n"), 1;
        // The window's own peak, before the limit's dataset adds its copy of the rows.
        const long rssOpen = peakRssKb();
        int rows = 0;
        const double alone = providerRowsAloneMs(*s.dtm->QryBpDecom, rows);
        std::printf("grid round %d: %d loans open in %.0f ms, first paint at %.0f ms, name calls "
                    "%d, peak RSS %ld MB (before opening %ld MB); the provider's %d rows alone "
                    "(server, transfer, decoding into a dataset) %.0f ms\n",
                    round + 1, s.dtm->QryBpDecom->recordCount(), openedAt / 1e6, paintedAt / 1e6,
                    s.dtm->nameLookups() - lookupsBefore, rssOpen / 1024, rssBefore / 1024, rows,
                    alone);
        paints.push_back(paintedAt / 1e6);
        limits.push_back(alone);
        ratios.push_back(paintedAt / 1e6 / alone);
    }
    const double paint = *std::min_element(paints.begin(), paints.end());
    const double limit = *std::min_element(limits.begin(), limits.end());
    std::printf("grid: first paint %.0f / %.0f ms, the provider's rows alone %.0f / %.0f ms "
                "(minimum / median of %d rounds)\n",
                paint, median(paints), limit, median(limits), rounds);
    std::printf("ratio grid first paint / the provider's rows alone (1.00 = the limit) %.2f "
                "(minimums; paired median %.2f)\n",
                paint / limit, median(ratios));
    // And the decoding alone: the same rows' JSON text read back.
    const SClientDataSet& shown = *s.dtm->QryBpDecom;
    const auto packet = s.form->DCOMCnction->fetch(shown.providerName(), shown.commandText(),
                                                   shown.params());
    std::string text;
    protocol::JsonWriter w(text);
    protocol::writePacket(w, packet);
    QElapsedTimer f;
    f.start();
    const auto back = protocol::readPacket(text);
    std::printf("grid: their %zu MB of JSON decode in %lld ms\n", text.size() >> 20, f.elapsed());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    int rc = 0;
    if (what == u"run" || what == u"all")
        rc |= benchRun();
    if (what == u"grid" || what == u"all")
        rc |= benchGrid();
    return rc;
}
