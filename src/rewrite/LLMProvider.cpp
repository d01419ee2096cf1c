#include "rewrite/LLMProvider.h"

#include "rewrite/TextUtil.h"

namespace lexiward {

namespace {

const QString kOpenAIKeyPrefix = QStringLiteral("sk-");
const QString kGroqKeyPrefix = QStringLiteral("gsk_");
const QString kCerebrasKeyPrefix = QStringLiteral("csk-");
const QString kAnthropicKeyPrefix = QStringLiteral("sk-ant-");  // begins with the OpenAI prefix

bool containsLineBreakOrSpace(const QString& s)
{
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u' ' || (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<LLMProvider> LLMProvider::fromRawValue(QStringView raw)
{
    for (const Case c : allCases) {
        if (LLMProvider(c).rawValue() == raw) {
            return LLMProvider(c);
        }
    }
    return std::nullopt;
}

QString LLMProvider::rawValue() const
{
    switch (m_case) {
    case demo: return QStringLiteral("demo");
    case openAI: return QStringLiteral("openAI");
    case groq: return QStringLiteral("groq");
    case cerebras: return QStringLiteral("cerebras");
    case anthropic: return QStringLiteral("anthropic");
    case local: return QStringLiteral("local");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMProvider::displayName() const
{
    switch (m_case) {
    case demo: return QStringLiteral("On-device demo");
    case openAI: return QStringLiteral("OpenAI");
    case groq: return QStringLiteral("Groq");
    case cerebras: return QStringLiteral("Cerebras");
    case anthropic: return QStringLiteral("Anthropic");
    case local: return QStringLiteral("Local Model");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMProvider::defaultModel() const
{
    switch (m_case) {
    case demo: return QStringLiteral("Local rules");
    case openAI: return QStringLiteral("gpt-4.1-mini");
    case groq: return QStringLiteral("llama-3.3-70b-versatile");
    case cerebras: return QStringLiteral("gpt-oss-120b");
    case anthropic: return QStringLiteral("claude-haiku-4-5");
    case local: return QStringLiteral("llama3.2");  // the small model Ollama's own examples pull
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMProvider::keyPrefix() const
{
    switch (m_case) {
    case demo: return {};
    case openAI: return kOpenAIKeyPrefix;
    case groq: return kGroqKeyPrefix;
    case cerebras: return kCerebrasKeyPrefix;
    case anthropic: return kAnthropicKeyPrefix;
    case local: return {};
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMProvider::apiKeyPlaceholder() const
{
    if (m_case == local) {
        return QStringLiteral("Optional");
    }
    return isRemote() ? keyPrefix() + QStringLiteral("...") : QString();
}

QString LLMProvider::privacyDescription() const
{
    if (m_case == demo) {
        return QStringLiteral("Runs locally and never sends selected text off your computer.");
    }
    if (m_case == local) {
        return localPrivacyDescription(QString());
    }
    return QStringLiteral("Only text you explicitly rewrite is sent to %1.").arg(displayName());
}

QString LLMProvider::localPrivacyDescription(const QString& address)
{
    if (address.isEmpty()) {
        return QStringLiteral("Only text you explicitly rewrite is sent, to the server address above and nowhere else.");
    }
    return QStringLiteral("Only text you explicitly rewrite is sent, to %1 and nowhere else.").arg(address);
}

QString LLMProvider::endpointPath() const
{
    switch (m_case) {
    case demo: return {};
    case openAI: return QStringLiteral("/v1/responses");
    case groq: return QStringLiteral("/openai/v1/chat/completions");
    case cerebras: return QStringLiteral("/v1/chat/completions");
    case anthropic: return QStringLiteral("/v1/messages");
    case local: return QStringLiteral("/chat/completions");
    }
    Q_UNREACHABLE();
    return {};
}

QString LLMProvider::defaultApiHost() const
{
    switch (m_case) {
    case demo: return {};
    case openAI: return QStringLiteral("api.openai.com");
    case groq: return QStringLiteral("api.groq.com");
    case cerebras: return QStringLiteral("api.cerebras.ai");
    case anthropic: return QStringLiteral("api.anthropic.com");
    case local: return {};
    }
    Q_UNREACHABLE();
    return {};
}

std::optional<QString> LLMProvider::modelValidationError(const QString& model) const
{
    if (m_case == demo) {
        return std::nullopt;
    }
    const QString name = displayName();
    const QString trimmedModel = text::trimmed(model);
    if (trimmedModel.isEmpty()) {
        return QStringLiteral("Choose a %1 model in Settings.").arg(name);
    }
    if (text::characterCount(trimmedModel) > 128) {
        return QStringLiteral("That model name is too long for %1.").arg(name);
    }
    if (containsLineBreakOrSpace(trimmedModel)) {
        return QStringLiteral("Model names cannot contain spaces. Enter a single %1 model id.").arg(name);
    }
    const QString lower = trimmedModel.toLower();
    for (const Case c : remoteCases) {
        if (lower.startsWith(LLMProvider(c).keyPrefix())) {
            return QStringLiteral(
                "That looks like an API key, not a model. Paste the key in the API Key field.");
        }
    }
    const bool claude = lower.startsWith(QStringLiteral("claude"));
    switch (m_case) {
    case demo: return std::nullopt;
    case openAI: {
        if (claude) {
            return QStringLiteral("OpenAI models do not use Claude ids. Try something like gpt-4.1-mini.");
        }
        static const std::array<QString, 6> accepted{
            QStringLiteral("gpt-"), QStringLiteral("o1"),       QStringLiteral("o3"),
            QStringLiteral("o4"),   QStringLiteral("chatgpt-"), QStringLiteral("text-")};
        for (const QString& prefix : accepted) {
            if (lower.startsWith(prefix)) {
                return std::nullopt;
            }
        }
        return QStringLiteral("OpenAI model ids usually start with gpt- or o1/o3/o4. Try gpt-4.1-mini.");
    }
    case groq:
        if (claude) {
            return QStringLiteral("Groq does not serve Claude models. Try llama-3.3-70b-versatile.");
        }
        return std::nullopt;
    case cerebras:
        if (claude) {
            return QStringLiteral("Cerebras does not serve Claude models. Try gpt-oss-120b.");
        }
        return std::nullopt;
    case anthropic:
        if (claude) {
            return std::nullopt;
        }
        return QStringLiteral("Anthropic model ids start with claude-. Try claude-haiku-4-5.");
    case local: return std::nullopt;  // a server names its models as it likes (llama3.2:3b, org/model)
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

std::optional<QString> LLMProvider::apiKeyFormatError(const QString& key) const
{
    if (m_case == demo) {
        return std::nullopt;
    }
    const QString trimmedKey = text::trimmed(key);
    if (trimmedKey.isEmpty() && m_case == local) {
        return std::nullopt;  // most local servers want no key
    }
    if (trimmedKey.isEmpty()) {
        return QStringLiteral("Enter a %1 API key in Settings.").arg(displayName());
    }
    if (text::containsControlCharacter(trimmedKey)) {
        // A key wrapped over lines by a copy would otherwise end up as extra request headers.
        return QStringLiteral("API keys are one line of text. Paste the %1 key again without line breaks.")
            .arg(displayName());
    }
    switch (m_case) {
    case demo: return std::nullopt;
    case openAI:
        if (trimmedKey.startsWith(kAnthropicKeyPrefix)) {
            return QStringLiteral("That looks like an Anthropic key. Paste an OpenAI key (%1\u2026).")
                .arg(kOpenAIKeyPrefix);
        }
        if (trimmedKey.startsWith(kOpenAIKeyPrefix)) {
            return std::nullopt;
        }
        return QStringLiteral("OpenAI API keys usually start with %1.").arg(kOpenAIKeyPrefix);
    case groq:
        if (trimmedKey.startsWith(kGroqKeyPrefix)) {
            return std::nullopt;
        }
        return QStringLiteral("Groq API keys usually start with %1.").arg(kGroqKeyPrefix);
    case cerebras:
        if (trimmedKey.startsWith(kAnthropicKeyPrefix) || trimmedKey.startsWith(kGroqKeyPrefix)) {
            return QStringLiteral("That key looks like it belongs to another provider.");
        }
        return std::nullopt;
    case anthropic:
        if (trimmedKey.startsWith(kAnthropicKeyPrefix)) {
            return std::nullopt;
        }
        return QStringLiteral("Anthropic API keys usually start with %1.").arg(kAnthropicKeyPrefix);
    case local: return std::nullopt;  // whatever token the server was started with
    }
    Q_UNREACHABLE();
    return std::nullopt;
}

}  // namespace lexiward
