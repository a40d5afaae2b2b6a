// The progress monitor in local mode (the owner fills the registry rows): preparation, one
// refresh per call with its colour step, rows without a current employee, the total taken
// from the registry, and the weak hold on the form's controls.
#include <QLabel>

#include <gtest/gtest.h>

#include "host/data/sclientdataset.h"
#include "host/ui/tgauge.h"
#include "process/UEstProc.h"

namespace {

// Groups the widgets whose addresses go to the monitor. They live as long as this object, so
// destroying it takes all of them away at once.
struct Controls {
    TGauge gauge;
    QLabel info, time, counter, desc;
};

// Leaves the data set holding exactly one row, whatever was there before, so the next ActEstado()
// sees the values of the latest call. total goes into NUM_RGPR and done into NRO_REGI.
void addRegistryRow(SClientDataSet& ds, double codEmpl, const QString& name, int total, int done,
                    const QString& step = QString())
{
    // The fields can be defined just once per data set: later calls find it active and reuse the
    // structure.
    if (!ds.active()) {
        ds.addFieldDef(QStringLiteral("COD_EMPL"), ftFloat);
        ds.addFieldDef(QStringLiteral("NOM_EMPL"), ftString, 80);
        ds.addFieldDef(QStringLiteral("NUM_RGPR"), ftInteger);
        ds.addFieldDef(QStringLiteral("NRO_REGI"), ftInteger);
        ds.addFieldDef(QStringLiteral("DES_RGPR"), ftString, 100);
        ds.createDataSet();
    }
    ds.emptyDataSet();
    ds.append();
    ds.fieldByName(QStringLiteral("COD_EMPL"))->setAsFloat(codEmpl);
    ds.fieldByName(QStringLiteral("NOM_EMPL"))->setAsString(name);
    ds.fieldByName(QStringLiteral("NUM_RGPR"))->setAsInteger(total);
    ds.fieldByName(QStringLiteral("NRO_REGI"))->setAsInteger(done);
    ds.fieldByName(QStringLiteral("DES_RGPR"))->setAsString(step);
    ds.post();
}

void activate(Controls& c)
{
    ActivarEstadistica(nullptr, 1, 7, &c.gauge, &c.info, &c.time, &c.counter, 45000.0, nullptr);
}

TEST(Monitor, ActualizarBeforeAnyRunDoesNothing)
{
    Controls c;
    c.info.setText(QStringLiteral("Último Empleado"));
    // Precondition of the test: with a monitor already created by InicEstadistica, the call below
    // would no longer show the case of a refresh before any run.
    ASSERT_EQ(nullptr, EstTimer());
    activate(c);
    EXPECT_EQ(nullptr, EstTimer());
    EXPECT_EQ(QStringLiteral("Último Empleado"), c.info.text());
}

TEST(Monitor, PreparesTheControls)
{
    Controls c;
    c.info.setText(QStringLiteral("x"));
    InicEstadistica(&c.gauge, 40, &c.info, &c.time, &c.counter, &c.desc, true);
    TEstTimer* t = EstTimer();
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(c.info.text().isEmpty());
    EXPECT_EQ(QStringLiteral("0D:0H:0M:0S"), c.time.text());
    EXPECT_EQ(QStringLiteral("0 de 40"), c.counter.text());
    EXPECT_EQ(QStringLiteral("Procesando..."), c.desc.text());
    EXPECT_EQ(40, c.gauge.maxValue());
    EXPECT_EQ(0, c.gauge.progress());
    EXPECT_EQ(QColor(0, 255, 0), c.gauge.foreColor());
    // 510 is twice 255, a full rise of red plus a full fall of green. Spread over 40 records it
    // gives 12.75 per refresh.
    EXPECT_DOUBLE_EQ(510.0 / 40.0, t->FPasosDeColor);
    EXPECT_EQ(19980, t->FTimer->interval());
    // Preparation sets the interval but does not start the timer, so the tests drive each refresh
    // by calling ActEstado() themselves.
    EXPECT_FALSE(t->FTimer->isActive());
}

TEST(Monitor, ColourStepsPerRefreshAndTheRegistryTotal)
{
    Controls c;
    InicEstadistica(&c.gauge, 10, &c.info, &c.time, &c.counter, &c.desc, true);
    TEstTimer* t = EstTimer();
    // Expected state after each refresh. With 10 records the step is 510 / 10 = 51. The first row
    // has total 0, so the prepared 10 stays in the counter. 5 of 10 is exactly half and still
    // raises red to 102; 6 of 10 is past half, so green drops to 204. When the total grows to 20
    // the step remains 51.
    struct Step {
        int total, done;
        int red, green;
        const char* counter;
    };
    // Step 51 per refresh: red rises while at most half is done, then green falls.
    const Step steps[] = {{0, 2, 51, 255, "2 de 10"},
                          {10, 5, 102, 255, "5 de 10"},
                          {10, 6, 102, 204, "6 de 10"},
                          {20, 12, 102, 153, "12 de 20"},
                          {20, 19, 102, 102, "19 de 20"}};
    activate(c); // no rows yet: nothing changes
    EXPECT_EQ(QStringLiteral("0 de 10"), c.counter.text());
    for (const Step& s : steps) {
        // The blanks around the name and the step text must be gone from the labels checked after
        // the loop.
        addRegistryRow(*t->FKdsGnRgpro, 1234, QStringLiteral("  ANA PEREZ  "), s.total, s.done,
                       QStringLiteral(" Liquidando "));
        t->ActEstado();
        SCOPED_TRACE(s.counter);
        EXPECT_EQ(QString::fromLatin1(s.counter), c.counter.text());
        EXPECT_EQ(QColor(s.red, s.green, 0), c.gauge.foreColor());
        EXPECT_EQ(s.done, c.gauge.progress());
    }
    EXPECT_EQ(20, c.gauge.maxValue());
    EXPECT_EQ(QStringLiteral("1234 ANA PEREZ"), c.info.text());
    EXPECT_EQ(QStringLiteral("Liquidando"), c.desc.text());
    EXPECT_DOUBLE_EQ(1234, t->FCodEmpl);
    EXPECT_DOUBLE_EQ(51, t->FPasosDeColor) << "fixed at the start";
    EXPECT_FALSE(t->FTimer->isActive()) << "local mode keeps the timer off";
}

// The step is 510 / 1 = 510. With 0 of 1 done red rises, and has to stop at 255 instead of
// overflowing the colour channel.
TEST(Monitor, TotalOfOneSaturatesRed)
{
    Controls c;
    InicEstadistica(&c.gauge, 1, &c.info, &c.time, &c.counter, nullptr, true);
    addRegistryRow(*EstTimer()->FKdsGnRgpro, 5, QStringLiteral("B"), 1, 0);
    EstTimer()->ActEstado();
    EXPECT_EQ(QColor(255, 255, 0), c.gauge.foreColor());
}

TEST(Monitor, NoCurrentEmployeeLeavesEverything)
{
    Controls c;
    InicEstadistica(&c.gauge, 10, &c.info, &c.time, &c.counter, nullptr, true);
    // Employee code 0 marks the row as having no current employee. The 3 of 10 it carries must not
    // reach the counter.
    addRegistryRow(*EstTimer()->FKdsGnRgpro, 0, QStringLiteral("NADIE"), 10, 3);
    EstTimer()->ActEstado();
    EXPECT_EQ(QStringLiteral("0 de 10"), c.counter.text());
    EXPECT_TRUE(c.info.text().isEmpty());
    EXPECT_EQ(QColor(0, 255, 0), c.gauge.foreColor());
}

TEST(Monitor, FreedControlsAreLeftAlone)
{
    auto c = std::make_unique<Controls>();
    InicEstadistica(&c->gauge, 10, &c->info, &c->time, &c->counter, nullptr, true);
    // The row has a non-zero employee code, so the refresh is not cut short for lack of an
    // employee and really has to deal with the missing controls.
    addRegistryRow(*EstTimer()->FKdsGnRgpro, 9, QStringLiteral("C"), 10, 3);
    c.reset(); // the form went away with its controls
    EstTimer()->ActEstado();
    // The timer's handler is called directly, as a tick arriving after the form has gone would do.
    EstTimer()->TimerActualizar(nullptr);
    EXPECT_FALSE(EstTimer()->FTimer->isActive());
}

} // namespace
