// One running tray program per user and display: the first start takes a
// lock file and listens on a local socket in the user's runtime folder; a
// later start finds it there, hands it a message and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The key names the instance: organisation and application name of the
    // application object (set them first) and the X display.
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another instance runs: it received the text, or it holds the
    // socket and did not answer within timeoutMs. False when this process is
    // now the one instance (it then listens for later starts).
    bool sendMessage(const QString &text, int timeoutMs);

    QString socketPath() const { return socketPath_; }

signals:
    void messageReceived(const QString &text);

private:
    bool listen();
    void onNewConnection();

    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};
