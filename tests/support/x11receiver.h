// Tests on a private X server: an Xvfb of their own, and a Qt window in
// another process (keytransmitter_receiver) that logs the keys it receives.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

namespace x11test {

// An Xvfb of our own: the tests change its keyboard map and type into its
// focused window, which must not disturb what else runs on a shared display.
class PrivateDisplay {
public:
    // Blocks until the server has reported its display number, up to 5 s for the start and 10 s
    // for the number. There is no exception or exit on failure: name_ just stays empty, so callers
    // test ok() before they use name(). A dpi of 0 leaves the resolution to the server.
    explicit PrivateDisplay(const QString &screen = QStringLiteral("1024x768x24"), int dpi = 0)
    {
        // With -displayfd 1 the server picks a free display number itself and writes it to its
        // standard output, so test programs running side by side cannot clash over one. With
        // -noreset the server keeps its state when its last client leaves; without it the keyboard
        // map set by setxkbmap could be lost as soon as that tool disconnects.
        QStringList arguments{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        if (dpi > 0)
            arguments << QStringLiteral("-dpi") << QString::number(dpi);
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments(arguments);
        // Standard output has to carry nothing but the display number, so messages on standard
        // error are kept apart and dropped.
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start();
        if (!server_.waitForStarted(5000))
            return;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // The number counts as complete only at its newline: a read that ends after the 1 of "12"
        // must not pass for display 1. A server that exits early ends the wait at once.
        while (!out.contains('\n') && clock.elapsed() < 10000 && server_.state() == QProcess::Running) {
            server_.waitForReadyRead(100);
            out += server_.readAllStandardOutput();
        }
        // An output of "12\n" becomes the display name ":12".
        if (out.contains('\n'))
            name_ = ':' + out.trimmed();
    }
    // Asks first, so that the server can remove its lock file and socket, and kills it only when
    // it has not ended after 5 s.
    ~PrivateDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool ok() const { return !name_.isEmpty(); }
    const QByteArray &name() const { return name_; }

    // Blocks until setxkbmap has ended. A tool that is not installed or crashes gives a negative
    // result and so counts as false, like a nonzero exit code.
    bool setLayout(const char *layout) const
    {
        return QProcess::execute(QStringLiteral("setxkbmap"), {"-display", QString::fromLatin1(name_), layout}) == 0;
    }

private:
    QProcess server_;
    QByteArray name_;
};

// One press or release line of the receiver's log, as finish() parses it. A field that the line
// lacks keeps its default here.
struct KeyLine {
    bool press = false;
    int key = 0;
    unsigned mods = 0;
    QString text;
    qulonglong time = 0; // the X server's time of the event
    long long at = 0;    // when the window got it
};

// The receiving window, in its own process.
class Receiver {
public:
    explicit Receiver(const QByteArray &display, const QString &program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // In a build with AddressSanitizer, a leak report at exit would change the exit code, and
        // finish() demands 0.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(QProcess::nullDevice());
        // Returns before the window exists; call waitUntilReady() before any key is sent.
        process_.start(program, QStringList());
    }
    ~Receiver()
    {
        // A test that failed midway leaves the window running. It is killed and waited for, so
        // that it is gone before its QProcess is destroyed.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool waitUntilReady() { return waitFor("ready\n"); }

    // Waits until the log holds text.
    bool waitFor(const QByteArray &text)
    {
        QElapsedTimer clock;
        clock.start();
        // output_ keeps growing and is searched from its start, so a text logged before this call
        // is found without waiting. The limit is 20 s, or the end of the process.
        while (!output_.contains(text) && clock.elapsed() < 20000 && process_.state() != QProcess::NotRunning) {
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput();
        }
        return output_.contains(text);
    }

    // Waits until the texts of the key presses so far make up text (or more).
    bool waitForTyped(const QString &text, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // The typed text is rebuilt from the whole log on each pass, so a line that had
            // arrived only in part is read again once the rest is there.
            output_ += process_.readAllStandardOutput();
            QString typed;
            for (const QByteArray &line : output_.split('\n')) {
                if (!line.startsWith("press "))
                    continue;
                // The value starts six characters on, after " text=", and ends at the next blank:
                // " text=%41 time=5" gives "%41", which decodes to "A".
                const int at = line.indexOf(" text=");
                if (at >= 0)
                    typed += QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(at + 6).split(' ').front()));
            }
            // Decides as soon as enough characters are there: for "abc", a typed "abcd" is true
            // and "abx" is false at once, without waiting for the timeout.
            if (typed.size() >= text.size())
                return typed.startsWith(text);
            if (clock.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
        }
    }

    // Waits for the window to end (after Escape) and reads its log.
    bool finish()
    {
        if (!process_.waitForFinished(20000))
            return false;
        // Collects what was still in the pipe when the process ended. The whole log is parsed
        // below and appended to keys, so call this once per receiver.
        output_ += process_.readAllStandardOutput();
        for (const QByteArray &line : output_.split('\n')) {
            // A line that begins with "text=" is no key event: it sets the public member text, and
            // the last such line wins.
            if (line.startsWith("text="))
                text = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
            if (!line.startsWith("press") && !line.startsWith("release"))
                continue;
            KeyLine k;
            k.press = line.startsWith("press");
            for (const QByteArray &field : line.split(' ')) {
                // The leading word "press" or "release" has no '=', so indexOf() gives -1 and
                // left(-1) the whole word, which matches none of the names below.
                const int eq = field.indexOf('=');
                const QByteArray name = field.left(eq), value = field.mid(eq + 1);
                // Keys and modifiers are logged in hexadecimal: "key=1000000" becomes 0x1000000,
                // which is Qt::Key_Escape. The two times are decimal.
                if (name == "key")
                    k.key = value.toInt(nullptr, 16);
                else if (name == "mods")
                    k.mods = value.toUInt(nullptr, 16);
                else if (name == "text")
                    k.text = QString::fromUtf8(QByteArray::fromPercentEncoding(value));
                else if (name == "time")
                    k.time = value.toULongLong();
                else if (name == "at")
                    k.at = value.toLongLong();
            }
            keys.push_back(k);
        }
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

    // Searches keys, which finish() fills; before that the result is empty. The order is that of
    // the log.
    std::vector<KeyLine> presses(int key) const
    {
        std::vector<KeyLine> found;
        for (const KeyLine &k : keys) {
            if (k.press && k.key == key)
                found.push_back(k);
        }
        return found;
    }

    // The raw log as far as the waiting methods have read it so far.
    const QByteArray &log() const { return output_; }

    std::vector<KeyLine> keys;
    QString text;

private:
    QProcess process_;
    QByteArray output_;
};

} // namespace x11test
