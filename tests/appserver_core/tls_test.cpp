// TLS between SDCOMConnection and the server: a trusted certificate works, an untrusted one
// is refused, and a streamed reply comes through. Certificates are made with the openssl tool
// (skipped when it is missing).
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/data/sclientdataset.h"
#include "server_fixture.h"

namespace {

TEST(Tls, TrustedCertificateOnly)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "no openssl tool";
    // Declared before the server and so destroyed after it: the certificate and key files exist
    // for as long as the server does.
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess gen;
    // With -x509 the tool writes a self-signed certificate, which can therefore serve as its own
    // CA file below. -nodes leaves the key without a passphrase, so nothing prompts. The
    // subjectAltName carries the IP address that the client checks against the host it connects
    // to.
    gen.start(openssl,
              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
               QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
               QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
               QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
               QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(gen.waitForFinished(60000));
    ASSERT_EQ(0, gen.exitCode()) << gen.readAllStandardError().toStdString();

    auto options = testsrv::TestServer::defaultOptions();
    options.tlsCert = cert;
    options.tlsKey = key;
    testsrv::TestServer server(QString(), options);

    auto c = server.connection();
    c->setComputerName(QStringLiteral("https://") + server.computerName());
    // Set before programLogin, the first call that needs the connection.
    c->setCaFile(cert);
    rtl::Variant out;
    QString text;
    ASSERT_EQ(0, testsrv::programLogin(*c, testsrv::loginArray("ANA", testsrv::kAnaPassword, 1),
                                       out, text))
        << text.toStdString();
    // A reply streamed in blocks goes through TLS as well.
    SClientDataSet rows;
    // The data set borrows the signed-in connection; c keeps ownership and, being declared
    // earlier, outlives it.
    rows.setRemoteServer(c.get());
    rows.setProviderName(QStringLiteral("DtsPTestFilas"));
    rows.params().createParam(ftInteger, QStringLiteral("N")).setAsInteger(20000);
    rows.open();
    EXPECT_EQ(20000, rows.recordCount());
    rows.last();
    EXPECT_EQ(20000, rows.fieldByName(QStringLiteral("ID"))->asInteger());

    auto untrusted = server.connection();
    // Same server and TLS, but no CA file, so the self-signed certificate cannot be verified and
    // open() throws before any sign-in.
    untrusted->setUseTls(true);
    EXPECT_THROW(untrusted->open(), rtl::EOleError);

    auto plain = server.connection();
    EXPECT_THROW(plain->open(), rtl::EOleError);
}

} // namespace
