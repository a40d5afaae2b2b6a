/*
 * Runs the plug-in's window inside the host frame, for a user or for a picture. The plug-in loads
 * with the session and returns a window handle, and the frame embeds that window before the event
 * loop starts. For a picture, a queued step grabs the window once the loop runs and then closes
 * the frame; a failed save reaches the caller through the shared exitCode.
 */
#include "hostapp/guimode.h"

#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include "host/ui/dialogs.h"
#include "hostapp/consoledialogs.h"
#include "hostapp/hostwindow.h"
#include "hostapp/pluginlibrary.h"

namespace hostapp {

namespace {

void fail(const QString& text)
{
    std::fprintf(stderr, "hostapp: %s\n", text.toLocal8Bit().constData());
}

// Saves the frame (or, with help, the guide that the window's help button opens) once it has
// been shown and painted, then closes it.
void screenshotWhenShown(HostWindow& window, const QString& file, bool help, int& exitCode)
{
    // Fires only once the event loop runs, after this function has returned: window and exitCode
    // are held by reference and must outlive the loop, while file is copied.
    QTimer::singleShot(0, &window, [&window, file, help, &exitCode] {
        QApplication::processEvents();
        QWidget* shown = &window;
        if (help) {
            // Starts at null so that a guide that never appears counts as a failure instead of
            // saving the frame.
            shown = nullptr;
            if (auto* ayuda = window.findChild<QPushButton*>(QStringLiteral("BitBtnAyuda")))
                ayuda->click();
            QApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w != &window && w->objectName().endsWith(u"Ayuda"))
                    shown = w;
        }
        if (!shown || !shown->grab().save(file, "PNG")) {
            fail(QStringLiteral("no se pudo guardar ") + file);
            exitCode = 1;
        }
        window.close();
    });
}

} // namespace

int runGui(const Options& options)
{
    const bool unattended = !options.screenshot.isEmpty() || !options.screenshotHelp.isEmpty();
    // Installed before the plug-in loads, to be in place for a box raised during the load.
    if (unattended)
        hostfw::installDialogs(std::make_unique<ConsoleDialogs>());

    Session session = sessionFromOptions(options);

    PluginLibrary plugin(options.plugin.isEmpty() ? PluginLibrary::defaultPath() : options.plugin);
    const uint32_t handle = plugin.load(session);
    // Must follow load(), which hands the plug-in a pointer into this string.
    session.password.clear();
    if (handle == 0) {
        fail(QStringLiteral("el complemento no entregó su ventana"));
        plugin.unload();
        return 1;
    }

    int exitCode = 0;
    // Declared after plugin and so destroyed first: its destructor lets go of the form and unloads
    // while plugin still exists, also on the early return below.
    HostWindow window(plugin);
    if (!window.embed(handle)) {
        fail(QStringLiteral("no hay ventana con el identificador %1").arg(handle));
        return 1;
    }
    window.statusBar()->showMessage(QStringLiteral("Servidor %1 · Usuario %2 · Empresa %3")
                                        .arg(options.server, options.user, options.company));
    QObject::connect(qApp, &QApplication::lastWindowClosed, qApp, &QApplication::quit);
    window.show();
    if (!options.screenshotHelp.isEmpty())
        screenshotWhenShown(window, options.screenshotHelp, true, exitCode);
    else if (unattended)
        screenshotWhenShown(window, options.screenshot, false, exitCode);
    const int rc = QApplication::exec();
    return exitCode != 0 ? exitCode : rc;
}

} // namespace hostapp
