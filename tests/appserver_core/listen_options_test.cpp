// The server's options for the health and metrics listener and the per-address connection
// cap: accepted forms, the defaults, and values refused with the option's name.
#include <gtest/gtest.h>

#include "appserver/core/commandline.h"
#include "rtl/errors.h"

namespace {

// Puts the program name and a database path before the options, so that each row holds only what
// it tests.
appserver::CommandLine parse(const QStringList& options)
{
    return appserver::parseCommandLine(QStringList{QStringLiteral("nbpdecom-server"),
                                                   QStringLiteral("--database"),
                                                   QStringLiteral("/tmp/x.sqlite")} +
                                       options);
}

TEST(ListenOptions, MetricsListenerAndConnectionCap)
{
    const appserver::CommandLine defaults = parse({});
    EXPECT_EQ("", defaults.server.metricsAddress);
    EXPECT_EQ(512u, defaults.server.maxConnectionsPerAddress);

    // All three values are checked for each row, so an option that is not given must keep its
    // default: a row with only the listener expects a cap of 512, and one with only the cap
    // expects an empty address and port 0.
    struct Row {
        QStringList options;
        std::string address;
        int port;
        size_t cap;
    };
    // The brackets set an IPv6 address apart from its port and are not kept: [::1]:9100 gives ::1
    // and 9100. Port 0 is accepted.
    const Row accepted[] = {
        {{"--metrics-listen", "127.0.0.1:9211"}, "127.0.0.1", 9211, 512},
        {{"--metrics-listen", "[::1]:9100"}, "::1", 9100, 512},
        {{"--metrics-listen", "0.0.0.0:0"}, "0.0.0.0", 0, 512},
        {{"--max-connections-per-address", "0"}, "", 0, 0},
        {{"--max-connections-per-address", "20000"}, "", 0, 20000},
    };
    for (const Row& row : accepted) {
        const appserver::CommandLine c = parse(row.options);
        EXPECT_EQ(row.address, c.server.metricsAddress) << row.options.join(' ').toStdString();
        EXPECT_EQ(row.port, c.server.metricsPort) << row.options.join(' ').toStdString();
        EXPECT_EQ(row.cap, c.server.maxConnectionsPerAddress)
            << row.options.join(' ').toStdString();
    }

    // Each row breaks one thing: no address, no port, nothing between the brackets, or a number
    // out of range, such as 65536, one past the highest port.
    const QStringList refused[] = {
        {"--metrics-listen", "9211"},
        {"--metrics-listen", "127.0.0.1:"},
        {"--metrics-listen", ":9211"},
        {"--metrics-listen", "127.0.0.1:65536"},
        {"--metrics-listen", "127.0.0.1:-1"},
        {"--metrics-listen", "[]:9211"},
        {"--max-connections-per-address", "-1"},
        {"--max-connections-per-address", "muchas"},
    };
    for (const QStringList& options : refused) {
        try {
            parse(options);
            ADD_FAILURE() << options.join(' ').toStdString();
        } catch (const rtl::Exception& e) {
            // The first string of each row is the option's name, which the message must contain.
            EXPECT_TRUE(e.message().contains(options.first())) << e.message().toStdString();
        }
    }
}

} // namespace
