// A server that serves HTTPS itself: the plain-HTTP side (ACME challenges, redirects), the
// certificate reload on SIGHUP, and a renewal end to end with an ACME test CA and client.
#include "RawSocket.h"
#include "ServerTestUtil.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>

#include <csignal>

namespace {

// The certificate a new TLS connection to the port is shown (empty without a handshake).
QByteArray servedCertificate(quint16 port) {
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted("127.0.0.1", port);
    return socket.waitForEncrypted(5000) ? socket.peerCertificate().toDer() : QByteArray();
}

QByteArray certificateIn(const QString& pem) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(pem);
    return chain.isEmpty() ? QByteArray() : chain.first().toDer();
}

// Puts a certificate and a key where the server reads them: dir/cert.pem and dir/key.pem.
void installPair(const QString& cert, const QString& key, const QString& dir) {
    testsupport::writeFile(dir + "/cert.pem", testsupport::readFile(cert));
    testsupport::writeFile(dir + "/key.pem", testsupport::readFile(key));
}

TEST(PlainHttp, ServesAcmeChallengesAndRedirectsEverythingElse) {
    const QString webroot = testsupport::makeTempDir("webroot");
    QDir().mkpath(webroot + "/.well-known/acme-challenge");
    testsupport::writeFile(webroot + "/.well-known/acme-challenge/tok_EN-42", "tok_EN-42.thumb");
    testsupport::writeFile(webroot + "/private.txt", "not for the web");
    const ServerOptions options{.publicUrl = "https://get.example.test/",
                                .httpHost = "127.0.0.1",
                                .httpPort = 0,
                                .acmeWebroot = webroot};
    auto server = startServer(options);
    ASSERT_TRUE(server);
    httplib::Client c("127.0.0.1", server->httpPort());
    const auto token = c.Get("/.well-known/acme-challenge/tok_EN-42");
    ASSERT_EQ(status(token), 200);
    EXPECT_EQ(token->body, "tok_EN-42.thumb");
    for (const char* path :
         {"/.well-known/acme-challenge/missing", "/.well-known/acme-challenge/..%2Fprivate.txt",
          "/.well-known/acme-challenge/a.b", "/.well-known/acme-challenge/tok_EN-42/x",
          "/.well-known/acme-challenge/%2E%2E", "/.well-known/acme-challenge/tok%20EN"})
        EXPECT_EQ(status(c.Get(path)), 404) << path;
    // The Location as sent (a client library would decode it): path and query unchanged.
    const std::pair<QByteArray, QByteArray> redirects[] = {{"GET / ", ""},
                                                           {"GET /abc?x=1&y=%20z ", "abc?x=1&y=%20z"},
                                                           {"POST /l/K3y/install ", "l/K3y/install"}};
    for (const auto& [line, location] : redirects) {
        RawSocket socket(server->httpPort());
        socket.send(line + "HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        const QByteArray answer = socket.receive(5000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 308") &&
                    answer.contains("\r\nLocation: https://get.example.test/" + location + "\r\n"))
            << answer.constData();
    }

    QString text;
    int exitCode = 0;
    EXPECT_FALSE(ServerOptions::parse({"--http-listen", "127.0.0.1:0"}, &text, &exitCode));
    EXPECT_TRUE(text.contains("--public-url https://")) << text.toStdString();
    EXPECT_FALSE(ServerOptions::parse({"--acme-webroot", webroot}, &text, &exitCode));
    EXPECT_EQ(exitCode, 2);
}

// SIGHUP: new connections get the pair on disk now; open ones go on; a pair that cannot be used
// is logged and the one in service stays.
TEST(PlainHttp, SighupReloadsTheCertificateAndKeepsAWorkingOne) {
    const QString dir = testsupport::makeTempDir("tls-reload");
    for (const char* pair : {"/a", "/b"})
        ASSERT_TRUE(makeCertificate(dir + pair));
    const QString cert = dir + "/cert.pem", key = dir + "/key.pem";
    installPair(dir + "/a/cert.pem", dir + "/a/key.pem", dir);
    ServerProcess server(dir + "/data", {"--tls-cert", cert, "--tls-key", key});
    ASSERT_TRUE(server.waitReady()) << server.output().constData();
    ASSERT_EQ(servedCertificate(server.port()), certificateIn(cert));

    QSslSocket open;
    open.setPeerVerifyMode(QSslSocket::VerifyNone);
    open.connectToHostEncrypted("127.0.0.1", server.port());
    ASSERT_TRUE(open.waitForEncrypted(5000));
    installPair(dir + "/b/cert.pem", dir + "/b/key.pem", dir);
    ::kill(pid_t(server.pid()), SIGHUP);
    ASSERT_TRUE(server.waitForOutput("TLS certificate reloaded")) << server.output().constData();
    EXPECT_EQ(servedCertificate(server.port()), certificateIn(dir + "/b/cert.pem"));
    open.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(open.waitForReadyRead(5000));
    EXPECT_TRUE(open.readAll().startsWith("HTTP/1.1 200")) << "a connection from before goes on";

    // Garbage, then a key that is not the certificate's.
    const std::pair<QString, QString> broken[] = {{dir + "/b/cert.pem", dir + "/nothing.pem"},
                                                  {dir + "/a/cert.pem", dir + "/b/key.pem"}};
    testsupport::writeFile(dir + "/nothing.pem", "-----BEGIN PRIVATE KEY-----\nxx\n");
    for (int i = 0; i < 2; ++i) {
        installPair(broken[i].first, broken[i].second, dir);
        ::kill(pid_t(server.pid()), SIGHUP);
        ASSERT_TRUE(server.waitForOutput("TLS certificate not reloaded", i + 1))
            << server.output().constData();
        EXPECT_EQ(servedCertificate(server.port()), certificateIn(dir + "/b/cert.pem")) << i;
    }
    EXPECT_EQ(server.terminate(), 0);
}

// A certificate from an ACME CA through the server's own webroot, then taken on SIGHUP: pebble
// (the CA, with its DNS answering 127.0.0.1 for every name) and lego (the client), all on loopback.
TEST(PlainHttp, AcmeCertificateThroughTheWebrootIsTakenOnSighup) {
    for (const char* tool : {"pebble", "pebble-challtestsrv", "lego"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
    const QString dir = testsupport::makeTempDir("acme");
    const QString webroot = dir + "/webroot";
    QDir().mkpath(webroot);
    // pebble's own HTTPS certificate, which lego is told to trust, and the server's first one.
    ASSERT_TRUE(makeCertificate(dir + "/pebble") && makeCertificate(dir));
    const quint16 acme = testsupport::freePort(), dns = testsupport::freePort(),
                  plain = testsupport::freePort(), tls = testsupport::freePort();
    const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
    testsupport::writeFile(
        dir + "/pebble.json",
        QString::fromLatin1(R"({"pebble": {"listenAddress": "%1", "managementListenAddress": "%2",
                               "certificate": "%3/pebble/cert.pem", "privateKey": "%3/pebble/key.pem",
                               "httpPort": %4, "tlsPort": %5, "ocspResponderURL": ""}})")
            .arg(at(acme), at(testsupport::freePort()), dir)
            .arg(plain)
            .arg(testsupport::freePort())
            .toUtf8());
    QProcess names, ca, lego;
    names.start("pebble-challtestsrv",
                {"-dns01", at(dns), "-http01", "", "-https01", "", "-tlsalpn01", "", "-management",
                 at(testsupport::freePort()), "-defaultIPv4", "127.0.0.1", "-defaultIPv6", ""});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PEBBLE_VA_NOSLEEP", "1");
    env.insert("PEBBLE_VA_ALWAYS_VALID", "0");
    env.insert("PEBBLE_WFE_NONCEREJECT", "0");
    env.insert("LEGO_CA_CERTIFICATES", dir + "/pebble/cert.pem");
    ca.setProcessEnvironment(env);
    ca.setProcessChannelMode(QProcess::MergedChannels);
    ca.start("pebble", {"-config", dir + "/pebble.json", "-dnsserver", at(dns)});
    ServerProcess server(dir + "/data", tls,
                         {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem", "--http-listen",
                          at(plain), "--acme-webroot", webroot, "--public-url",
                          QStringLiteral("https://get.vantry.test:%1/").arg(tls)});
    ASSERT_TRUE(server.waitReady()) << server.output().constData();
    QByteArray caLog;
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return (caLog += ca.readAll()).contains("Listening on"); }, 30000))
        << "pebble did not start: " << caLog.constData();

    lego.setProcessEnvironment(env);
    lego.setProcessChannelMode(QProcess::MergedChannels);
    lego.start("lego", {"--server", QStringLiteral("https://%1/dir").arg(at(acme)), "--accept-tos", "--email",
                        "ops@vantry.test", "--domains", "get.vantry.test", "--http", "--http.webroot",
                        webroot, "--path", dir + "/lego", "run"});
    ASSERT_TRUE(lego.waitForFinished(60000) && lego.exitCode() == 0) << lego.readAll().constData();
    const QString issued = dir + "/lego/certificates/get.vantry.test";
    // The renewal hook's part: the new pair in place, then the reload.
    installPair(issued + ".crt", issued + ".key", dir);
    ::kill(pid_t(server.pid()), SIGHUP);
    ASSERT_TRUE(server.waitForOutput("TLS certificate reloaded")) << server.output().constData();
    const QByteArray served = servedCertificate(tls);
    ASSERT_EQ(served, certificateIn(issued + ".crt"));
    EXPECT_TRUE(QSslCertificate(served, QSsl::Der)
                    .subjectAlternativeNames()
                    .values(QSsl::DnsEntry)
                    .contains("get.vantry.test"));
    EXPECT_TRUE(server.output().contains("GET /.well-known/acme-challenge/")) << server.output().constData();
    EXPECT_EQ(server.terminate(), 0);
    for (QProcess* helper : {&ca, &names}) {
        helper->kill();
        helper->waitForFinished();
    }
}

} // namespace
