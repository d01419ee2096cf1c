#pragma once

#include "rewrite/AsyncTask.h"
#include "rewrite/ProviderStreamer.h"
#include "rewrite/RewriteError.h"
#include "rewrite/RewriteSettings.h"
#include "rewrite/StreamEvent.h"

#include <QJsonObject>
#include <QNetworkReply>

#include <chrono>
#include <memory>
#include <optional>

namespace lexiward {

class LocalServerClient;

/** No value when the rewrite completed, else the error to show. Cancellation reports nothing. */
using RewriteCompletion = std::function<void(const std::optional<RewriteError>& error)>;

/**
 * The one entry point through which a selection is rewritten: settings snapshot, readiness
 * refusals, prompt and token budget, then the provider stream under a time limit, or the
 * on-device demo replayed word by word. Everything runs asynchronously on the GUI thread.
 */
class RewriteClient final {
public:
    static constexpr std::chrono::milliseconds kRequestTimeLimit{45'000};
    static constexpr std::chrono::milliseconds kDemoWordDelay{22};
    // Two tokens per character of the selection covers an expanded rewrite even in scripts that
    // take a token per character, with room for a reasoning model's thoughts on a short one;
    // free tiers count the reservation against their tokens per minute, so no more than that.
    static constexpr int kMinOutputTokens = 1024;
    static constexpr int kMaxOutputTokens = 8192;
    static constexpr int kConnectionTestTokens = 64;

    /** `settings` must outlive the client; it is read once at the start of every rewrite. */
    explicit RewriteClient(const RewriteSettingsSource& settings, std::shared_ptr<ProviderStreamer> streamer = nullptr);
    ~RewriteClient();
    RewriteClient(const RewriteClient&) = delete;
    RewriteClient& operator=(const RewriteClient&) = delete;

    /** The dispatcher that reaches remote providers (HTTPS unless replaced). */
    void setStreamer(std::shared_ptr<ProviderStreamer> streamer);
    /** Shortens the whole-request limit (tests); kRequestTimeLimit otherwise. */
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    /** Shortens a local server's first-byte allowance (tests); local::kFirstByteAllowance otherwise. */
    void setFirstByteAllowance(std::chrono::milliseconds allowance) { m_firstByteAllowance = allowance; }

    /** The settings now select a model server of the user's (which may be loading its model). */
    [[nodiscard]] bool isLocalModelSelected() const;
    /**
     * Asks the selected local server to load its model now, where the server has a way to (the
     * capture and the card then hide part of the load). Does nothing for other providers.
     */
    void warmUpLocalModel();
    /** The local server's model list and warm-up requests. */
    [[nodiscard]] LocalServerClient& localServer();

    /**
     * Rewrites `text`. onUpdate receives the whole rewrite received so far; onFinished is called
     * exactly once unless the returned task is cancelled first. No callback runs before this
     * function returns.
     */
    TaskHandle rewriteStream(const QString& text, const QString& tone, const std::optional<QString>& customInstruction,
                             const std::optional<QString>& context, UpdateHandler onUpdate,
                             RewriteCompletion onFinished);

    /**
     * A real, tiny rewrite that succeeds only if the provider streams back some text, under the
     * rewrite's time limits. Checks the model, then the key, before anything is sent; the demo
     * succeeds at once.
     */
    TaskHandle validateConnection(LLMProvider provider, const QString& apiKey, const QString& model,
                                  RewriteCompletion onFinished, const QUrl& serverUrl = {},
                                  bool plainHttpConfirmed = false);

    [[nodiscard]] static QString rewritePrompt(const QString& text, const QString& tone,
                                               const std::optional<QString>& customInstruction,
                                               const std::optional<QString>& context);
    [[nodiscard]] static QString demoRewrite(const QString& text, const QString& tone,
                                             const std::optional<QString>& instruction);
    /**
     * Replays demoRewrite word by word, kDemoWordDelay apart; onFinished once at the end. With a
     * context, the result ends with demoContextNote, so the card shows offline that it arrived.
     */
    static TaskHandle streamDemo(const QString& text, const QString& tone, const std::optional<QString>& instruction,
                                 UpdateHandler onUpdate, std::function<void()> onFinished,
                                 const std::optional<QString>& context = std::nullopt);
    /** What the demo adds for a context: its length only. Nothing for an absent or empty one. */
    [[nodiscard]] static QString demoContextNote(const std::optional<QString>& context);
    /** Output token budget for a text: 8 per four characters, within [1024, 8192]. */
    [[nodiscard]] static int maxTokens(const QString& text);

    // Failure mapping; all pure apart from the offline probe of the two-argument mapNetworkError.
    [[nodiscard]] static QString errorMessage(const std::optional<QJsonObject>& json, const QString& fallback);
    [[nodiscard]] static RewriteError mapHTTPError(int statusCode, const QString& providerName,
                                                   const std::optional<QJsonObject>& json);
    [[nodiscard]] static RewriteError mapProviderPayloadError(const std::optional<QJsonObject>& json,
                                                              const QString& providerName, const QString& fallback);
    [[nodiscard]] static RewriteError mapNetworkError(QNetworkReply::NetworkError code, const QString& providerName);
    [[nodiscard]] static RewriteError mapNetworkError(QNetworkReply::NetworkError code, const QString& providerName,
                                                      bool deviceOffline);
    /** A provider ended the answer unfinished: the reason in the user's words. */
    [[nodiscard]] static RewriteError stoppedError(StopReason reason, const QString& providerName);
    /** The one mapping of a dispatcher failure to what the user sees. */
    [[nodiscard]] static RewriteError mapStreamFailure(const StreamFailure& failure, const QString& providerName);

private:
    /** A provider stream under the whole-request limit (and a local server's first-byte allowance). */
    TaskHandle streamTimed(const ProviderRequest& request, UpdateHandler onUpdate, StreamCompletion onFinished);

    const RewriteSettingsSource& m_settings;
    std::shared_ptr<ProviderStreamer> m_streamer;
    std::chrono::milliseconds m_timeLimit = kRequestTimeLimit;
    std::chrono::milliseconds m_firstByteAllowance;
    std::unique_ptr<LocalServerClient> m_localServer;
};

}  // namespace lexiward
