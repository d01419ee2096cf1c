#pragma once

#include "rewrite/ProviderStreamer.h"
#include "rewrite/StreamEvent.h"

#include <QUrl>

#include <chrono>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace lexiward {

/**
 * The dispatcher over HTTPS: OpenAI Responses, chat completions (Groq, Cerebras) and Anthropic
 * Messages, each one streamed POST through QNetworkAccessManager on the GUI thread.
 *
 * Keys travel in these requests, so TLS verification is never relaxed and a redirect is never
 * followed (it would carry the key to another origin): a 3xx answer is an HTTP error. For
 * development and tests the base URL of a provider may be overridden, through the environment
 * variable LEXIWARD_<PROVIDER>_BASE_URL (OPENAI, GROQ, CEREBRAS, ANTHROPIC) or setBaseUrl(),
 * but only with https, or with plain http to a loopback address.
 *
 * The local provider goes to the server address its request carries (checked again here: https,
 * http to this computer, or http the user confirmed), with a bearer key only when one is set,
 * and waits up to local::kFirstByteAllowance for a model to load before its first byte.
 */
class HttpProviderStreamer final : public ProviderStreamer {
public:
    /** Idle limit of one request: no byte for this long ends it. */
    static constexpr std::chrono::milliseconds kIdleTimeout{60'000};

    HttpProviderStreamer();
    ~HttpProviderStreamer() override;

    TaskHandle stream(const ProviderRequest& request, UpdateHandler onUpdate, StreamCompletion onFinished) override;
    TaskHandle streamReportingFirstByte(const ProviderRequest& request, UpdateHandler onUpdate,
                                        StreamCompletion onFinished, std::function<void()> onFirstByte) override;

    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    /** Points a provider at another server; false (and nothing changes) if the address is not allowed. */
    bool setBaseUrl(LLMProvider provider, const QUrl& baseUrl);

    [[nodiscard]] static bool isAllowedBaseUrl(const QUrl& url);
    [[nodiscard]] static QString environmentVariable(LLMProvider provider);
    [[nodiscard]] static StreamProtocol protocolOf(LLMProvider provider);

private:
    QNetworkAccessManager& network();

    std::unique_ptr<QNetworkAccessManager> m_network;
    std::chrono::milliseconds m_idleTimeout = kIdleTimeout;
    std::map<LLMProvider::Case, QUrl> m_baseUrls;
    std::map<LLMProvider::Case, QString> m_refusedOverrides;  // provider → the refused address
};

}  // namespace lexiward
