/*
 * Serves HTTP over TLS to a client in the same process, with the answer taken from the public
 * reply member. An accepted connection gets the server's certificate and key, its decrypted bytes
 * collect in buffers_ under its socket until a request is complete, and the request is then
 * appended to requests before the reply is chosen. After the answer the connection is closed. A
 * client that verifies certificates needs trustCertificate() called before it connects, and port()
 * is useful only after start().
 */
#include "httpsserver.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

TestCertificate makeCertificate(const QString &host)
{
    // The directory and the key file in it are removed on return, so both files must be read into
    // memory before that.
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-days"),
                   QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:%1,IP:127.0.0.1").arg(host)});
    TestCertificate result;
    // A program that is missing, too slow or failing leaves the result empty, and ok() then
    // returns false.
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        return result;
    QFile k(key), c(cert);
    if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
        return result;
    result.key = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
    result.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
    return result;
}

const TestCertificate &localhostCertificate()
{
    static const TestCertificate cert = makeCertificate(QStringLiteral("localhost"));
    return cert;
}

void trustCertificate(const TestCertificate &cert)
{
    // defaultConfiguration() returns a copy, so the addition takes effect only through
    // setDefaultConfiguration().
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(cert.certificate);
    QSslConfiguration::setDefaultConfiguration(tls);
}

HttpsServer::HttpsServer(const TestCertificate &identity) : identity_(identity) {}

bool HttpsServer::start()
{
    // Port 0 lets the system pick a free port, so parallel test runs do not collide.
    return listen(QHostAddress::LocalHost, 0);
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(identity_.certificate);
    socket->setPrivateKey(identity_.key);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The pointer serves only as a map key here. Removing the entry keeps a later socket at the
    // same address from inheriting old bytes.
    connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
    // The certificate and key must be set before the handshake starts.
    socket->startServerEncryption();
}

void HttpsServer::readRequest(QSslSocket *socket)
{
    // A request can arrive in several pieces; the first access creates an empty buffer, and each
    // call parses again from its start.
    QByteArray &buffer = buffers_[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // Splits at the first colon only, so "Host: localhost:8443" keeps its port. A line without
        // a name is skipped.
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing header gives an empty value and so length 0, which completes the request at the
    // blank line.
    const int length = request.headers.value("content-length").toInt();
    // The 4 is the length of the blank-line mark: with end at 100 and a length of 10, the buffer
    // must hold 114 bytes.
    if (buffer.size() - end - 4 < length)
        return;
    request.body = buffer.mid(end + 4, length);
    buffer.clear();
    // Recorded before the reply settings are looked at, so a request that hangs or is cut off is
    // in the list too.
    requests.append(request);

    if (reply.hang)
        return;
    if (reply.closeWithoutReply) {
        socket->disconnectFromHost();
        return;
    }
    // The socket is the timer's context, so a client that has gone before the delay ends gets no
    // answer.
    if (reply.delayMs > 0)
        QTimer::singleShot(reply.delayMs, socket, [this, socket] { answer(socket); });
    else
        answer(socket);
}

void HttpsServer::answer(QSslSocket *socket)
{
    static const QMap<int, QByteArray> reasons = {
        {200, "OK"}, {302, "Found"}, {404, "Not Found"}, {500, "Internal Server Error"}};
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasons.value(reply.status, "Status") + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.status == 302)
        head += "Location: https://localhost/elsewhere\r\n";
    head += "Connection: close\r\n\r\n";
    // reply is read here, not when the request came in, so a change made during the delay counts.
    socket->write(head + reply.body);
    // Closes only after the written data has been sent.
    socket->disconnectFromHost();
}
