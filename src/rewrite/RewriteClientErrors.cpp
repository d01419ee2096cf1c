// How provider answers and HTTP client failures become a RewriteError.
#include "rewrite/RewriteClient.h"

#include <QNetworkInformation>

#include <initializer_list>

namespace lexiward {

namespace {

bool containsAny(const QString& haystack, std::initializer_list<const char16_t*> needles)
{
    for (const char16_t* needle : needles) {
        if (haystack.contains(QStringView(needle))) {
            return true;
        }
    }
    return false;
}

bool isDeviceOffline()
{
    // The reachability backend (NetworkManager over D-Bus) is loaded on first use; without one,
    // reachability is unknown and only the error code decides.
    if (!QNetworkInformation::instance()) {
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    }
    const QNetworkInformation* info = QNetworkInformation::instance();
    return info && info->reachability() == QNetworkInformation::Reachability::Disconnected;
}

}  // namespace

QString RewriteClient::errorMessage(const std::optional<QJsonObject>& json, const QString& fallback)
{
    QString message = fallback;
    if (json) {
        const QJsonValue error = json->value(QStringLiteral("error"));
        const QJsonValue nested = error.isObject() ? error.toObject().value(QStringLiteral("message")) : QJsonValue();
        const QJsonValue topLevel = json->value(QStringLiteral("message"));
        if (nested.isString()) {
            message = nested.toString();
        } else if (topLevel.isString()) {
            message = topLevel.toString();
        }
    }
    return RewriteError::sanitize(message);
}

RewriteError RewriteClient::mapHTTPError(int statusCode, const QString& providerName,
                                         const std::optional<QJsonObject>& json)
{
    const QString m = errorMessage(json, QString()).toLower();
    const bool modelMissing =
        m.contains(u"model") && containsAny(m, {u"not found", u"does not exist", u"invalid", u"unknown"});
    const bool modelUnavailable = m.contains(u"model") && !modelMissing && m.contains(u"not available");

    switch (statusCode) {
    case 401:
    case 403:
        return RewriteError(m.contains(u"expired") || m.contains(u"revoked") ? RewriteError::expiredOrRevokedKey
                                                                             : RewriteError::invalidKey,
                            providerName);
    case 400:
    case 404:
    case 422:
        if (modelMissing || modelUnavailable) {
            return RewriteError(RewriteError::wrongModel, providerName);
        }
        if (m.contains(u"api key") || m.contains(u"authentication")) {
            return RewriteError(RewriteError::invalidKey, providerName);
        }
        return RewriteError(RewriteError::apiError,
                            QStringLiteral("%1 rejected this request (%2). Check the model and try again.")
                                .arg(providerName, QString::number(statusCode)));
    case 429: return RewriteError(RewriteError::rateLimit, providerName);
    default: break;
    }
    if (statusCode >= 500 && statusCode <= 599) {
        return RewriteError(RewriteError::providerOutage, providerName);
    }
    return RewriteError(RewriteError::apiError,
                        QStringLiteral("%1 request failed (%2).").arg(providerName, QString::number(statusCode)));
}

RewriteError RewriteClient::mapProviderPayloadError(const std::optional<QJsonObject>& json,
                                                    const QString& providerName, const QString& fallback)
{
    const QString m = errorMessage(json, fallback).toLower();
    if (m.contains(u"model") && containsAny(m, {u"not found", u"invalid", u"unknown"})) {
        return RewriteError(RewriteError::wrongModel, providerName);
    }
    if (containsAny(m, {u"rate limit", u"too many requests"})) {
        return RewriteError(RewriteError::rateLimit, providerName);
    }
    if (containsAny(m, {u"expired", u"revoked"})) {
        return RewriteError(RewriteError::expiredOrRevokedKey, providerName);
    }
    if (containsAny(m, {u"api key", u"authentication", u"unauthorized"})) {
        return RewriteError(RewriteError::invalidKey, providerName);
    }
    return RewriteError(RewriteError::malformedResponse, providerName);
}

RewriteError RewriteClient::mapNetworkError(QNetworkReply::NetworkError code, const QString& providerName)
{
    return mapNetworkError(code, providerName, isDeviceOffline());
}

RewriteError RewriteClient::mapNetworkError(QNetworkReply::NetworkError code, const QString& providerName,
                                            bool deviceOffline)
{
    // Qt has no "not connected to the internet" code: the device's reachability stands for it,
    // and the two codes Qt uses when the network itself went away count as a lost connection.
    if (deviceOffline || code == QNetworkReply::TemporaryNetworkFailureError ||
        code == QNetworkReply::NetworkSessionFailedError || code == QNetworkReply::BackgroundRequestNotAllowedError) {
        return RewriteError(RewriteError::offline);
    }
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return RewriteError(RewriteError::networkFailure,
                            QStringLiteral("The request to %1 failed. Check your connection and try again.")
                                .arg(providerName));
    default:
        return RewriteError(RewriteError::networkFailure,
                            QStringLiteral("Network error talking to %1. Check your connection and try again.")
                                .arg(providerName));
    }
}

RewriteError RewriteClient::mapStreamFailure(const StreamFailure& failure, const QString& providerName)
{
    if (const auto* network = std::get_if<NetworkFailure>(&failure)) {
        return mapNetworkError(network->code, providerName);
    }
    return std::get<RewriteError>(failure);
}

}  // namespace lexiward
