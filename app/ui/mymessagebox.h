// The program's own modal message box: an icon for one of four kinds, a
// word-wrapped text (rich text recognised, links open in the browser) and one
// or two buttons, spaced by the screen's scale factor.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

class MyMessageBox : public QDialog {
public:
    enum Kind { Information = 0, Warning = 1, Question = 2, Critical = 3 };

    MyMessageBox(int kind, QWidget *parent);

    QLabel *textLabel() const { return label_; }

    // Each runs a box of its kind and returns true exactly when it was accepted
    // ("Close", "Ok", "&Yes").
    static bool information(QWidget *parent, const QString &title, const QString &text);
    static bool warning(QWidget *parent, const QString &title, const QString &text);
    static bool question(QWidget *parent, const QString &title, const QString &text);
    static bool critical(QWidget *parent, const QString &title, const QString &text);

    // text with %1 replaced by value, for a box. A value from outside (another
    // program's name, a name from the configuration file) is shown as it
    // reads: when it would turn the text into rich text, or rich text into
    // other markup or links, it is escaped and the text made rich.
    static QString withValue(const QString &text, const QString &value);

private:
    static bool run(int kind, QWidget *parent, const QString &title, const QString &text);

    QLabel *label_ = nullptr;
};
