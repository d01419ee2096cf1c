#include "rewrite/RewriteClient.h"

#include "rewrite/HttpProviderStreamer.h"
#include "rewrite/LocalServer.h"
#include "rewrite/StreamTasks.h"
#include "rewrite/TextUtil.h"

#include <algorithm>

namespace lexiward {

namespace {

std::optional<QString> toneLine(const QString& tone, const std::optional<QString>& customInstruction)
{
    if (tone == u"custom") {
        if (customInstruction && !customInstruction->isEmpty()) {
            return QStringLiteral("\nInstruction: ") + *customInstruction;
        }
        return std::nullopt;
    }
    if (tone == u"improve") {
        return QStringLiteral("\nMake it professional, natural, and clear.");
    }
    if (tone == u"concise") {
        return QStringLiteral("\nMake it concise and direct.");
    }
    if (tone == u"friendly") {
        return QStringLiteral("\nMake it warm and approachable.");
    }
    if (tone == u"expand") {
        return QStringLiteral("\nExpand it with useful detail without inventing facts.");
    }
    return std::nullopt;
}

}  // namespace

RewriteClient::RewriteClient(const RewriteSettingsSource& settings, std::shared_ptr<ProviderStreamer> streamer)
    : m_settings(settings),
      m_streamer(streamer ? std::move(streamer) : std::make_shared<HttpProviderStreamer>()),
      m_firstByteAllowance(local::kFirstByteAllowance)
{
}

RewriteClient::~RewriteClient() = default;

bool RewriteClient::isLocalModelSelected() const
{
    return m_settings.rewriteSettings().provider.isLocal();
}

LocalServerClient& RewriteClient::localServer()
{
    if (!m_localServer) {
        m_localServer = std::make_unique<LocalServerClient>();
    }
    return *m_localServer;
}

void RewriteClient::warmUpLocalModel()
{
    const RewriteSettings settings = m_settings.rewriteSettings();
    if (!settings.provider.isLocal() || settings.configurationError) {
        return;
    }
    localServer().warmUp(settings.serverUrl, settings.apiKey, text::trimmed(settings.model));
}

void RewriteClient::setStreamer(std::shared_ptr<ProviderStreamer> streamer)
{
    m_streamer = streamer ? std::move(streamer) : std::make_shared<HttpProviderStreamer>();
}

TaskHandle RewriteClient::rewriteStream(const QString& text, const QString& tone,
                                        const std::optional<QString>& customInstruction,
                                        const std::optional<QString>& context, UpdateHandler onUpdate,
                                        RewriteCompletion onFinished)
{
    // Snapshot of the settings, taken once, now.
    const RewriteSettings settings = m_settings.rewriteSettings();
    const LLMProvider provider = settings.provider;
    const bool ready = !settings.configurationError.has_value();
    const QString& key = settings.apiKey;
    const std::optional<QString>& configurationError = settings.configurationError;
    const QString model = text::trimmed(settings.model);

    if (provider == LLMProvider::demo) {
        return streamDemo(text, tone, customInstruction, std::move(onUpdate),
                          [onFinished = std::move(onFinished)] { onFinished(std::nullopt); }, context);
    }

    if (!ready) {
        const RewriteError error = key.isEmpty() && provider.needsApiKey()
                                       ? RewriteError(RewriteError::missingAPIKey, provider.displayName())
                                       : RewriteError(RewriteError::invalidConfiguration,
                                                      configurationError.value_or(QString()));
        return DeferredTask::start([error, onFinished = std::move(onFinished)] { onFinished(error); });
    }

    ProviderRequest request{provider, rewritePrompt(text, tone, customInstruction, context), key, model,
                            maxTokens(text), settings.serverUrl, settings.plainHttpConfirmed};
    return streamTimed(request, std::move(onUpdate),
                       [name = provider.displayName(), onFinished = std::move(onFinished)](
                           const std::optional<StreamFailure>& failure) {
                           onFinished(failure ? std::optional(mapStreamFailure(*failure, name)) : std::nullopt);
                       });
}

TaskHandle RewriteClient::streamTimed(const ProviderRequest& request, UpdateHandler onUpdate,
                                      StreamCompletion onFinished)
{
    const RewriteError timeout(
        RewriteError::apiError,
        QStringLiteral("%1 did not finish responding in time. Check your connection and try again.")
            .arg(request.provider.displayName()));
    std::optional<TimedStreamTask::FirstByteAllowance> firstByte;
    if (request.provider.isLocal()) {
        // Loading a model is not the server being slow: the limit starts with its first byte.
        firstByte = TimedStreamTask::FirstByteAllowance{m_firstByteAllowance, local::firstByteTimeout(request.serverUrl)};
    }
    return TimedStreamTask::start(*m_streamer, request, m_timeLimit, timeout, std::move(onUpdate),
                                  std::move(onFinished), firstByte);
}

TaskHandle RewriteClient::validateConnection(LLMProvider provider, const QString& apiKey, const QString& model,
                                             RewriteCompletion onFinished, const QUrl& serverUrl,
                                             bool plainHttpConfirmed)
{
    const auto fail = [&onFinished](RewriteError error) {
        return DeferredTask::start([error, onFinished = std::move(onFinished)] { onFinished(error); });
    };
    if (!provider.isRemote()) {
        return DeferredTask::start([onFinished = std::move(onFinished)] { onFinished(std::nullopt); });
    }
    // Model first here; readiness checks the key first. Each reports its own first failure.
    if (const auto message = provider.modelValidationError(model)) {
        return fail(RewriteError(RewriteError::invalidConfiguration, *message));
    }
    if (const auto message = provider.apiKeyFormatError(apiKey)) {
        return fail(RewriteError(RewriteError::invalidConfiguration, *message));
    }
    const ProviderRequest request{
        provider,
        rewritePrompt(QStringLiteral("Lexiward connection test."), QStringLiteral("concise"), std::nullopt, std::nullopt),
        apiKey, model, kConnectionTestTokens, serverUrl, plainHttpConfirmed};
    // The rewrite's own limits: Settings never waits longer on a test than a rewrite would.
    auto receivedText = std::make_shared<bool>(false);
    return streamTimed(
        request, [receivedText](const QString& text) { *receivedText = *receivedText || !text.isEmpty(); },
        [receivedText, name = provider.displayName(), onFinished = std::move(onFinished)](
            const std::optional<StreamFailure>& failure) {
            // The connection test's few tokens may all go to a reasoning model's thoughts: an
            // answer stopped at its length limit still shows the key and the model work.
            if (failure && mapStreamFailure(*failure, name) != stoppedError(StopReason::lengthLimit, name)) {
                onFinished(mapStreamFailure(*failure, name));
            } else if (failure) {
                onFinished(std::nullopt);
            } else if (!*receivedText) {
                onFinished(RewriteError(RewriteError::emptyResponse));
            } else {
                onFinished(std::nullopt);
            }
        });
}

QString RewriteClient::rewritePrompt(const QString& text, const QString& tone,
                                     const std::optional<QString>& customInstruction,
                                     const std::optional<QString>& context)
{
    QString prompt = QStringLiteral("Rewrite the following text.");
    if (context && !context->isEmpty()) {
        prompt += QStringLiteral("\nConversation context:\n<context>\n") + *context + QStringLiteral("\n</context>");
    }
    if (const auto line = toneLine(tone, customInstruction)) {
        prompt += *line;
    }
    prompt += QStringLiteral(
        "\nReturn only the rewritten text: no markdown, quotation marks, labels, or commentary.\n\nText:\n");
    prompt += text;
    return prompt;
}

QString RewriteClient::demoRewrite(const QString& text, const QString& tone, const std::optional<QString>&)
{
    QString result = text::trimmed(text);
    if (result.isEmpty()) {
        return result;
    }
    result.replace(QStringLiteral(" let see "), QStringLiteral(" let's see "), Qt::CaseInsensitive);
    result.replace(QStringLiteral(" im "), QStringLiteral(" I'm "), Qt::CaseInsensitive);

    const QString first = text::firstCharacter(result);
    result = first.toUpper() + result.mid(first.size());

    const QString last = text::lastCharacter(result);
    if (last != u"." && last != u"!" && last != u"?") {
        result += u'.';
    }

    if (tone == u"concise") {
        result.replace(QStringLiteral("I have "), QStringLiteral("I "), Qt::CaseSensitive);
    } else if (tone == u"friendly") {
        result.prepend(QStringLiteral("Just a quick note: "));
    } else if (tone == u"expand") {
        result += QStringLiteral(" Please let me know if you would like any additional detail.");
    }
    return result;
}

TaskHandle RewriteClient::streamDemo(const QString& text, const QString& tone,
                                     const std::optional<QString>& instruction, UpdateHandler onUpdate,
                                     std::function<void()> onFinished, const std::optional<QString>& context)
{
    QString result = demoRewrite(text, tone, instruction);
    if (!result.isEmpty()) {
        result += demoContextNote(context);
    }
    const QStringList words = result.split(u' ', Qt::SkipEmptyParts);
    return WordReplayTask::start(words, kDemoWordDelay, std::move(onUpdate), std::move(onFinished));
}

QString RewriteClient::demoContextNote(const std::optional<QString>& context)
{
    if (!context || context->isEmpty()) {
        return {};
    }
    return QStringLiteral(" (Demo: %1 characters of nearby text arrived with the selection.)")
        .arg(text::characterCount(*context));
}

int RewriteClient::maxTokens(const QString& text)
{
    const qsizetype n = text::characterCount(text);
    const qsizetype quarter = n <= 3 ? 1 : n / 4;
    return int(std::clamp<qsizetype>(8 * quarter, kMinOutputTokens, kMaxOutputTokens));
}

}  // namespace lexiward
