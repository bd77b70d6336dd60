/*
 * Decides through a lock file and a local socket, both named from one key, whether this process is
 * the instance. sendMessage tries the socket, then the lock, then pauses and starts over until its
 * time is up. The process that gets the lock opens the socket and holds the lock as long as this
 * object lives. There onNewConnection answers each later start and emits its text, which needs a
 * running event loop.
 */
#include "singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

QString instanceFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The temporary folder may be shared by several users; the user id in the key keeps their
    // names apart there.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    const QByteArray key = QCoreApplication::organizationName().toUtf8() + '/' +
                           QCoreApplication::applicationName().toUtf8() + '@' + qgetenv("DISPLAY") + '#' +
                           QByteArray::number(uint(::getuid()));
    // The hash turns the key into 16 hex digits, free of slashes and short enough for a socket
    // path, whose length the system limits.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
    socketPath_ = instanceFolder() + QStringLiteral("/zalto-") + hash;
    lock_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    // With 0 a lock does not go stale by age, only when its process is gone. Otherwise an instance
    // running for longer than the default time could lose it.
    lock_->setStaleLockTime(0);
    // Only the same user may connect. The option must be set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance::~SingleInstance()
{
    server_.close();
}

bool SingleInstance::sendMessage(const QString &text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(socketPath_);
        // Waits 500 ms at most and less near the end: with 2000 ms allowed and 1800 gone it is
        // 200. The lower bound of 1 keeps a negative value, which could mean waiting without
        // limit, out of the call.
        if (socket.waitForConnected(qMax(1, int(qMin<qint64>(500, timeoutMs - clock.elapsed()))))) {
            // The receiver takes one line as the message, so line feeds within the text become
            // blanks and one ends it.
            socket.write(text.toUtf8().replace('\n', ' ') + '\n');
            socket.flush();
            while (!socket.canReadLine() && clock.elapsed() < timeoutMs &&
                   socket.state() == QLocalSocket::ConnectedState)
                socket.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
            // Answered or not: a program listens there, so it runs.
            return true;
        }
        // Nobody listens. Whoever holds the lock is the instance (possibly
        // still starting); a lock left by a program that ended is taken over.
        if (lock_->tryLock(0)) {
            // Without the socket later starts wait for the lock in vain and
            // go on; the pen library then refuses them.
            listen();
            return false;
        }
        // Tested after both attempts, so even a timeout of 0 tries the socket and the lock once.
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // A socket file left by a program that crashed would make listen() fail. Removing it takes no
    // running instance's socket away, since the caller holds the lock.
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The text may arrive in pieces; until the line is complete, the next readyRead tries
            // again.
            if (!socket->canReadLine())
                return;
            const QString text = QString::fromUtf8(socket->readLine(4096)).trimmed();
            // The answer goes out before the signal, so the waiting process does not depend on how
            // long the receivers take. disconnectFromServer() still sends what is buffered.
            socket->write("ok\n");
            socket->disconnectFromServer();
            emit messageReceived(text);
        });
    }
}
