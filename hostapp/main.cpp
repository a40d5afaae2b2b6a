// hostapp: the host executable of the CBpDecom process plug-in.
#include <malloc.h>

#include <cstdio>

#include <QApplication>
#include <QCoreApplication>

#include "host/app/spanish.h"
#include "host/app/tapplication.h"
#include "hostapp/batchmode.h"
#include "hostapp/guimode.h"
#include "hostapp/options.h"
#include "hostapp/qtsetup.h"
#include "rtl/errors.h"

namespace {

// The title of the host application: message boxes without a title of their own carry it.
const char* const kTitle = "GESTION ADMON. REC. HUMANOS";

QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void setUpApplication(QCoreApplication& app)
{
    QCoreApplication::setApplicationName(QStringLiteral("hostapp"));
    hostfw::useSpanish(app);
}

} // namespace

int main(int argc, char** argv)
{
    // A large dataset's reply and columns go back to the system when freed; with glibc's
    // moving threshold they would stay in the heap and fragment it after the first one.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    hostapp::prepareRuntimeDirectory();
    hostapp::quietWindowManagerWarnings();

    hostapp::Options options;
    {
        // Parsed before the window system is reached, so that --help and a bad option need no
        // display; this application object gives the parser its Spanish texts and the
        // program's name.
        // The parser names the program after the first argument: "hostapp", not the path.
        char name[] = "hostapp";
        char* parsingArgv[] = {name, nullptr};
        int parsingArgc = 1;
        QCoreApplication parsing(parsingArgc, parsingArgv);
        setUpApplication(parsing);
        try {
            options = hostapp::parseOptions(argumentsOf(argc, argv));
        } catch (const rtl::Exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
        if (options.mode == hostapp::Mode::Help) {
            std::fputs(hostapp::usage().toLocal8Bit().constData(), stdout);
            return 0;
        }
    }

    // A batch run needs no screen: without one it draws offscreen.
    if (options.mode == hostapp::Mode::Batch && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setUpApplication(app);
    Application()->setTitle(QString::fromUtf8(kTitle));
    int rc = 0;
    try {
        switch (options.mode) {
        case hostapp::Mode::Gui:
            rc = hostapp::runGui(options);
            break;
        case hostapp::Mode::Batch:
            rc = hostapp::runBatchMode(options);
            break;
        case hostapp::Mode::Help:
            break;
        }
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "hostapp: %s\n", e.what());
        rc = 1;
    }
    // What the plug-in left with the application object goes before Qt does.
    Application()->DestroyComponents();
    return rc;
}
