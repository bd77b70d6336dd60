// The about box (its contents, the toolkit link, remote support, the manual
// update check against an HTTPS server on the loopback interface) and the
// self-advancing progress dialog that the update check shows.
#include "httpsserver.h"
#include "uitest.h"

#include "aboutdlg.h"
#include "autoprogressdlg.h"
#include "scaling.h"
#include "settings.h"
#include "updatechecker.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTabWidget>

namespace {

const QString kUpdateTitle = QStringLiteral("TVL.Zalto II Update");
const QString kUpToDate = QStringLiteral("Sie sind auf dem neusten Stand!");
// Just the opening of the error message: the reason follows it, so tests compare with
// startsWith().
const QString kErrorIntro = QStringLiteral("Bei der Suche nach Updates ist folgender Fehler aufgetreten:\n");

// An answer with this body, held back for delayMs milliseconds; the other members of the reply
// keep their defaults.
HttpsServer::Reply json(const QByteArray &body, int delayMs = 0)
{
    HttpsServer::Reply r;
    r.body = body;
    r.delayMs = delayMs;
    return r;
}

// Watches the progress dialogs of a box: whether one was ever visible.
class ProgressWatch {
public:
    // Keeps a bare pointer to the box, so the watch has to be declared after the box and destroyed
    // before it. It samples on a timer, which means that it notices something only while the event
    // loop runs, and can miss a dialog shown for less than 5 ms.
    explicit ProgressWatch(QWidget *box) : box_(box)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (anyVisible())
                everVisible = true;
        });
        timer_.start(5);
    }
    bool anyVisible() const
    {
        // Searched afresh on each call, since each press of the update button makes another
        // progress dialog.
        for (AutoProgressDlg *p : box_->findChildren<AutoProgressDlg *>()) {
            if (p->isVisible())
                return true;
        }
        return false;
    }
    // Counts hidden dialogs too: one that has finished remains a child of the box.
    int count() const { return box_->findChildren<AutoProgressDlg *>().size(); }
    bool everVisible = false;

private:
    QWidget *box_;
    QTimer timer_;
};

// Gives each test cleared settings, a fixed locale, a direct connection, trust in the loopback
// server's certificate and a checker whose aborts are counted. The TLS configuration and the
// settings outlast a test, so TearDown() puts the one back and clears the other.
class AboutDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::clearSettings();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // Has to be saved before trustCertificate() runs, because TearDown() restores the
        // configuration from this copy.
        defaultTls_ = QSslConfiguration::defaultConfiguration();
        // A fatal failure in SetUp() keeps the test body from running, so the tests need not check
        // the certificate again.
        ASSERT_TRUE(localhostCertificate().ok()) << "openssl could not make a certificate";
        trustCertificate(localhostCertificate());
        checker.setVersion(4, 4, 3);
        QObject::connect(&checker, &UpdateChecker::sigAborted, [this] { ++aborted; });
    }
    void TearDown() override
    {
        QSslConfiguration::setDefaultConfiguration(defaultTls_);
        uitest::clearSettings();
    }

    // Points the update check at the test's server. The server starts first because its port goes
    // into the address, and a test calls this before it presses the update button.
    void useServer(HttpsServer &server)
    {
        ASSERT_TRUE(server.start());
        QSettings().setValue(QStringLiteral("Config/UpdateCheckUrl"),
                             QStringLiteral("https://localhost:%1%2")
                                 .arg(server.port())
                                 .arg(QLatin1String(UpdateChecker::kServicePath)));
    }
    // Clicks the button with this text; a missing button is reported as a failure and not clicked.
    // Being static, it can also be called from the handlers that answer message boxes.
    static void press(QWidget *dlg, const QString &text)
    {
        QAbstractButton *b = uitest::button(dlg, text);
        ASSERT_NE(b, nullptr) << text.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }

    QSslConfiguration defaultTls_;
    UpdateChecker checker;
    int aborted = 0;
    // Nothing leaves for a browser.
    uitest::UrlRecorder browser{{QStringLiteral("https"), QStringLiteral("http")}};
};

// A missing label is a failure but gives an empty string, so the calling test goes on to its other
// checks without a null pointer.
QString labelNamed(QWidget *dlg, const char *name)
{
    auto *label = dlg->findChild<QLabel *>(QLatin1String(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

} // namespace

TEST_F(AboutDlgTest, ShowsVersionsSerialNumberContactsAndCredits)
{
    // The arguments are the program version, the serial number and the version of the
    // configuration file; the line below shows the serial number last.
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "ZX-0042", QStringLiteral("2.7.1"), &checker);
    ASSERT_EQ(dlg.tabWidget()->count(), 1);
    EXPECT_EQ(dlg.tabWidget()->tabText(0), QStringLiteral("Info über Zalto"));
    EXPECT_EQ(labelNamed(&dlg, "versionLine"),
              QStringLiteral("Zalto Version: 4.4.3 | Cfg-File Version: 2.7.1 | Seriennummer: ZX-0042"));

    const QString credits = labelNamed(&dlg, "credits");
    EXPECT_TRUE(credits.contains(QStringLiteral("href='qt:")));
    EXPECT_TRUE(credits.contains(QStringLiteral(">Qt ") + QLatin1String(qVersion()) + QStringLiteral("</a>")));
    // The brackets tie each name to the text between two tags, so a name that merely occurs in a
    // link's address does not count.
    for (const char *name : {">LGPL 3.0<", ">Tesseract<", ">Zxing<", ">APLv2<"})
        EXPECT_TRUE(credits.contains(QLatin1String(name))) << name;
    // One colour for each link: Qt and the four names above make five.
    EXPECT_EQ(credits.count(QStringLiteral("color: #ffa814")), 5);
    QString visible = credits;
    // With the tags stripped, what remains is the sentence as the user reads it, which also
    // catches a missing blank between two links.
    visible.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    EXPECT_EQ(visible, QStringLiteral("Zalto II verwendet Qt %1 unter LGPL 3.0 sowie Tesseract und "
                                      "Zxing unter APLv2.")
                           .arg(QLatin1String(qVersion())));
    for (const char *name : {"credits", "website", "contactForm"}) {
        auto *label = dlg.findChild<QLabel *>(QLatin1String(name));
        ASSERT_NE(label, nullptr);
        // Without this property QLabel merely emits a signal on a click and opens nothing.
        EXPECT_TRUE(label->openExternalLinks()) << name;
        EXPECT_TRUE(label->text().contains(QStringLiteral("style='color: #ffa814'"))) << name;
    }
    EXPECT_TRUE(labelNamed(&dlg, "hotline").contains(QStringLiteral("</b>*")));

    // The three contact pictures, 60 pixels at 96 DPI.
    int pictures = 0;
    // Scaled with the dialog's own factor, so that the size check also holds on a display that is
    // not at 96 DPI.
    const int side = ui::scaled(60, dlg.scaleFactor());
    for (QLabel *label : dlg.findChildren<QLabel *>()) {
        // Labels that hold text have a null pixmap and are passed over.
        if (!label->pixmap(Qt::ReturnByValue).isNull()) {
            ++pictures;
            EXPECT_EQ(label->size(), QSize(side, side));
        }
    }
    EXPECT_EQ(pictures, 3);

    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Close", "Fernwartung", "Update"}));
    EXPECT_TRUE(static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Close")))->isDefault());
    uitest::saveScreenshot(&dlg, QStringLiteral("aboutdlg"), QStringLiteral("source"));
}

TEST_F(AboutDlgTest, SerialNumberAsItStands)
{
    // A null and an empty serial number both show a dash. The third one is UTF-8 and must not come
    // out as Latin-1, and the fourth looks like a link and must appear character for character.
    const struct {
        QByteArray serial;
        QString shown;
    } cases[] = {
        {QByteArray(), QStringLiteral("-")},
        {"", QStringLiteral("-")},
        {"SN-\xc3\xa4\xc3\xb6", QStringLiteral("SN-äö")},
        {"<a href='file:///bin/sh'>x</a>", QStringLiteral("<a href='file:///bin/sh'>x</a>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), c.serial, QString(), &checker);
        auto *line = dlg.findChild<QLabel *>(QStringLiteral("versionLine"));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->text().endsWith(QStringLiteral("| Seriennummer: ") + c.shown));
        // Plain text is what keeps the last case from turning into a link; with automatic
        // detection QLabel would render the markup.
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
    }
}

TEST_F(AboutDlgTest, QtLinkShowsTheToolkitsBoxAndNoBrowser)
{
    // Has to stand ready before the link is opened: the box is modal, and the test gets control
    // back only when it has been closed.
    uitest::ModalDriver driver(QStringLiteral("aboutdlg-qt"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The address of the credits' Qt link, opened as the label opens it.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("href='(qt:[^']*)'")).match(labelNamed(&dlg, "credits"));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl(m.captured(1))));
    // No wait is needed here, since the box has come and gone by the time openUrl() returns.
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).className, QStringLiteral("QMessageBox"));
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("About Qt"));
    EXPECT_TRUE(browser.urls.isEmpty());
}

TEST_F(AboutDlgTest, QuickAnswerClosesTheProgressBeforeItShows)
{
    HttpsServer server(localhostCertificate());
    server.reply = json("{\"IsAvailable\":false,\"DownloadPath\":\"\"}");
    useServer(server);
    uitest::ModalDriver driver(QStringLiteral("aboutdlg-update"));
    // The progress dialog is left alone by the driver and stays out of seen(), which then counts
    // just the message boxes.
    driver.ignore(QStringLiteral("AutoProgressDlg"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    ProgressWatch progress(&dlg);
    // Starts as true so that the check below also fails when the handler has not run at all.
    bool progressAtBox = true;
    // Runs while the result box is open, the one moment that shows whether the progress dialog was
    // hidden before the box came up, and then closes the box so that the check can go on.
    driver.then([&](QWidget *box) {
        progressAtBox = progress.anyVisible();
        press(box, QStringLiteral("Close"));
    });
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QElapsedTimer clock;
    clock.start();
    press(&dlg, QStringLiteral("Update"));
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 1; }, 10000));
    const qint64 answeredAfter = clock.elapsed();
    EXPECT_EQ(driver.seen().at(0).title, kUpdateTitle);
    EXPECT_EQ(driver.seen().at(0).text, kUpToDate);
    EXPECT_FALSE(progressAtBox);
    // The dialog was made although it stayed hidden.
    EXPECT_EQ(progress.count(), 1);
    ASSERT_EQ(server.requests.size(), 1);
    // The progress dialog's own delayed display never brings it up afterwards.
    QTest::qWait(4500);
    EXPECT_FALSE(progress.anyVisible());
    // On a slow machine the answer may take long enough for the progress dialog to take its first
    // step and show, which is correct. Its staying hidden is therefore demanded only when the
    // answer came within 150 ms.
    if (answeredAfter < 150) {
        EXPECT_FALSE(progress.everVisible);
    }
    EXPECT_EQ(driver.seen().size(), 1);
}

TEST_F(AboutDlgTest, SlowAnswerShowsTheProgressUntilTheAnswer)
{
    HttpsServer server(localhostCertificate());
    // The second of delay outlasts the first step of the progress dialog, which is when it shows
    // itself.
    server.reply = json("{\"IsAvailable\":true,\"DownloadPath\":\"https://dl.example/z.exe\"}", 1000);
    useServer(server);
    uitest::ModalDriver driver(QStringLiteral("aboutdlg-update"));
    driver.ignore(QStringLiteral("AutoProgressDlg"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    ProgressWatch progress(&dlg);
    bool progressAtBox = true;
    QString progressText;
    // Yes accepts the download; the address from the reply then has to arrive at the URL recorder,
    // which is checked at the end.
    driver.then([&](QWidget *box) {
        progressAtBox = progress.anyVisible();
        press(box, QStringLiteral("&Yes"));
    });
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    press(&dlg, QStringLiteral("Update"));
    ASSERT_TRUE(uitest::waitFor([&] { return progress.anyVisible(); }, 3000));
    // There has been one press, so the box has just one progress dialog and this is the visible
    // one.
    AutoProgressDlg *shown = dlg.findChild<AutoProgressDlg *>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->labelText(), QStringLiteral("Suche nach Updates..."));
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    uitest::saveScreenshot(shown, QStringLiteral("aboutdlg-update"), QStringLiteral("progress"));
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 1; }, 10000));
    EXPECT_TRUE(progress.everVisible);
    EXPECT_FALSE(progressAtBox);
    // Being hidden is not enough: its timer must have stopped too, or a later step could bring it
    // up again.
    EXPECT_FALSE(shown->isRunning());
    EXPECT_EQ(driver.seen().at(0).title, kUpdateTitle);
    EXPECT_TRUE(driver.seen().at(0).text.startsWith(QStringLiteral("Ein Update ist verfügbar.")));
    ASSERT_EQ(browser.urls.size(), 1);
    EXPECT_EQ(browser.urls.at(0), QUrl(QStringLiteral("https://dl.example/z.exe")));
}

TEST_F(AboutDlgTest, ErrorShowsTheCriticalBox)
{
    HttpsServer server(localhostCertificate());
    // The request succeeds on the network level and fails by its HTTP status alone.
    server.reply.status = 500;
    server.reply.body = "broken";
    useServer(server);
    uitest::ModalDriver driver(QStringLiteral("aboutdlg-update"));
    driver.ignore(QStringLiteral("AutoProgressDlg"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    ProgressWatch progress(&dlg);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    press(&dlg, QStringLiteral("Update"));
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 1; }, 10000));
    const uitest::ModalDriver::Seen &box = driver.seen().at(0);
    EXPECT_EQ(box.title, kUpdateTitle);
    EXPECT_TRUE(box.text.startsWith(kErrorIntro)) << box.text.toStdString();
    // Some reason has to follow the fixed opening.
    EXPECT_GT(box.text.size(), kErrorIntro.size());
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("Ok")});
    EXPECT_FALSE(progress.anyVisible());
}

TEST_F(AboutDlgTest, EachOutcomeReachesItsSlotOncePerPress)
{
    HttpsServer server(localhostCertificate());
    // The server keeps running for all three presses; the loop exchanges its reply before each
    // one.
    useServer(server);
    uitest::ModalDriver driver;
    driver.ignore(QStringLiteral("AutoProgressDlg"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Up to date, then an error, then an error again: one box each, although
    // the error connection of the first press is still in place.
    const HttpsServer::Reply replies[] = {json("{\"IsAvailable\":false}"),
                                          [] {
                                              HttpsServer::Reply r;
                                              r.status = 404;
                                              return r;
                                          }(),
                                          json("not json")};
    const QString texts[] = {kUpToDate, kErrorIntro, kErrorIntro};
    for (int i = 0; i < 3; ++i) {
        server.reply = replies[i];
        press(&dlg, QStringLiteral("Update"));
        // The list of boxes grows by one per press: for i = 1 it must reach 2, the box of the
        // first press included.
        ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == i + 1; }, 10000));
        // Gives a surplus box time to appear. If connections piled up with each press, the third
        // press would show two boxes or more and the exact count below would fail.
        QTest::qWait(100);
        EXPECT_EQ(driver.seen().size(), i + 1);
        EXPECT_TRUE(driver.seen().at(i).text.startsWith(texts[i])) << i;
    }
    EXPECT_EQ(server.requests.size(), 3);
    // Each press makes a progress dialog of its own, and the finished ones stay until the about
    // box is destroyed.
    EXPECT_EQ(dlg.findChildren<AutoProgressDlg *>().size(), 3);
}

TEST_F(AboutDlgTest, CancelStopsTheCheckSilently)
{
    HttpsServer server(localhostCertificate());
    // The server takes the request and does not answer, so the check is still under way when
    // Cancel is pressed.
    server.reply.hang = true;
    useServer(server);
    uitest::ModalDriver driver;
    driver.ignore(QStringLiteral("AutoProgressDlg"));
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    ProgressWatch progress(&dlg);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    press(&dlg, QStringLiteral("Update"));
    ASSERT_TRUE(uitest::waitFor([&] { return progress.anyVisible(); }, 3000));
    // Waits for the request as well as for the dialog, so that the abort hits a request that has
    // really reached the server.
    ASSERT_TRUE(uitest::waitFor([&] { return server.requests.size() == 1; }, 5000));
    AutoProgressDlg *shown = dlg.findChild<AutoProgressDlg *>();
    press(shown, QStringLiteral("Cancel"));
    // The fixture counts the checker's abort signal; it is the sign that the check itself was
    // stopped and not just its dialog hidden.
    ASSERT_TRUE(uitest::waitFor([&] { return aborted > 0; }, 5000));
    // Time for a box to appear that should not: cancelling must not be reported as an error.
    QTest::qWait(200);
    EXPECT_FALSE(progress.anyVisible());
    EXPECT_FALSE(shown->isRunning());
    EXPECT_TRUE(driver.seen().isEmpty());

    // A later press asks afresh.
    server.reply = json("{\"IsAvailable\":false}");
    // The abort must leave nothing behind that blocks another check, hence a second request and
    // the normal box.
    press(&dlg, QStringLiteral("Update"));
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 1; }, 10000));
    EXPECT_EQ(driver.seen().at(0).text, kUpToDate);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(AboutDlgTest, RemoteSupport)
{
    // Where such a program is found, the first press would start it and no box would appear, so
    // the test cannot run there.
    if (QFileInfo::exists(QString::fromLatin1(AppPath::kFixedRemoteSupportProgram)) ||
        !AppPath().remoteSupportProgram().isEmpty())
        GTEST_SKIP() << "a remote-support program is installed on this machine";
    uitest::ModalDriver driver;
    AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "1", QStringLiteral("1"), &checker);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // None found: the box.
    press(&dlg, QStringLiteral("Fernwartung"));
    // The box is modal and the driver has closed it by the time the click returns.
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto Fernwartung"));

    // The program the installation registered: a script that leaves a marker.
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QString program = dir.filePath(QStringLiteral("teamviewer"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho started > \"" + QFile::encodeName(marker) + "\"\n");
    // Closed before it is started: the script has to be written out in full, and Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The command is stored as an installer would register it, with the path in quotes and an
    // argument after it. It works only if the two are taken apart: the quotes and --quick are not
    // part of the file name.
    QSettings().setValue(QLatin1String(AppPath::kRemoteSupportCommandKey),
                         QStringLiteral("\"%1\" --quick").arg(program));
    press(&dlg, QStringLiteral("Fernwartung"));
    // Asks for the size and not for mere existence, because the shell creates the file before echo
    // writes to it. A new QFileInfo on each try avoids a cached size.
    EXPECT_TRUE(uitest::waitFor([&] { return QFileInfo(marker).size() > 0; }, 5000));
    // Still the one box from the first press: a program that starts brings up no message.
    EXPECT_EQ(driver.seen().size(), 1);
}

TEST_F(AboutDlgTest, InTheFourLanguages)
{
    // An installation directory for the Settings objects made in the loop.
    uitest::InstallDir install(uitest::kThreeTargets);
    const struct {
        QLocale::Language language;
        const char *name, *tab;
    } cases[] = {{QLocale::German, "de", "Info über Zalto II"},
                 {QLocale::French, "fr", nullptr},
                 {QLocale::Italian, "it", nullptr},
                 {QLocale::English, "en", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored as the number of the QLocale language, and written before the Settings object is
        // made, which in turn comes before the dialog whose texts are checked.
        QSettings().setValue(QStringLiteral("Config/DialogLang"), int(c.language));
        Settings settings(nullptr, install.root());
        AboutDlg dlg(nullptr, QStringLiteral("4.4.3"), "ZX-0042", QStringLiteral("1.0.0"), &checker);
        const QString tab = dlg.tabWidget()->tabText(0);
        if (c.tab) {
            EXPECT_EQ(tab, QString::fromUtf8(c.tab));
        } else {
            EXPECT_NE(tab, QStringLiteral("Info über Zalto"));
        }
        const QString version = labelNamed(&dlg, "versionLine");
        // Version and serial number are data and have to survive the translation of the words
        // around them.
        EXPECT_TRUE(version.contains(QStringLiteral("4.4.3")));
        EXPECT_TRUE(version.contains(QStringLiteral("ZX-0042")));
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        uitest::saveScreenshot(&dlg, QStringLiteral("aboutdlg"), QLatin1String(c.name));
    }
}

// The progress dialog on its own.
class AutoProgressDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The progress dialog is modal to its window, so it gets a parent that is really on
        // screen.
        parent.resize(400, 300);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    QWidget parent;
};

TEST_F(AutoProgressDlgTest, AdvancesByItselfAndShowsAtTheFirstStep)
{
    AutoProgressDlg dlg(&parent);
    EXPECT_EQ(dlg.minimum(), 0);
    EXPECT_EQ(dlg.maximum(), 100);
    // The bar begins at 1 while the dialog is still hidden. It becomes visible with the first step
    // of its timer, so the value is at least 2 by then.
    EXPECT_EQ(dlg.value(), 1);
    EXPECT_TRUE(dlg.autoReset());
    EXPECT_FALSE(dlg.autoClose());
    EXPECT_EQ(dlg.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dlg.isRunning());
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.isVisible(); }, 2000));
    EXPECT_GE(dlg.value(), 2);
    const int before = dlg.value();
    // Between two and six steps are accepted in 700 ms, which means a step of roughly 117 to 350
    // ms. The wide range allows for a busy machine.
    QTest::qWait(700);
    EXPECT_GE(dlg.value(), before + 2);
    EXPECT_LE(dlg.value(), before + 6);
}

TEST_F(AutoProgressDlgTest, StartsAgainAfterTheEnd)
{
    AutoProgressDlg dlg(&parent);
    // Two steps short of the maximum, so the end is reached without waiting for the whole run.
    dlg.setValue(98);
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.value() < 50; }, 2000));
    const int restarted = dlg.value();
    // Polling catches the value just after the restart: QProgressDialog's reset puts the bar below
    // its minimum, at -1, and the run goes on from there.
    EXPECT_LE(restarted, 1);
    // Two further steps show that the timer outlived the reset.
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.value() >= restarted + 2; }, 2000));
    EXPECT_TRUE(dlg.isRunning());
}

TEST_F(AutoProgressDlgTest, StopEndsItForGood)
{
    AutoProgressDlg dlg(&parent);
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.isVisible(); }, 2000));
    // Stopping sets the bar to its maximum. Automatic reset has to be off by then, or reaching 100
    // would reset the value; automatic close is on so that the dialog hides.
    dlg.onStop();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.isRunning());
    EXPECT_EQ(dlg.value(), 100);
    EXPECT_FALSE(dlg.autoReset());
    EXPECT_TRUE(dlg.autoClose());
    // Longer than a step: a timer still running would change the value or show the dialog in this
    // time.
    QTest::qWait(500);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.value(), 100);
}

TEST_F(AutoProgressDlgTest, StopRightAfterARestartKeepsItHidden)
{
    AutoProgressDlg dlg(&parent);
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.isVisible(); }, 2000));
    // Past 100 the bar starts again, and with it the delayed display.
    dlg.setValue(99);
    // Right after the reset the value is -1, so asking for at least 0 waits until the new run has
    // really begun and the delayed display is armed again.
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.value() >= 0 && dlg.value() < 50; }, 2000));
    dlg.onStop();
    // Outlasts the four seconds after which QProgressDialog shows itself by default.
    QTest::qWait(4500);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.isRunning());
}

TEST_F(AutoProgressDlgTest, StopBeforeItShowedKeepsItHidden)
{
    AutoProgressDlg dlg(&parent);
    // Stops before the first step, while nothing has been shown: the delayed display armed by the
    // constructor has to be called off too.
    dlg.onStop();
    // Past the progress dialog's own four seconds of delayed display.
    QTest::qWait(4500);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.isRunning());
}

TEST_F(AutoProgressDlgTest, CancelStopsIt)
{
    AutoProgressDlg dlg(&parent);
    // The spy shows that the click went through QProgressDialog's own cancel signal and that the
    // dialog was not hidden in some other way.
    QSignalSpy canceled(&dlg, &QProgressDialog::canceled);
    ASSERT_TRUE(uitest::waitFor([&] { return dlg.isVisible(); }, 2000));
    QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_GE(canceled.count(), 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.isRunning());
    // Hiding alone stops the timer as well.
    AutoProgressDlg other(&parent);
    // This one has not been shown yet, and hiding it must still end its run, or its next step
    // would bring it up.
    other.hide();
    EXPECT_FALSE(other.isRunning());
}
