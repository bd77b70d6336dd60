// The tray program as a process: a private home with its own settings,
// runtime folder and pen-control socket; the program's log lines; the
// simulated pen driven through korvi-simctl; windows of the private display
// found, focused, typed into and clicked.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <vector>

struct _XDisplay;

namespace zaltotest {

// X11's own types, without its headers (whose macros clash with Qt's).
using Window = unsigned long;
using KeySym = unsigned long;

// Folders of one user: home, settings, data, a runtime folder and a private
// folder with the pen-control socket (both mode 0700).
class Home {
public:
    Home();
    bool ok() const { return ok_; }
    // Writes these keys into the program's settings store.
    void setSettings(const QMap<QString, QVariant> &values) const;
    QVariant setting(const QString &key) const;
    QString settingsFile() const;
    QString penControl() const { return penControl_; }
    QString path(const QString &name) const { return dir_.filePath(name); }
    // The environment of a program of this user on the display.
    QProcessEnvironment environment(const QByteArray &display) const;

private:
    QTemporaryDir dir_;
    QString penControl_;
    bool ok_ = false;
};

// Settings of a user who has done the first steps, chosen a payment
// software and switched the update check off.
QMap<QString, QVariant> readyUser(const QString &target = QStringLiteral("Felder mit Tabulator"));

class Zalto {
public:
    Zalto(const QProcessEnvironment &environment, const QString &program = QString());
    ~Zalto();
    Zalto(const Zalto &) = delete;
    Zalto &operator=(const Zalto &) = delete;

    // Waits for a log line that contains text, after the line the last wait
    // found; the line, or an empty text on time-out.
    QString waitFor(const QString &text, int timeoutMs = 30000);
    // Whether a line containing text has come (without waiting).
    bool saw(const QString &text);
    bool waitForExit(int timeoutMs);
    int exitCode() const { return process_.exitCode(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    QString log();

private:
    void read();

    QProcess process_;
    QStringList lines_;
    QByteArray partial_;
    int next_ = 0;
};

// Waits for a log line of the program that contains text; a test failure
// with the program's whole log when it does not come.
void ExpectLine(Zalto &zalto, const QString &text, int timeoutMs = 30000);

// The code line the process tests scan, and the payment software they type it into.
extern const QString kCodeLine;
extern const QString kTabTarget;

struct ToolRun {
    int exitCode = -1;
    QString error;
};
// korvi-simctl with these arguments, for the program of this home.
ToolRun simctl(const Home &home, const QStringList &arguments);
// A USB-style pensim scan of the text, written into the home.
QString makeScan(const Home &home, const QString &text, int seed = 3);
// A copy of the scan in the home without its scan stop: a scan that a pen
// pulled out after its last frame leaves behind.
QString withoutScanStop(const Home &home, const QString &scan);
// What the keystroke program of the target types for the line, as the text
// a plain text field shows (characters, Tab, Return), from zalto-replay.
QString expectedTyping(const QString &target, const QString &line);

// The private display's windows.
class X11 {
public:
    explicit X11(const QByteArray &display);
    ~X11();
    X11(const X11 &) = delete;
    X11 &operator=(const X11 &) = delete;
    bool ok() const { return display_ != nullptr; }

    // Mapped windows whose name is title.
    std::vector<Window> windowsNamed(const QString &title);
    // Mapped windows of the program with this instance name (WM_CLASS).
    std::vector<Window> windowsOf(const QByteArray &instance);
    // Gives the keyboard focus to the first mapped window named title (waiting
    // up to 10 s for it to appear).
    bool focus(const QString &title);
    // Presses and releases the key (an X key symbol) with the modifiers held.
    void key(KeySym key, const std::vector<KeySym> &modifiers = {});
    // Clicks button 1 at a point relative to the window.
    void click(Window window, int x, int y);
    QRect geometry(Window window);
    // The owner of the system-tray selection of screen 0 (0: no tray).
    Window trayOwner();
    // Asks the window to close, as a window manager's close button does.
    void close(Window window);
    // Moves the window (there is no window manager to ask).
    void move(Window window, int x, int y);
    // The window that has the keyboard focus.
    Window focused();

private:
    void collect(Window window, std::vector<Window> &out);

    _XDisplay *display_ = nullptr;
};

} // namespace zaltotest
