/*
 * Gives process tests a throwaway user home, the tray program running in it, helper tools and an
 * X11 connection that plays the user. A Home is set up first: its settings go to disk, and its
 * environment is handed to a Zalto, which starts the program and gathers its output as log lines.
 * simctl() reaches the simulated pen through the same control path that the environment names. X11
 * finds the program's windows and sends them fake input. Failures come back as empty, false or -1
 * values; only ExpectLine records a test failure itself.
 */
#include "zaltoprocess.h"

#include "penstream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <sys/stat.h>

namespace zaltotest {

Home::Home()
{
    // Leaves ok_ false and penControl_ empty, so check ok() before using the home.
    if (!dir_.isValid())
        return;
    bool made = true;
    for (const char *name : {"home", "config", "data", "runtime", "pen"}) {
        made = made && QDir().mkpath(dir_.filePath(QString::fromLatin1(name)));
    }
    // mkpath applies the umask, so the mode is set separately. The XDG rules want a runtime folder
    // that only its owner can enter.
    for (const char *name : {"runtime", "pen"})
        made = made && ::chmod(QFile::encodeName(dir_.filePath(QString::fromLatin1(name))).constData(), 0700) == 0;
    penControl_ = dir_.filePath(QStringLiteral("pen/control"));
    ok_ = made;
}

QString Home::settingsFile() const
{
    // Must stay in step with XDG_CONFIG_HOME in environment(): the path is that config folder plus
    // the organisation and application names, as QSettings lays it out on Unix.
    return dir_.filePath(QStringLiteral("config/Trevalon AG/Zalto II.conf"));
}

void Home::setSettings(const QMap<QString, QVariant> &values) const
{
    // The values reach the disk when store is destroyed at the end of this method, so a program
    // started afterwards finds them.
    QSettings store(settingsFile(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        store.setValue(it.key(), it.value());
}

QVariant Home::setting(const QString &key) const
{
    // A new QSettings for each call reads what the file holds now, including what the program has
    // written. A missing key gives an invalid QVariant.
    return QSettings(settingsFile(), QSettings::IniFormat).value(key);
}

QProcessEnvironment Home::environment(const QByteArray &display) const
{
    // Starts from the test's own environment so that PATH and the like survive; the entries below
    // replace whatever would lead to the real user's files or display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), dir_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("KORVI_SIM_CONTROL"), penControl_);
    // One pen-library guard for the programs of this test, and for no others.
    env.insert(QStringLiteral("KORVI_GUARD_SCOPE"),
               QStringLiteral("zalto-process-tests-%1").arg(QCoreApplication::applicationPid()));
    // Turns on the info lines of these two categories; waits for such lines depend on it.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zalto.agent.info=true;zalto.messagebox.info=true"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_CH.UTF-8"));
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=" ZALTO_LSAN_SUPPRESSIONS ":fast_unwind_on_malloc=0"));
    // Without this, Qt's xcb platform could join the session manager of the desktop the tests are
    // run from.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    return env;
}

QMap<QString, QVariant> readyUser(const QString &target)
{
    // The target is stored as Latin-1 bytes, not as a string, in entry 0, and the current index is
    // 0 to match. Change both together.
    return {{QStringLiteral("Settings/TestCenterDone"), true},
            {QStringLiteral("Settings/ButtonDone"), true},
            {QStringLiteral("Config/CheckForUpdates"), false},
            {QStringLiteral("Config/TargetApplication/0"), target.toLatin1()},
            {QStringLiteral("Config/CurrentTargetApplication"), 0}};
}

Zalto::Zalto(const QProcessEnvironment &environment, const QString &program)
{
    process_.setProcessEnvironment(environment);
    // Qt logs to stderr by default; merging puts it in the one stream that read() takes.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program.isEmpty() ? QStringLiteral(ZALTO_BIN) : program, QStringList());
    // If the start fails, the state is NotRunning, so waitFor() gives up on its first pass instead
    // of using its whole time-out.
    process_.waitForStarted(10000);
}

Zalto::~Zalto()
{
    // The program first gets 10 s to end on SIGTERM and is killed only after that, so a hanging
    // one holds the test up for about 15 s at most.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

void Zalto::read()
{
    // Lines are cut as bytes and decoded only when whole, so a UTF-8 character split between two
    // reads stays intact. Text without a final newline waits in partial_ and is not yet seen by
    // waitFor(), saw() or log().
    partial_ += process_.readAll();
    int end;
    while ((end = partial_.indexOf('\n')) >= 0) {
        lines_.append(QString::fromUtf8(partial_.left(end)));
        partial_.remove(0, end + 1);
    }
}

QString Zalto::waitFor(const QString &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        read();
        for (; next_ < lines_.size(); ++next_) {
            if (lines_[next_].contains(text))
                return lines_[next_++];
        }
        // Checked after the lines are searched, so the last output of a program that has just
        // ended is still examined.
        if (clock.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning)
            return QString();
        process_.waitForReadyRead(50);
    }
}

bool Zalto::saw(const QString &text)
{
    read();
    for (const QString &line : lines_) {
        if (line.contains(text))
            return true;
    }
    return false;
}

bool Zalto::waitForExit(int timeoutMs)
{
    // The state is tested first because waitForFinished() returns false for a process that has
    // already ended. A crash gives false, just as a time-out does.
    const bool ended = process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    read();
    return ended && process_.exitStatus() == QProcess::NormalExit;
}

QString Zalto::log()
{
    read();
    return lines_.join(QLatin1Char('\n'));
}

const QString kCodeLine = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
// Same text as the default target of readyUser(); keep the two equal.
const QString kTabTarget = QStringLiteral("Felder mit Tabulator");

void ExpectLine(Zalto &zalto, const QString &text, int timeoutMs)
{
    // The wait runs first, so the log printed on failure includes everything that came meanwhile.
    // EXPECT lets the test go on afterwards.
    EXPECT_FALSE(zalto.waitFor(text, timeoutMs).isEmpty()) << "no line with \"" << text.toStdString() << "\" in:\n"
                                                           << zalto.log().toStdString();
}

ToolRun simctl(const Home &home, const QStringList &arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVI_SIM_CONTROL"), home.penControl());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SIMCTL_BIN), arguments);
    // Also false when the tool could not be started, so -1 covers both cases.
    if (!p.waitForFinished(20000))
        return {-1, QStringLiteral("korvi-simctl did not end")};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

QString makeScan(const Home &home, const QString &text, int seed)
{
    // The seed alone names the file: seed 3 gives scan-3.dat. Scans kept side by side in one home
    // need different seeds.
    const QString file = home.path(QStringLiteral("scan-%1.dat").arg(seed));
    QProcess p;
    p.start(QStringLiteral(PENSIM_BIN),
            {"--scenario", "easy", "--style", "usb650", "--seed", QString::number(seed), "--text", text, "-o", file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return file;
}

QString withoutScanStop(const Home &home, const QString &scan)
{
    QFile in(scan);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = in.readAll();
    const std::vector<uint8_t> dat(bytes.begin(), bytes.end());
    const penstream::Walk walk = penstream::walk(dat);
    QByteArray cut;
    for (const penstream::Message &m : walk.messages) {
        // Dropping the 0x2002 messages removes the scan stop; all others are copied unchanged and
        // in order.
        if (m.id != 0x2002)
            cut.append(reinterpret_cast<const char *>(m.at), int(m.length));
    }
    const QString file = home.path(QFileInfo(scan).completeBaseName() + QStringLiteral("-cut.dat"));
    QFile out(file);
    // A failed walk is caught before the file is opened, so no cut file is made from it.
    // scan-3.dat becomes scan-3-cut.dat.
    if (!walk.ok || !out.open(QIODevice::WriteOnly) || out.write(cut) != cut.size())
        return QString();
    return file;
}

QString expectedTyping(const QString &target, const QString &line)
{
    QProcess p;
    p.start(QStringLiteral(ZALTO_REPLAY_BIN), {"--target", target, "--line", line});
    if (!p.waitForFinished(30000))
        return QString();
    QString typed;
    for (const QByteArray &event : p.readAllStandardOutput().split('\n')) {
        // The number after the prefix is a character code: "char 65" adds A. Lines that match no
        // branch, such as key releases, add nothing, so each press counts once.
        if (event.startsWith("char "))
            typed += QChar(event.mid(5).toInt());
        else if (event == "down Tab")
            typed += QLatin1Char('\t');
        else if (event == "down Return" || event == "down Enter")
            typed += QLatin1Char('\n');
    }
    return typed;
}

namespace {

// The windows walked belong to other programs and can go at any moment; a
// request about one that has gone fails (the callers look at the results)
// instead of ending the test through the default handler.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

X11::X11(const QByteArray &display) : display_(XOpenDisplay(display.constData()))
{
    // The handler applies to the whole process, not just this connection, and stays set after this
    // object is gone. display_ is null if the display could not be opened; check ok() before
    // calling the other methods.
    XSetErrorHandler(ignoreXError);
}

X11::~X11()
{
    if (display_)
        XCloseDisplay(display_);
}

void X11::collect(Window window, std::vector<Window> &out)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // Fails when the window has gone; its subtree is then left out and the walk goes on.
    if (!XQueryTree(display_, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        // Parents come before their children: a root holding A (with child a) and B gives A, a, B.
        // The starting window itself is not listed.
        out.push_back(children[i]);
        collect(children[i], out);
    }
    if (children)
        XFree(children);
}

std::vector<Window> X11::windowsNamed(const QString &title)
{
    std::vector<Window> all, found;
    collect(DefaultRootWindow(display_), all);
    for (Window w : all) {
        XWindowAttributes attributes;
        // IsViewable means that the window and all its ancestors are mapped. XSetInputFocus in
        // focus() needs that too.
        if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable)
            continue;
        XTextProperty name;
        if (!XGetWMName(display_, w, &name) || !name.value)
            continue;
        // Qt writes the title as UTF-8 into _NET_WM_NAME and as Latin-1 (or
        // compound text) into WM_NAME; the titles here are ASCII.
        const QString text = QString::fromLatin1(reinterpret_cast<const char *>(name.value), int(name.nitems));
        XFree(name.value);
        // The whole title must match, unlike the log searches, which accept part of a line.
        if (text == title)
            found.push_back(w);
    }
    return found;
}

std::vector<Window> X11::windowsOf(const QByteArray &instance)
{
    std::vector<Window> all, found;
    collect(DefaultRootWindow(display_), all);
    for (Window w : all) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, w, &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint{};
        if (!XGetClassHint(display_, w, &hint))
            continue;
        // Compared before the strings are released; Xlib allocates both names, and they are freed
        // whether or not they match.
        if (hint.res_name && instance == hint.res_name)
            found.push_back(w);
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    return found;
}

bool X11::focus(const QString &title)
{
    // The window may still be on its way (a box is logged before it shows).
    std::vector<Window> windows = windowsNamed(title);
    QElapsedTimer clock;
    clock.start();
    while (windows.empty() && clock.elapsed() < 10000) {
        QThread::msleep(20);
        windows = windowsNamed(title);
    }
    if (windows.empty())
        return false;
    // True from this method means the window was found and the focus requested; focused() tells
    // which window holds it.
    XRaiseWindow(display_, windows.front());
    XSetInputFocus(display_, windows.front(), RevertToParent, CurrentTime);
    XSync(display_, False);
    // Let the program see the focus before keys arrive.
    QThread::msleep(300);
    return true;
}

void X11::key(KeySym key, const std::vector<KeySym> &modifiers)
{
    // Modifiers go down in the given order and come up in reverse, as on a real keyboard. A
    // keycode carries no shift state, so a capital letter needs Shift in the list. The events go
    // to whichever window has the focus, so call focus() first.
    for (KeySym m : modifiers)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, m), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *m), False, CurrentTime);
    XSync(display_, False);
}

QRect X11::geometry(Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent; translating the window's own 0,0 to
    // the root gives the screen position that click() needs.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

void X11::click(Window window, int x, int y)
{
    const QRect where = geometry(window);
    // For a window at 200,100, a click at 10,5 lands on 210,105 of the screen, and whatever window
    // is on top there receives it.
    XTestFakeMotionEvent(display_, 0, where.x() + x, where.y() + y, CurrentTime);
    // Sends the motion out before the pause; left in Xlib's buffer, it would reach the server only
    // together with the press.
    XSync(display_, False);
    QThread::msleep(100);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
    QThread::msleep(50);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

Window X11::trayOwner()
{
    const Atom selection = XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False);
    // The atom is created if it does not exist yet, so without a tray the answer is simply no
    // owner, 0.
    return XGetSelectionOwner(display_, selection);
}

void X11::close(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Only asks: the program handles the message itself and may hide the window or show a question
    // instead of closing it.
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void X11::move(Window window, int x, int y)
{
    // The position is relative to the parent, so it agrees with geometry() only for direct
    // children of the root.
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
}

Window X11::focused()
{
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    // May be 0 or 1, X's values for no focus and for focus following the pointer, instead of a
    // real window.
    return window;
}

} // namespace zaltotest
