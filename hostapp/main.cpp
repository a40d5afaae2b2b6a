// hostapp: the host executable of the CBpDecom process plug-in.
#include <malloc.h>

#include <cstdio>

#include <QApplication>

#include "host/app/tapplication.h"
#include "hostapp/batchmode.h"
#include "hostapp/guimode.h"
#include "hostapp/options.h"
#include "rtl/errors.h"

namespace {

QStringList argumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    // A large dataset's reply and columns go back to the system when freed; with glibc's
    // moving threshold they would stay in the heap and fragment it after the first one.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    hostapp::Options options;
    try {
        // Parsed before the application exists, so that --help needs no display.
        options = hostapp::parseOptions(argumentsOf(argc, argv));
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (options.mode == hostapp::Mode::Help) {
        std::fputs(hostapp::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }

    // A batch run needs no screen: without one it draws offscreen.
    if (options.mode == hostapp::Mode::Batch && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hostapp"));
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
