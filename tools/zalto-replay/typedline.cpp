/*
 * Builds a readable line by appending one piece per event, so events must arrive in the order they
 * happened. Modifier presses add no text at once: they collect in held_, and later keys or
 * characters are bracketed together with them. used_ records whether the held set has already
 * appeared in the text, which decides if a release still has to show it.
 */
#include "typedline.h"

#include "keyevent.h"

namespace {

bool isModifier(int key)
{
    switch (key) {
    case Key_Shift:
    case Key_Control:
    case Key_LeftControl:
    case Key_RightControl:
    case Key_Alt:
    case Key_AltGr:
    case Key_Command:
        return true;
    default:
        return false;
    }
}

QString keyName(int key)
{
    const char *name = logicalKeyName(key);
    return name ? QString::fromLatin1(name) : QStringLiteral("key %1").arg(key);
}

} // namespace

QString escapedText(QString text)
{
    // Backslashes go first; otherwise those added for tabs and line feeds would be doubled.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

QString TypedLine::combined(const QString &key) const
{
    QStringList parts = held_;
    parts << key;
    return QLatin1Char('[') + parts.join(QLatin1Char('+')) + QLatin1Char(']');
}

void TypedLine::keyEvent(int kind, int load)
{
    switch (kind) {
    case KeyDown:
        if (isModifier(load)) {
            // A repeated press must not list the modifier twice.
            if (!held_.contains(keyName(load)))
                held_ << keyName(load);
            used_ = false;
            return;
        }
        text_ += combined(keyName(load));
        used_ = true;
        return;
    case KeyUp:
        if (isModifier(load) && held_.contains(keyName(load))) {
            // A modifier pressed and released alone is shown as a key of its own.
            if (!used_)
                text_ += QLatin1Char('[') + held_.join(QLatin1Char('+')) + QLatin1Char(']');
            // Stops the remaining releases from showing the chord again: pressing A then B and
            // releasing both gives one [A+B].
            used_ = true;
            held_.removeAll(keyName(load));
            if (held_.isEmpty())
                used_ = false;
        }
        return;
    case Character: {
        const QChar c(load & 0xFF);
        QString shown;
        // A literal bracket becomes [[] to keep it distinct from the start of a key.
        if (c == QLatin1Char('['))
            shown = QStringLiteral("[[]");
        else if (load < 32 || load == 127)
            shown = QStringLiteral("[char %1]").arg(load);
        else
            shown = QString(c);
        if (held_.isEmpty()) {
            text_ += shown;
        } else {
            text_ += combined(shown);
            used_ = true;
        }
        return;
    }
    case Pause:
        text_ += QStringLiteral("[pause %1 ms]").arg(load);
        return;
    default:
        text_ += QStringLiteral("[event %1 %2]").arg(kind).arg(load);
        return;
    }
}

void TypedLine::clipboard(const QString &format, const QString &text)
{
    // The two-argument arg() substitutes in one pass, so a %1 or %2 inside the clipboard text
    // stays as it is.
    text_ += QStringLiteral("[clipboard %1: %2]").arg(format, escapedText(text));
}
