// A progress dialog for work that reports no progress: its bar advances by
// one percent every 200 ms and starts again from 0 after 100, until onStop().
// It is never shown explicitly: the progress dialog's own delayed display
// shows it at the first step, about 200 ms after construction, unless it was
// stopped before.
#pragma once

#include <QProgressDialog>
#include <QTimer>

class AutoProgressDlg : public QProgressDialog {
    Q_OBJECT
public:
    explicit AutoProgressDlg(QWidget *parent);

    void setVisible(bool visible) override;
    bool isRunning() const { return timer_.isActive(); }

public slots:
    // Ends the dialog for good (also what Cancel does).
    void onStop();

protected slots:
    void onProgress();

private:
    QTimer timer_;
};
