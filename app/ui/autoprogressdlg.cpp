/*
 * Steps the bar from a 200 ms timer until a hide stops it; isRunning() reads the same timer, so
 * hiding the dialog also ends the run.
 */
#include "autoprogressdlg.h"

AutoProgressDlg::AutoProgressDlg(QWidget *parent) : QProgressDialog(parent)
{
    setRange(0, 100);
    setAutoReset(true);
    setAutoClose(false);
    setWindowModality(Qt::WindowModal);
    connect(this, &QProgressDialog::canceled, this, &AutoProgressDlg::onStop);
    connect(&timer_, &QTimer::timeout, this, &AutoProgressDlg::onProgress);
    setValue(1);
    timer_.start(200);
}

void AutoProgressDlg::onProgress()
{
    if (timer_.isActive())
        setValue(value() + 1);
}

void AutoProgressDlg::onStop()
{
    // Hiding goes through setVisible(false), which stops the timer before the value becomes 100.
    hide();
    setAutoReset(false);
    setAutoClose(true);
    setValue(100);
    close();
}

void AutoProgressDlg::setVisible(bool visible)
{
    if (!visible)
        timer_.stop();
    QProgressDialog::setVisible(visible);
}
