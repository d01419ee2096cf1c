#pragma once

#include <QMetaType>
#include <QString>

namespace lexiward {

/**
 * The one error of rewriting and connection tests. Its description is the only error text
 * the user sees; message payloads are scrubbed of secrets every time it is produced.
 */
class RewriteError final {
public:
    enum Kind {
        missingAPIKey,         // payload: provider name
        invalidConfiguration,  // payload: message
        invalidKey,            // payload: provider name
        expiredOrRevokedKey,   // payload: provider name
        wrongModel,            // payload: provider name
        rateLimit,             // payload: provider name
        networkFailure,        // payload: message
        providerOutage,        // payload: provider name
        malformedResponse,     // payload: provider name
        apiError,              // payload: message
        offline,               // no payload
        emptyResponse,         // no payload
    };

    RewriteError() = default;
    RewriteError(Kind kind, QString payload = {}) : m_kind(kind), m_payload(std::move(payload)) {}

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString& payload() const { return m_payload; }

    /** The user-facing text. */
    [[nodiscard]] QString errorDescription() const;

    /** Replaces API keys, bearer tokens and key assignments with "[redacted]". */
    [[nodiscard]] static QString sanitize(const QString& text);

    friend bool operator==(const RewriteError&, const RewriteError&) = default;

private:
    Kind m_kind = apiError;
    QString m_payload;
};

}  // namespace lexiward

Q_DECLARE_METATYPE(lexiward::RewriteError)
