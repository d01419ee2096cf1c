#pragma once

#include "rewrite/AsyncTask.h"
#include "rewrite/LLMProvider.h"
#include "rewrite/RewriteError.h"

#include <QNetworkReply>

#include <optional>
#include <variant>

namespace lexiward {

/** What the dispatcher sends to one provider. */
struct ProviderRequest {
    LLMProvider provider = LLMProvider::openAI;
    QString prompt;
    QString apiKey;
    QString model;
    int maxTokens = 0;
};

/** A transport-level failure of the HTTP client, before it is mapped to a RewriteError. */
struct NetworkFailure {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    friend bool operator==(const NetworkFailure&, const NetworkFailure&) = default;
};

using StreamFailure = std::variant<RewriteError, NetworkFailure>;
/** Exactly one call per stream: no value on a complete stream, else the failure. */
using StreamCompletion = std::function<void(const std::optional<StreamFailure>& failure)>;

/** The dispatcher: picks the provider's transport and streams one request. */
class ProviderStreamer {
public:
    virtual ~ProviderStreamer() = default;

    /**
     * Starts the request. onUpdate receives the accumulated text for every piece that arrives;
     * onFinished is called once at the end. Neither is called from inside stream() itself nor
     * after the returned task is cancelled.
     */
    virtual TaskHandle stream(const ProviderRequest& request, UpdateHandler onUpdate,
                              StreamCompletion onFinished) = 0;
};

}  // namespace lexiward
