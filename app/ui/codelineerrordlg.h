// The dialog in which the user corrects a rejected code line by hand. It
// returns the edited line after "Ok"; judging it is the caller's task.
#pragma once

#include "apppath.h"

#include <QDialog>
#include <QString>

class QLineEdit;

class CodelineErrorDlg : public QDialog {
    Q_OBJECT
public:
    CodelineErrorDlg(QWidget *parent, const AppPath &path);

    // The field's minimum width becomes the line's width in the dialog's font.
    void setLine(const QString &line);
    QString line() const;

private:
    AppPath path_;
    QLineEdit *edit_ = nullptr;
};
