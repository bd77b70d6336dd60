#include "updatechecker.h"

#include "mymessagebox.h"
#include "settings.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

const char *const UpdateChecker::kDefaultHost = "licensing.trevalon.example";
const char *const UpdateChecker::kServicePath =
    "/Tvl.Epayment.Licensing.Server/V1/LicensingServicePublic.svc/Rest/IsUpdateAvailable";

namespace {

// requestBody() fills the three markers and may insert a further member before the last character,
// so the text must end with the closing brace.
const char *const kBuiltInRequest = "{\"product\":\"ZaltoII\",\"os\":\"Win7_64\","
                                    "\"majorVersion\":\"%1\",\"minorVersion\":\"%2\","
                                    "\"buildNumber\":\"%3\"}";

// A text as a JSON string literal, quotes included.
QString jsonString(const QString &text)
{
    // The document class takes arrays and objects but no single string, so the text travels in a
    // one-element array and the two brackets are cut off. The quotes and escapes in between are
    // kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

UpdateChecker::UpdateChecker(QObject *parent) : QObject(parent)
{
    // Registration lets this list type pass through queued signal connections.
    qRegisterMetaType<QList<QSslError>>();
    manager_ = new QNetworkAccessManager(this);
    connect(manager_, &QNetworkAccessManager::sslErrors, this, &UpdateChecker::onSslErrors);
    connect(manager_, &QNetworkAccessManager::finished, this, &UpdateChecker::onFinished);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { stopPending(true, false); });
}

void UpdateChecker::setVersion(quint8 major, quint8 minor, quint8 build)
{
    major_ = major;
    minor_ = minor;
    build_ = build;
}

QUrl UpdateChecker::requestUrl() const
{
    QString address = Settings::updateCheckUrl();
    if (address.isEmpty())
        address = QStringLiteral("https://%1%2").arg(QLatin1String(kDefaultHost), QLatin1String(kServicePath));
    return QUrl(address, QUrl::TolerantMode);
}

QByteArray UpdateChecker::requestBody() const
{
    QString body = Settings::updateCheckRequest();
    const bool builtIn = body.isEmpty();
    if (builtIn)
        body = QString::fromLatin1(kBuiltInRequest);
    // Each value fills the lowest-numbered marker still present.
    static const QRegularExpression marker(QStringLiteral("%[0-9]"));
    // A request from the settings may have fewer than three markers. For version 2.1.15, "%1.%2"
    // becomes "2.1" and the loop stops before 15, as arg() without a marker would log a warning.
    for (const int value : {int(major_), int(minor_), int(build_)}) {
        if (!body.contains(marker))
            break;
        body = body.arg(value);
    }
    // The installation's licence key, when it has one, goes with the built-in request.
    const QString key = Settings::licenseKey();
    // The position before the last character is that of the closing brace, so the key becomes the
    // last member. A request from the settings is sent without this addition.
    if (builtIn && !key.isEmpty())
        body.insert(body.size() - 1, QStringLiteral(",\"licenseKey\":") + jsonString(key));
    return body.toUtf8();
}

void UpdateChecker::checkForUpdate()
{
    if (pending_)
        return;
    const QUrl url = requestUrl();
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        // Reported from the event loop, like every other outcome.
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                emit sigError(
                    tr("Die Adresse des Lizenzservers ist keine HTTPS-Adresse: %1").arg(url.toDisplayString()));
            },
            Qt::QueuedConnection);
        return;
    }
    const QByteArray body = requestBody();
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    timedOut_ = false;
    tooLarge_ = false;
    pending_ = manager_->post(request, body);
    QNetworkReply *reply = pending_;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (reply == pending_ && received > kMaxAnswerBytes)
            stopPending(false, true);
    });
    timer_.start(timeoutMs_);
}

void UpdateChecker::stopPending(bool timedOut, bool tooLarge)
{
    if (!pending_)
        return;
    // The flags must be set before abort(), which can emit the finished signal before it returns,
    // and onFinished() reads them.
    timedOut_ = timedOut;
    tooLarge_ = tooLarge;
    pending_->abort();
}

// With both flags false, onFinished() takes the cancellation for a deliberate one and emits
// sigAborted. Without a running request nothing happens.
void UpdateChecker::abortCheck()
{
    stopPending(false, false);
    pending_ = nullptr;
}

void UpdateChecker::onSslErrors(QNetworkReply *, const QList<QSslError> &)
{
    // The errors stay in force: a certificate that does not verify ends the
    // request, which then finishes with an error.
}

void UpdateChecker::onFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != pending_ && pending_)
        return; // not ours (a reply that was forgotten before)
    timer_.stop();
    pending_ = nullptr;
    const bool timedOut = timedOut_, tooLarge = tooLarge_;
    timedOut_ = tooLarge_ = false;

    if (reply->error() != QNetworkReply::NoError || tooLarge) {
        if (tooLarge)
            emit sigError(tr("Ungültige Antwort vom Lizenzserver."));
        else if (timedOut)
            emit sigError(tr("Zeitüberschreitung: keine Antwort vom Lizenzserver."));
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            emit sigAborted();
        else
            emit sigError(reply->errorString());
        return;
    }

    const QByteArray bytes = reply->readAll();
    if (bytes.size() > kMaxAnswerBytes) {
        emit sigError(tr("Ungültige Antwort vom Lizenzserver."));
        return;
    }
    const QString text = QString::fromUtf8(bytes);
    const QVariant v = jsonValue(text, QStringLiteral("IsAvailable"));
    if (v.type() == QVariant::Bool) {
        available_ = v.toBool();
    } else if (v.type() == QVariant::String) {
        const QString s = v.toString();
        available_ = !(s.isEmpty() || s == QLatin1String("0") || s == QLatin1String("false"));
    } else {
        available_ = false;
    }
    downloadPath_ = QUrl(jsonValue(text, QStringLiteral("DownloadPath")).toString(), QUrl::TolerantMode);

    if (text.isEmpty())
        emit sigError(tr("Keine Antwort vom Lizenzserver."));
    else if (v.type() == QVariant::Bool)
        emit sigInfoAvailable();
    else
        emit sigError(tr("Ungültige Antwort vom Lizenzserver."));
}

// Returns an invalid QVariant when the text is no JSON object, the key is missing or its value is
// null. Arrays and objects come back as compact JSON text.
QVariant UpdateChecker::jsonValue(const QString &text, const QString &key)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return QVariant();
    const QJsonValue value = document.object().value(key);
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // Numbers become strings, so a numeric IsAvailable is not taken for a boolean. 17
        // significant digits preserve a double exactly: 1.5 gives "1.5", 0.1 gives
        // "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QVariant();
    }
}

// The address comes from the server's answer and goes to the desktop to be opened, so other
// schemes such as file or http are refused.
bool UpdateChecker::isUsableDownload(const QUrl &url)
{
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

void UpdateChecker::showResult(QWidget *parent)
{
    const QString title = tr("TVL.Zalto II Update");
    if (available_) {
        if (MyMessageBox::question(parent, title,
                                   tr("Ein Update ist verfügbar.\n\nMöchten Sie den TVL.Zalto II aktualisieren?")) &&
            isUsableDownload(downloadPath_))
            QDesktopServices::openUrl(downloadPath_);
    } else {
        MyMessageBox::information(parent, title, tr("Sie sind auf dem neusten Stand!"));
    }
}
