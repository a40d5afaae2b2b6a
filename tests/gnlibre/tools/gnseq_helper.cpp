// A second process for the counter and file tests of the library module.
//   gnseq_helper rmt <count> <company>  draws <count> numbers from the flag counter through the
//                                        module's own connection (CBP_DBGNLIBRE_* settings) and
//                                        prints one per line
//   gnseq_helper hold <path>            holds <path> open as a text file until its input ends
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "gnlibre/UGnLibre.h"
#include "rtl/errors.h"
#include "rtl/textfile.h"

namespace {

int drawNumbers(int count, int company)
{
    TDtmGnLibre module;
    const rtl::Variant request =
        rtl::Variant::arrayOf({rtl::Variant::fromSmallint(static_cast<qint16>(company)),
                               rtl::Variant("GN_DLOGF"), rtl::Variant("RMT_FLAG")});
    for (int i = 0; i < count; ++i)
        std::printf("%d\n", module.GenerarRMT(request));
    std::fflush(stdout);
    return 0;
}

int hold(const QString& path)
{
    rtl::TextFile file;
    file.assign(path);
    file.append();
    std::printf("listo\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    file.close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 4 && args[1] == QLatin1String("rmt"))
            return drawNumbers(args[2].toInt(), args[3].toInt());
        if (args.size() == 3 && args[1] == QLatin1String("hold"))
            return hold(args[2]);
    } catch (const rtl::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: gnseq_helper rmt <count> <company> | hold <path>\n");
    return 2;
}
