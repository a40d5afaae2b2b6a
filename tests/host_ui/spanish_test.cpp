// Spanish throughout once the host sets it up: Qt's own buttons, menus and calendar names, the
// locale of Qt's number display, and boxes without a title of their own titled after the
// application.
#include <memory>

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "host/app/spanish.h"
#include "host/app/tapplication.h"
#include "host/ui/dialogs.h"
#include "host/ui/tnufecha.h"
#include "rtl/errors.h"

namespace {

// The set-up comes first and each widget is made after it, because Qt looks up the text of a
// standard button or menu entry through the translators installed at that moment.
TEST(Spanish, QtsOwnTextsAndTheLocale)
{
    ASSERT_TRUE(hostfw::useSpanish(*qApp))
        << "Qt's Spanish translations are missing (scripts/install-deps.sh installs them)";

    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok |
                           QMessageBox::Cancel);
    const std::pair<QMessageBox::StandardButton, const char*> buttons[] = {
        {QMessageBox::Yes, "&Sí"},
        {QMessageBox::No, "&No"},
        {QMessageBox::Ok, "Aceptar"},
        {QMessageBox::Cancel, "Cancelar"},
    };
    for (const auto& [b, text] : buttons)
        EXPECT_EQ(QString::fromUtf8(text), box.button(b)->text());

    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList entries;
    // Qt keeps the shortcut in the action's text behind a tab, so a text such as "&Copiar\tCtrl+C"
    // is cut to "&Copiar" before the comparison.
    for (const QAction* a : menu->actions())
        entries << a->text().section(u'\t', 0, 0); // without the shortcut
    for (const char* entry : {"&Deshacer", "Cor&tar", "&Copiar", "&Pegar", "Seleccionar todo"})
        EXPECT_TRUE(entries.contains(QString::fromUtf8(entry), Qt::CaseInsensitive))
            << entry << " in " << entries.join(u'|').toStdString();

    // The picker made after the set-up names months and days in Spanish.
    TNuFecha picker;
    picker.setDate(QDate(2024, 3, 15));
    picker.showCalendar();
    // The button is reachable only by the object name Qt gives it inside the calendar, so a null
    // result has to stop the test before the pointer is used.
    auto* month =
        picker.calendar()->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(nullptr, month);
    EXPECT_EQ(QStringLiteral("marzo"), month->text());
    // QLocale counts days from Monday as 1.
    EXPECT_EQ(QStringLiteral("lunes"), picker.calendar()->locale().dayName(1));
    picker.hideCalendar();

    // A default-constructed QLocale takes the application's default locale: dots group the
    // thousands and a comma starts the decimals.
    EXPECT_EQ(QStringLiteral("1.234.567,50"), QLocale().toString(1234567.5, 'f', 2));
}

TEST(Spanish, BoxesWithoutTheirOwnTitleCarryTheApplicationsTitle)
{
    auto scripted = std::make_unique<hostfw::ScriptedDialogs>();
    // The raw pointer is taken before the move, since the service owns the object afterwards.
    hostfw::ScriptedDialogs* d = scripted.get();
    auto previous = hostfw::installDialogs(std::move(scripted));
    Application()->setTitle(QStringLiteral("GESTION ADMON. REC. HUMANOS"));
    hostfw::showMessage(QStringLiteral("un aviso"));
    hostfw::confirm(QStringLiteral("¿una pregunta?"));
    Application()->HandleException(std::make_exception_ptr(rtl::Exception(QStringLiteral("x"))));
    Application()->setTitle(QString());
    // This is a copy, because putting the previous service back destroys the scripted one along
    // with its records. Title and service are restored before the first assertion that can leave
    // the test.
    const auto records = d->records();
    hostfw::installDialogs(std::move(previous));
    ASSERT_EQ(3u, records.size());
    for (const auto& r : records)
        EXPECT_EQ(QStringLiteral("GESTION ADMON. REC. HUMANOS"), r.title) << r.text.toStdString();
}

} // namespace
