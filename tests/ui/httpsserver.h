// A small HTTPS server on the loopback interface for the update checker's
// tests: a self-signed certificate made at test time with the openssl
// program, one scripted reply per request, and a record of the requests.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>

class QSslSocket;

// A key and a self-signed certificate for the given host name.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool ok() const { return !certificate.isNull() && !key.isNull(); }
};
TestCertificate makeCertificate(const QString &host);
// One certificate for "localhost", made once per process (making keys takes a moment).
const TestCertificate &localhostCertificate();
// Adds the certificate to the default TLS configuration's trusted authorities.
void trustCertificate(const TestCertificate &cert);

class HttpsServer : public QTcpServer {
public:
    struct Request {
        QByteArray method, path, body;
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool hang = false; // never answer
        bool closeWithoutReply = false;
    };

    explicit HttpsServer(const TestCertificate &identity);
    bool start();
    quint16 port() const { return serverPort(); }

    Reply reply;
    QList<Request> requests;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readRequest(QSslSocket *socket);
    void answer(QSslSocket *socket);

    TestCertificate identity_;
    QMap<QSslSocket *, QByteArray> buffers_;
};
