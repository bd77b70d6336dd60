/*
 * Runs the UI tests with a settings store of their own and gives them helpers for reading and
 * operating widgets. main points QSettings at a temporary folder, names the application, applies
 * its look and only then starts the tests. ModalDriver polls on a timer for a new modal box,
 * records what it shows and hands it to the next queued step, which is how a test gets past a call
 * that blocks in a dialog. UrlRecorder redirects URL schemes to itself for as long as it lives,
 * and InstallDir provides a program folder with or without a configuration file.
 */
#include "uitest.h"

#include "applook.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QTest>

namespace uitest {

namespace {
// Points to a local variable of main and is null outside the test run, so settingsFolder may be
// called only while the tests run.
QTemporaryDir *gSettingsDir = nullptr;
}

const QByteArray kThreeTargets = "[VERSION]\nAktCfgVersion=1.0.0\n"
                                 "[KREDITOR]\nKreditor1=Alpha Bank\nKreditor2=Beta Pay\n"
                                 "Kreditor3=Gamma Soft\nKreditor4=<nicht definiert>\n"
                                 "[Alpha Bank]\nLine1=REFERENZNR\n"
                                 "[Beta Pay]\nLine1=REFERENZNR\n"
                                 "[Gamma Soft]\nLine1=REFERENZNR\n";

QString settingsFolder()
{
    return gSettingsDir->path();
}

QString settingsFile()
{
    return QSettings().fileName();
}

void clearSettings()
{
    QSettings().clear();
}

int screenDpi()
{
    return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
}

QString saveScreenshot(const QImage &image, const QString &group, const QString &name)
{
    const QString folder = QStringLiteral(SCREENS_DIR "/") + group;
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

QString saveScreenshot(QWidget *widget, const QString &group, const QString &name)
{
    return saveScreenshot(widget->grab().toImage(), group, name);
}

QAbstractButton *button(QWidget *parent, const QString &text)
{
    for (QAbstractButton *b : parent->findChildren<QAbstractButton *>()) {
        // A button "&Beenden" is found by "&Beenden" as well as by "Beenden". remove edits in
        // place, hence the copy.
        if (b->text() == text || QString(b->text()).remove(QLatin1Char('&')) == text)
            return b;
    }
    return nullptr;
}

QStringList buttonTexts(QWidget *parent)
{
    QList<QAbstractButton *> buttons;
    for (QAbstractButton *b : parent->findChildren<QAbstractButton *>()) {
        if (b->isVisible())
            buttons.append(b);
    }
    // Global x gives buttons in different containers one common scale; findChildren follows the
    // object tree, not the layout.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    QStringList texts;
    for (QAbstractButton *b : buttons)
        texts.append(b->text());
    return texts;
}

QString labelText(QWidget *parent)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            return label->text();
    }
    return QString();
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

ModalDriver::ModalDriver(const QString &screenGroup) : group_(screenGroup)
{
    connect(&timer_, &QTimer::timeout, this, &ModalDriver::poll);
    timer_.start(10);
}

ModalDriver::~ModalDriver() = default;

void ModalDriver::then(std::function<void(QWidget *)> step)
{
    steps_.append(std::move(step));
}

void ModalDriver::thenClick(const QString &buttonText)
{
    then([buttonText](QWidget *box) {
        QAbstractButton *b = button(box, buttonText);
        if (!b) {
            ADD_FAILURE() << "no button " << buttonText.toStdString();
            // Rejecting the dialog lets the call that opened it return, so a missing button fails
            // the test instead of blocking it.
            if (auto *dialog = qobject_cast<QDialog *>(box))
                dialog->reject();
            return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
    });
}

void ModalDriver::poll()
{
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || w == current_ || ignored_.contains(QString::fromLatin1(w->metaObject()->className())))
        return;
    // Kept so that later ticks pass over the same box while it stays open; one box uses up one
    // step.
    current_ = w;
    Seen seen;
    seen.className = QString::fromLatin1(w->metaObject()->className());
    seen.objectName = w->objectName();
    seen.title = w->windowTitle();
    seen.text = labelText(w);
    seen.buttons = buttonTexts(w);
    if (!group_.isEmpty())
        seen.screenshot = saveScreenshot(w, group_, QStringLiteral("box%1").arg(seen_.size() + 1));
    seen_.append(seen);
    // A box with no step left is still recorded, then dismissed, so that it does not hold up the
    // test.
    if (steps_.isEmpty()) {
        if (auto *dialog = qobject_cast<QDialog *>(w))
            dialog->reject();
        else
            w->close();
        return;
    }
    const auto step = steps_.takeFirst();
    step(w);
}

UrlRecorder::UrlRecorder(const QStringList &schemes) : schemes_(schemes)
{
    for (const QString &scheme : schemes_)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder()
{
    for (const QString &scheme : schemes_)
        QDesktopServices::unsetUrlHandler(scheme);
}

InstallDir::InstallDir(const QByteArray &config)
{
    QDir(dir_.path()).mkpath(QStringLiteral("Config"));
    // Null means no file at all; an empty but non-null array still writes an empty file.
    if (!config.isNull())
        writeConfig(config);
}

void InstallDir::writeConfig(const QByteArray &contents)
{
    QFile f(dir_.path() + QStringLiteral("/Config/ZeltoConfig.cci"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
}

void InstallDir::removeConfig()
{
    QFile::remove(dir_.path() + QStringLiteral("/Config/ZeltoConfig.cci"));
}

} // namespace uitest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing returns before QApplication is created, so it needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // The program's own set-up: no high-DPI scaling, organisation and
    // application name select the settings store, which here lies in a
    // private folder of this process.
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QTemporaryDir settingsDir;
    uitest::gSettingsDir = &settingsDir;
    // setPath affects only settings objects created afterwards, so it comes before the application
    // and the tests.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path() + QStringLiteral("/user"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, settingsDir.path() + QStringLiteral("/system"));
    QCoreApplication::setOrganizationName(QStringLiteral("Trevalon AG"));
    QCoreApplication::setApplicationName(QStringLiteral("Zalto II"));
    QApplication app(argc, argv);
    ui::applyApplicationLook(app);
    const int result = RUN_ALL_TESTS();
    // Cleared before settingsDir goes out of scope and removes the folder.
    uitest::gSettingsDir = nullptr;
    return result;
}
