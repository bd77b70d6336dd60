// What would be typed, as one line a person can read: characters as they
// are, keys in brackets ([Tab], [Shift+Tab], [Enter]), pauses and clipboard
// hand-overs marked ([pause 10 ms], [clipboard text/csv: ...]). Fed with the
// key events of a run in their order.
#pragma once

#include <QString>
#include <QStringList>

class TypedLine {
public:
    // A key event (KeyEventKind, load) as the engine emits it.
    void keyEvent(int kind, int load);
    // Text handed to the clipboard in format.
    void clipboard(const QString &format, const QString &text);

    const QString &text() const { return text_; }

private:
    // "[Shift+Tab]" for a key or character with the modifiers held.
    QString combined(const QString &key) const;

    QString text_;
    QStringList held_;  // modifiers held, in the order they went down
    bool used_ = false; // the held modifiers went with a key or character
};

// Clipboard text with tab, line feed and backslash escaped.
QString escapedText(QString text);
