// The update checker against an HTTPS server on the loopback interface whose
// self-signed certificate the test trusts explicitly: the request on the wire,
// each kind of answer, errors, cancelling, and what showResult offers.
#include "httpsserver.h"
#include "uitest.h"

#include "updatechecker.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QUrl>

namespace {

// Drives one UpdateChecker through real HTTPS checks against a local server and compares what it
// signals, stores and shows. SetUp prepares the process-wide settings, proxy and TLS defaults and
// joins the checker's three signals into one Outcome. A test then stores the server's address in
// the settings, starts a check and runs the event loop until a signal fills that Outcome. One
// checker serves the whole test, so its last answer carries over from check to check, which
// several tests rely on. The JSON test at the end calls a static method and needs none of this.
const QByteArray kBuiltInBody = "{\"product\":\"ZaltoII\",\"os\":\"Win7_64\",\"majorVersion\":\"4\","
                                "\"minorVersion\":\"4\",\"buildNumber\":\"3\"}";
const QString kInvalid = QStringLiteral("Ungültige Antwort vom Lizenzserver.");
const QString kEmpty = QStringLiteral("Keine Antwort vom Lizenzserver.");

// Made once per process: generating keys takes a moment.
const TestCertificate &otherHostCertificate()
{
    static const TestCertificate cert = makeCertificate(QStringLiteral("other.example"));
    return cert;
}

// None means that no signal has come yet, which is what the waits look for, so an Outcome must be
// reset before each new check. The message is filled by sigError alone and stays empty for the
// other kinds.
struct Outcome {
    enum Kind { None, Info, Error, Aborted } kind = None;
    QString message;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::clearSettings();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // Kept before trust() changes the process-wide default: TearDown puts it back, and one
        // test returns to it early to distrust the server again.
        defaultTls_ = QSslConfiguration::defaultConfiguration();
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // by now has a defaultTls_ to restore.
        ASSERT_TRUE(localhostCertificate().ok()) << "openssl could not make a certificate";
        trust(localhostCertificate());
        // These are the numbers written into kBuiltInBody; changing one needs the other changed
        // too.
        checker.setVersion(4, 4, 3);
        QObject::connect(&checker, &UpdateChecker::sigInfoAvailable, [this] { outcome.kind = Outcome::Info; });
        QObject::connect(&checker, &UpdateChecker::sigError, [this](const QString &m) {
            outcome.kind = Outcome::Error;
            outcome.message = m;
        });
        QObject::connect(&checker, &UpdateChecker::sigAborted, [this] { outcome.kind = Outcome::Aborted; });
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(defaultTls_);
        uitest::clearSettings();
    }

    static void trust(const TestCertificate &cert) { trustCertificate(cert); }
    // Starts the server before writing the setting, because the address contains its port. The
    // host must be a name the server's certificate was made for, or the handshake fails before a
    // request arrives. An ASSERT failing in here leaves only this helper; the calling test goes
    // on.
    void useServer(HttpsServer &server, const QString &host = QStringLiteral("localhost"))
    {
        ASSERT_TRUE(server.start());
        QSettings().setValue(QStringLiteral("Config/UpdateCheckUrl"),
                             QStringLiteral("https://%1:%2%3")
                                 .arg(host)
                                 .arg(server.port())
                                 .arg(QLatin1String(UpdateChecker::kServicePath)));
    }
    // Checks once against a server answering with the reply.
    Outcome check(const HttpsServer::Reply &reply)
    {
        HttpsServer server(localhostCertificate());
        server.reply = reply;
        useServer(server);
        return run(server);
    }
    // Starts one check and waits for its signal. The reset comes first, since the kind left by an
    // earlier check would end the wait at once. With no signal in ten seconds the test is marked
    // as failed and an Outcome of kind None is returned.
    Outcome run(HttpsServer &server)
    {
        outcome = Outcome();
        checker.checkForUpdate();
        EXPECT_TRUE(uitest::waitFor([&] { return outcome.kind != Outcome::None; }, 10000));
        // Copied while the server still exists, for check() destroys its server on return.
        lastRequests = server.requests;
        return outcome;
    }
    static HttpsServer::Reply json(const QByteArray &body)
    {
        HttpsServer::Reply r;
        r.body = body;
        return r;
    }

    QSslConfiguration defaultTls_;
    UpdateChecker checker;
    Outcome outcome;
    QList<HttpsServer::Request> lastRequests;
};

} // namespace

TEST_F(UpdateCheckerTest, RequestOnTheWire)
{
    const Outcome o = check(json("{\"IsAvailable\":false,\"DownloadPath\":\"\"}"));
    EXPECT_EQ(o.kind, Outcome::Info);
    ASSERT_EQ(lastRequests.size(), 1);
    const HttpsServer::Request &r = lastRequests.at(0);
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.path, QByteArray(UpdateChecker::kServicePath));
    EXPECT_EQ(r.headers.value("content-type"), QByteArray("application/json"));
    EXPECT_EQ(r.headers.value("content-length").toInt(), kBuiltInBody.size());
    EXPECT_EQ(r.body, kBuiltInBody);
}

TEST_F(UpdateCheckerTest, DefaultAddressIsTheMakersServer)
{
    const QUrl url = checker.requestUrl();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.host(), QLatin1String(UpdateChecker::kDefaultHost));
    EXPECT_EQ(url.path(), QLatin1String(UpdateChecker::kServicePath));
}

TEST_F(UpdateCheckerTest, ConfiguredRequestTemplate)
{
    // A marker may be repeated: with version 4.4.3 both %1 become 4.
    QSettings().setValue(QStringLiteral("Config/UpdateCheckReqest"),
                         QStringLiteral("{\"v\":\"%1.%2.%3\",\"again\":\"%1\"}"));
    EXPECT_EQ(checker.requestBody(), QByteArray("{\"v\":\"4.4.3\",\"again\":\"4\"}"));
    // Numbers fill the markers from the lowest one present, as QString::arg does. Without %1 the
    // major 4 goes to %2 and the minor 4 to %3, and build 3 finds no place: the result is 4-4, not
    // 4-3.
    QSettings().setValue(QStringLiteral("Config/UpdateCheckReqest"), QStringLiteral("{\"v\":\"%2-%3\"}"));
    EXPECT_EQ(checker.requestBody(), QByteArray("{\"v\":\"4-4\"}"));
    QSettings().setValue(QStringLiteral("Config/UpdateCheckReqest"), QStringLiteral("{\"fixed\":1}"));
    EXPECT_EQ(checker.requestBody(), QByteArray("{\"fixed\":1}"));
}

TEST_F(UpdateCheckerTest, LicenceKeyFromTheInstallationGoesWithTheBuiltInRequest)
{
    QSettings().setValue(QStringLiteral("Config/LicenseKey"), QStringLiteral("AB\"12\\x"));
    QByteArray expected = kBuiltInBody;
    // Goes in just before the closing brace, as the last member. The quote and the backslash in
    // the key each gain a backslash in front, without which the quote would end the JSON string
    // early.
    expected.insert(expected.size() - 1, ",\"licenseKey\":\"AB\\\"12\\\\x\"");
    EXPECT_EQ(checker.requestBody(), expected);
    EXPECT_TRUE(QJsonDocument::fromJson(checker.requestBody()).isObject());
}

TEST_F(UpdateCheckerTest, Answers)
{
    const struct {
        const char *name;
        QByteArray body;
        Outcome::Kind kind;
        // Compared for errors too, because a refused answer still sets the flag: "null" leaves it
        // false, then "number" turns it true although its kind is Error.
        bool available;
        // An empty string is compared and demands an empty address; only null skips the
        // comparison.
        const char *download; // expected download address, or null
        QString message;
        // clang-format off
    } cases[] = {
        {"available", "{\"IsAvailable\":true,\"DownloadPath\":\"https:\\/\\/dl.example\\/zalto.msi\"}",
         Outcome::Info, true, "https://dl.example/zalto.msi", {}},
        {"up to date", "{\"IsAvailable\":false,\"DownloadPath\":\"\"}", Outcome::Info, false, "", {}},
        {"reverse order", "{\"DownloadPath\":\"https://dl.example/a\",\"IsAvailable\":true}",
         Outcome::Info, true, "https://dl.example/a", {}},
        {"blanks", "{\n  \"IsAvailable\" : true ,\n  \"DownloadPath\" : \"https://dl.example/b\"\n}\n",
         Outcome::Info, true, "https://dl.example/b", {}},
        {"comma and brace in the address",
         "{\"IsAvailable\":true,\"DownloadPath\":\"https://dl.example/get?a=1,2&b={x}\"}",
         Outcome::Info, true, "https://dl.example/get?a=1,2&b={x}", {}},
        {"string true", "{\"IsAvailable\":\"true\"}", Outcome::Error, true, nullptr, kInvalid},
        {"missing", "{\"DownloadPath\":\"https://dl.example/c\"}", Outcome::Error, false, nullptr, kInvalid},
        {"null", "{\"IsAvailable\":null}", Outcome::Error, false, nullptr, kInvalid},
        {"number", "{\"IsAvailable\":1}", Outcome::Error, true, nullptr, kInvalid},  // "1" reads true
        {"not json", "<html>Wartung</html>", Outcome::Error, false, nullptr, kInvalid},
        {"array", "[true]", Outcome::Error, false, nullptr, kInvalid},
        {"empty", "", Outcome::Error, false, nullptr, kEmpty},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = check(json(c.body));
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(checker.updateAvailable(), c.available);
        if (c.download) {
            EXPECT_EQ(checker.downloadPath(), QUrl(QString::fromUtf8(c.download)));
        }
    }
}

TEST_F(UpdateCheckerTest, HttpErrorsReportTheReplysText)
{
    for (const int status : {500, 404}) {
        // The body says that an update exists, so the flag staying false below shows that the body
        // of an error reply is not taken as an answer.
        HttpsServer::Reply r = json("{\"IsAvailable\":true}");
        r.status = status;
        const Outcome o = check(r);
        EXPECT_EQ(o.kind, Outcome::Error) << status;
        EXPECT_FALSE(o.message.isEmpty());
        EXPECT_NE(o.message, kInvalid);
        EXPECT_FALSE(checker.updateAvailable()); // an error leaves the last answer
    }
    // A redirect is not followed; its empty body is no answer.
    HttpsServer::Reply redirect;
    redirect.status = 302;
    EXPECT_EQ(check(redirect).message, kEmpty);
}

TEST_F(UpdateCheckerTest, ErrorKeepsTheLastAnswer)
{
    check(json("{\"IsAvailable\":true,\"DownloadPath\":\"https://dl.example/d\"}"));
    HttpsServer::Reply r;
    r.status = 500;
    EXPECT_EQ(check(r).kind, Outcome::Error);
    // The flag was false before the error in HttpErrorsReportTheReplysText and is true here; it
    // survives both times, and here the address does too.
    EXPECT_TRUE(checker.updateAvailable());
    EXPECT_EQ(checker.downloadPath(), QUrl(QStringLiteral("https://dl.example/d")));
}

TEST_F(UpdateCheckerTest, OversizedAnswerIsRefused)
{
    // Valid JSON with padding of 10 << 20 = 10485760 bytes, so only its size can be the reason for
    // refusing it. The flag stays false although the text says true.
    const Outcome o = check(json("{\"IsAvailable\":true,\"pad\":\"" + QByteArray(10 << 20, 'x') + "\"}"));
    EXPECT_EQ(o.kind, Outcome::Error);
    EXPECT_EQ(o.message, kInvalid);
    EXPECT_FALSE(checker.updateAvailable());
}

TEST_F(UpdateCheckerTest, SilentServerTimesOut)
{
    checker.setTimeout(1000); // long enough for a TLS handshake under the sanitizers
    HttpsServer::Reply r;
    r.hang = true;
    const Outcome o = check(r);
    EXPECT_EQ(o.kind, Outcome::Error); // not "aborted": nobody cancelled
    EXPECT_EQ(o.message, QStringLiteral("Zeitüberschreitung: keine Antwort vom Lizenzserver."));
    // The checker is idle again and can ask once more.
    const Outcome again = check(json("{\"IsAvailable\":false}"));
    EXPECT_EQ(again.kind, Outcome::Info);
}

TEST_F(UpdateCheckerTest, ServerClosingWithoutAnswer)
{
    HttpsServer::Reply r;
    r.closeWithoutReply = true;
    const Outcome o = check(r);
    EXPECT_EQ(o.kind, Outcome::Error);
    EXPECT_FALSE(o.message.isEmpty());
}

TEST_F(UpdateCheckerTest, AbortCheckReportsAborted)
{
    HttpsServer server(localhostCertificate());
    server.reply.hang = true;
    useServer(server);
    checker.checkForUpdate();
    // Waits until the request has reached the server, so that abortCheck() meets a check in
    // progress and not one still connecting.
    ASSERT_TRUE(uitest::waitFor([&] { return !server.requests.isEmpty(); }));
    checker.abortCheck();
    ASSERT_TRUE(uitest::waitFor([&] { return outcome.kind != Outcome::None; }));
    EXPECT_EQ(outcome.kind, Outcome::Aborted);
    // Aborting when idle does nothing.
    outcome = Outcome();
    checker.abortCheck();
    QTest::qWait(50);
    EXPECT_EQ(outcome.kind, Outcome::None);
}

TEST_F(UpdateCheckerTest, SecondCheckWhilePendingSendsNothing)
{
    HttpsServer server(localhostCertificate());
    server.reply = json("{\"IsAvailable\":false}");
    // Holds the answer back so that the first check is still pending when the second call is made.
    server.reply.delayMs = 200;
    useServer(server);
    QSignalSpy infos(&checker, &UpdateChecker::sigInfoAvailable);
    checker.checkForUpdate();
    checker.checkForUpdate();
    ASSERT_TRUE(uitest::waitFor([&] { return infos.count() > 0; }));
    QTest::qWait(100);
    checker.checkForUpdate();
    ASSERT_TRUE(uitest::waitFor([&] { return infos.count() > 1; }));
    // Three calls give two requests: the first and the third, which came after the first answer.
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_EQ(infos.count(), 2);
}

TEST_F(UpdateCheckerTest, CertificatesThatDoNotVerifyFail)
{
    ASSERT_TRUE(otherHostCertificate().ok());
    {
        // Trusted, but made for another host.
        trust(otherHostCertificate());
        HttpsServer server(otherHostCertificate());
        server.reply = json("{\"IsAvailable\":true}");
        useServer(server);
        const Outcome o = run(server);
        EXPECT_EQ(o.kind, Outcome::Error);
        // The handshake fails before any HTTP data is sent, so the server never sees the request
        // or its body.
        EXPECT_TRUE(server.requests.isEmpty());
    }
    {
        // Not trusted at all.
        QSslConfiguration::setDefaultConfiguration(defaultTls_);
        HttpsServer server(localhostCertificate());
        server.reply = json("{\"IsAvailable\":true}");
        useServer(server);
        const Outcome o = run(server);
        EXPECT_EQ(o.kind, Outcome::Error);
        EXPECT_TRUE(server.requests.isEmpty());
        EXPECT_FALSE(checker.updateAvailable());
    }
}

TEST_F(UpdateCheckerTest, OnlyHttpsAddressesAreAsked)
{
    for (const char *address : {"http://localhost:1/x", "ftp://localhost/x", "https:///nohost"}) {
        QSettings().setValue(QStringLiteral("Config/UpdateCheckUrl"), QLatin1String(address));
        outcome = Outcome();
        checker.checkForUpdate();
        // The refusal is not signalled inside the call, so a caller can rely on checkForUpdate()
        // returning first. No server runs here: the address is refused without one.
        EXPECT_EQ(outcome.kind, Outcome::None) << "reported from the event loop";
        ASSERT_TRUE(uitest::waitFor([&] { return outcome.kind != Outcome::None; }));
        EXPECT_EQ(outcome.kind, Outcome::Error) << address;
        EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Die Adresse des Lizenzservers"))) << address;
    }
}

TEST_F(UpdateCheckerTest, ShowResultOffersTheUpdate)
{
    // Takes over all four schemes, so an address opened wrongly would be recorded here instead of
    // reaching the desktop.
    uitest::UrlRecorder recorder(
        {QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"), QStringLiteral("javascript")});
    check(json("{\"IsAvailable\":true,\"DownloadPath\":\"https:\\/\\/dl.example\\/zalto.msi\"}"));
    uitest::ModalDriver driver(QStringLiteral("updatechecker"));
    // The step must be queued before showResult(), which returns only once the box is closed.
    driver.thenClick(QStringLiteral("No"));
    checker.showResult(nullptr);
    EXPECT_TRUE(recorder.urls.isEmpty());
    driver.thenClick(QStringLiteral("Yes"));
    checker.showResult(nullptr);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.at(0), QUrl(QStringLiteral("https://dl.example/zalto.msi")));
    ASSERT_EQ(driver.seen().size(), 2);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("TVL.Zalto II Update"));
    EXPECT_EQ(driver.seen().at(0).text,
              QStringLiteral("Ein Update ist verfügbar.\n\nMöchten Sie den TVL.Zalto II aktualisieren?"));
}

TEST_F(UpdateCheckerTest, UnusableDownloadAddressesOpenNothing)
{
    uitest::UrlRecorder recorder(
        {QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("file"), QStringLiteral("javascript")});
    for (const char *path :
         {"", "file:///tmp/x.sh", "javascript:alert(1)", "http://dl.example/zalto.msi", "dl.example/zalto.msi"}) {
        SCOPED_TRACE(path);
        const QByteArray body = "{\"IsAvailable\":true,\"DownloadPath\":\"" + QByteArray(path) + "\"}";
        // The answer itself counts as valid; its address is judged only when the user says yes.
        // The five are empty, a local file, a script, plain http and one without a scheme.
        ASSERT_EQ(check(json(body)).kind, Outcome::Info);
        uitest::ModalDriver driver;
        driver.thenClick(QStringLiteral("Yes"));
        checker.showResult(nullptr);
        EXPECT_EQ(driver.seen().size(), 1); // the question only, nothing else
    }
    EXPECT_TRUE(recorder.urls.isEmpty());
}

TEST_F(UpdateCheckerTest, ShowResultWhenUpToDate)
{
    check(json("{\"IsAvailable\":false}"));
    uitest::ModalDriver driver(QStringLiteral("updatechecker"));
    // No step is queued, so the driver records the box and closes it with reject().
    checker.showResult(nullptr);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).text, QStringLiteral("Sie sind auf dem neusten Stand!"));
    EXPECT_EQ(driver.seen().at(0).buttons, QStringList{QStringLiteral("Close")});
}

TEST(UpdateCheckerJson, MemberValues)
{
    const QString text =
        QStringLiteral("{\"b\":true,\"s\":\"a\\/b\\u00e9\",\"n\":12,\"z\":null,\"o\":{\"x\":1},\"a\":[1,2]}");
    EXPECT_EQ(UpdateChecker::jsonValue(text, QStringLiteral("b")), QVariant(true));
    EXPECT_EQ(UpdateChecker::jsonValue(text, QStringLiteral("s")), QVariant(QStringLiteral("a/bé")));
    // A number comes back as its text, 12 as "12". QVariant's toBool() takes such text as true
    // unless it is empty, "0" or "false".
    EXPECT_EQ(UpdateChecker::jsonValue(text, QStringLiteral("n")), QVariant(QStringLiteral("12")));
    // JSON null and a missing member give the same invalid QVariant, so a caller cannot tell them
    // apart.
    EXPECT_FALSE(UpdateChecker::jsonValue(text, QStringLiteral("z")).isValid());
    EXPECT_FALSE(UpdateChecker::jsonValue(text, QStringLiteral("missing")).isValid());
    EXPECT_EQ(UpdateChecker::jsonValue(text, QStringLiteral("o")), QVariant(QStringLiteral("{\"x\":1}")));
    // A key inside a string value is not a member.
    EXPECT_FALSE(UpdateChecker::jsonValue(QStringLiteral("{\"t\":\"\\\"b\\\":true\"}"), QStringLiteral("b")).isValid());
    EXPECT_FALSE(UpdateChecker::jsonValue(QStringLiteral("\"b\":true"), QStringLiteral("b")).isValid());
}
