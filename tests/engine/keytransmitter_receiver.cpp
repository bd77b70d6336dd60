// A window with a text field that logs the key events it receives, one line
// each on standard output, for the end-to-end tests of the key transmitter:
//
//   ready                                   the field has the keyboard focus
//   press|release key=HEX mods=HEX text=T time=MS at=MS auto=0|1
//   text=T                                  the field's text, after Escape went up
//
// T is percent-encoded UTF-8; time is the X server's time of the event, at
// the time the window got it (milliseconds since the program started). The
// program ends after the release of Escape, or after 30 seconds without it.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class KeyLogger : public QObject {
public:
    explicit KeyLogger(QPlainTextEdit *field) : field_(field) { clock_.start(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != field_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool press = event->type() == QEvent::KeyPress;
        say(QByteArray(press ? "press" : "release") + " key=" + QByteArray::number(key->key(), 16) + " mods=" +
            QByteArray::number(uint(key->modifiers()), 16) + " text=" + QUrl::toPercentEncoding(key->text()) +
            " time=" + QByteArray::number(qulonglong(key->timestamp())) +
            " at=" + QByteArray::number(clock_.elapsed()) + " auto=" + (key->isAutoRepeat() ? "1" : "0"));
        if (!press && key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
            say("text=" + QUrl::toPercentEncoding(field_->toPlainText()));
            QCoreApplication::quit();
        }
        return false;
    }

private:
    QPlainTextEdit *field_;
    QElapsedTimer clock_;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QPlainTextEdit field;
    field.setWindowTitle(QStringLiteral("key receiver"));
    field.setGeometry(20, 20, 600, 300);
    KeyLogger logger(&field);
    field.installEventFilter(&logger);
    field.show();
    field.activateWindow();
    field.setFocus();

    // Report readiness once the window has the X input focus.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (field.isActiveWindow() && field.hasFocus()) {
            poll.stop();
            say("ready");
        } else {
            field.activateWindow();
        }
    });
    poll.start(20);
    QTimer::singleShot(30000, &app, [] {
        say("timeout");
        QCoreApplication::exit(3);
    });
    return app.exec();
}
