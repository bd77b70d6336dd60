// Asks the maker's update server over HTTPS whether a newer version exists,
// keeps the answer and reports the outcome through signals.
//
// Request: POST of a JSON body (Content-Type application/json) to the address
// in "Config/UpdateCheckUrl" or the built-in one; only https addresses are
// used, and the server's certificate must verify. Answer: a JSON object with
// "IsAvailable" (a boolean) and "DownloadPath" (the new version's address).
#pragma once

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);

    void setVersion(quint8 major, quint8 minor, quint8 build);
    bool updateAvailable() const { return available_; }
    QUrl downloadPath() const { return downloadPath_; }

    // A question offering the update (whose Yes opens the download address in
    // the browser) or a note that the program is up to date.
    void showResult(QWidget *parent);

    // The value of a member of the JSON object in text: a bool, a string
    // (other values as their JSON text), or invalid when the text is no JSON
    // object, the member is missing or null.
    static QVariant jsonValue(const QString &text, const QString &key);
    // The request body: the template with %1, %2, %3 replaced by the version.
    QByteArray requestBody() const;
    QUrl requestUrl() const;
    // Only a valid https address with a host is opened as a download.
    static bool isUsableDownload(const QUrl &url);

    // A check that has no answer after this long fails (default 30 s).
    void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    static const char *const kDefaultHost;
    static const char *const kServicePath;
    // Larger answers are refused.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

signals:
    void sigInfoAvailable();
    void sigError(const QString &message);
    void sigAborted();

public slots:
    void checkForUpdate();
    void abortCheck();

protected slots:
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void onFinished(QNetworkReply *reply);

private:
    void stopPending(bool timedOut, bool tooLarge);

    QNetworkAccessManager *manager_ = nullptr;
    QNetworkReply *pending_ = nullptr;
    QTimer timer_;
    int timeoutMs_ = 30000;
    bool timedOut_ = false;
    bool tooLarge_ = false;
    quint8 major_ = 0, minor_ = 0, build_ = 0;
    bool available_ = false;
    QUrl downloadPath_;
};
