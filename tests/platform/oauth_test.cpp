// The OAuth 2.0 client against the test authorization server and the stand-in browser:
// the browser sign-in and what ends it without a token, the device grant, the refresh,
// and the certificate check.
#include "platform/oauth.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "tests/platform/oauth_peers.h"

namespace quillet::test {

namespace {

OAuthClientConfig Client(const OAuthPeers& peers) {
    OAuthClientConfig client;
    client.endpoints = peers.Config();
    client.loginHint = QStringLiteral("hint@example.com");
    return client;
}

TokenReply SignIn(const OAuthPeers& peers) {
    BrowserSignIn signIn(Client(peers));
    QSignalSpy finished(&signIn, &BrowserSignIn::finished);
    if (!signIn.Start(60000)) return {};
    if (!finished.wait(60000) && finished.isEmpty()) return {};
    return finished.first().first().value<TokenReply>();
}

}  // namespace

class OAuthTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<TokenReply>(); }

    // What the browser brings back decides: only the approved redirect with its own state
    // gives a token; a code spent by someone else's exchange (another redirect URI, a
    // guessed verifier) is refused to the client too.
    void browserSignIn_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("serverSays");
        QTest::newRow("approved") << QByteArray("approve") << int(TokenReply::Status::Ok)
                                  << QStringLiteral("\"grant\": \"authorization_code\"");
        QTest::newRow("wrongState")
            << QByteArray("tamper-state") << int(TokenReply::Status::Failed) << QString();
        QTest::newRow("otherPort") << QByteArray("other-port") << int(TokenReply::Status::Refused)
                                   << QStringLiteral("\"reason\": \"redirect_uri\"");
        QTest::newRow("wrongVerifier")
            << QByteArray("wrong-verifier") << int(TokenReply::Status::Refused)
            << QStringLiteral("\"reason\": \"pkce\"");
        QTest::newRow("denied") << QByteArray("deny") << int(TokenReply::Status::Refused)
                                << QStringLiteral("\"event\": \"denied\"");
    }
    void browserSignIn() {
        QFETCH(QByteArray, mode);
        QFETCH(int, status);
        QFETCH(QString, serverSays);
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        OAuthPeers::SetBrowserMode(mode.constData());
        const TokenReply reply = SignIn(peers);
        const std::string log = peers.ServerLog();
        QVERIFY2(int(reply.status) == status, qPrintable(reply.error));
        QCOMPARE(reply.accessToken.isEmpty(), status != int(TokenReply::Status::Ok));
        QCOMPARE(reply.refreshToken.isEmpty(), status != int(TokenReply::Status::Ok));
        if (!serverSays.isEmpty()) {
            QVERIFY2(log.find(serverSays.toStdString()) != std::string::npos, log.c_str());
        }
        if (mode == "tamper-state") {
            // The client refused the redirect before it asked for any token.
            QCOMPARE(Count(log, "/token"), 0);
            QCOMPARE(Count(log, "\"grant\""), 0);
            // The browser was shown the refusal.
            QTRY_VERIFY2_WITH_TIMEOUT(
                peers.BrowserLog().find("\"step\": \"redirect\", \"status\": 400") !=
                    std::string::npos,
                peers.BrowserLog().c_str(), 20000);
        }
        if (mode == "other-port" || mode == "wrong-verifier") {
            // The interceptor was refused, and so was the client with the spent code.
            QVERIFY2(log.find("\"reason\": \"code_spent\"") != std::string::npos, log.c_str());
            QCOMPARE(Count(log, "\"grant\""), 0);
        }
    }

    void noBrowserEndsTheSignIn() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        OAuthPeers::SetBrowserMode("fail");
        BrowserSignIn signIn(Client(peers));
        QSignalSpy failed(&signIn, &BrowserSignIn::browserFailed);
        QSignalSpy finished(&signIn, &BrowserSignIn::finished);
        QVERIFY(signIn.Start(60000));
        QVERIFY(failed.wait(30000));
        QCOMPARE(finished.size(), 0);
    }

    // The refresh gives a new access token and replaces the refresh token; the replaced
    // one and a revoked one are refused, not failed.
    void refreshRotatesAndRevokedIsRefused() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        const TokenReply first = SignIn(peers);
        QCOMPARE(int(first.status), int(TokenReply::Status::Ok));
        QVERIFY(first.expires > QDateTime::currentDateTimeUtc().addSecs(3000));

        const TokenReply second = RefreshAccessToken(Client(peers), first.refreshToken);
        QCOMPARE(int(second.status), int(TokenReply::Status::Ok));
        QVERIFY(second.accessToken != first.accessToken);
        QVERIFY(!second.refreshToken.isEmpty());
        QCOMPARE(int(RefreshAccessToken(Client(peers), first.refreshToken).status),
                 int(TokenReply::Status::Refused));

        QVERIFY(peers.Control("revoke-refresh"));
        const TokenReply revoked = RefreshAccessToken(Client(peers), second.refreshToken);
        QCOMPARE(int(revoked.status), int(TokenReply::Status::Refused));
        QVERIFY2(revoked.error.contains(QLatin1String("invalid_grant")), qPrintable(revoked.error));
        QVERIFY(revoked.accessToken.isEmpty());
    }

    // The device grant: the code is shown, the client polls while the user has not yet
    // approved, then gets its tokens.
    void deviceGrant() {
        OAuthPeers peers;
        QVERIFY(peers.Ok());
        DeviceSignIn signIn(Client(peers));
        QSignalSpy finished(&signIn, &DeviceSignIn::finished);
        QProcess approver;
        QString shownUri, shownCode;
        connect(&signIn, &DeviceSignIn::codeReady, this,
                [&](const QString& uri, const QString& code, const QString&) {
                    shownUri = uri;
                    shownCode = code;
                    approver.start(
                        QStringLiteral(QUILLET_PYTHON),
                        {QStringLiteral(QUILLET_SOURCE_DIR "/tests/e2e/stand_in_browser.py"), uri,
                         code});
                });
        qputenv("STAND_IN_BROWSER_MODE", "device");
        signIn.Start();
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        approver.waitForFinished(20000);
        const TokenReply reply = finished.first().first().value<TokenReply>();
        QCOMPARE(int(reply.status), int(TokenReply::Status::Ok));
        QVERIFY(!reply.refreshToken.isEmpty());
        QVERIFY(shownUri.startsWith(QString::fromStdString(peers.Base() + "/device")));
        QCOMPARE(shownCode.size(), 9);
        QVERIFY2(peers.ServerLog().find("\"grant\": \"device_code\"") != std::string::npos,
                 peers.ServerLog().c_str());
    }

    // A server whose certificate no trusted authority signed gets no request through, and
    // neither does an endpoint that is not https.
    void certificateAndSchemeChecked() {
        OAuthPeers peers("otherca");
        QVERIFY(peers.Ok());
        const TokenReply untrusted =
            RefreshAccessToken(Client(peers), QStringLiteral("any-refresh-token"));
        QCOMPARE(int(untrusted.status), int(TokenReply::Status::Failed));
        QCOMPARE(Count(peers.ServerLog(), "/token"), 0);

        OAuthClientConfig plain = Client(peers);
        plain.endpoints.tokenUrl = "http://127.0.0.1:" + std::to_string(peers.Port()) + "/token";
        const TokenReply http = RefreshAccessToken(plain, QStringLiteral("any-refresh-token"));
        QCOMPARE(int(http.status), int(TokenReply::Status::Failed));
        QVERIFY(http.error.contains(QLatin1String("https")));
    }
};

}  // namespace quillet::test

QTEST_GUILESS_MAIN(quillet::test::OAuthTest)
#include "oauth_test.moc"
