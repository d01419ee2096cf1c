#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace lexiward {

/**
 * The closed list of rewrite back-ends and everything fixed per provider. Used like an
 * enumeration (`LLMProvider::openAI`, `switch (provider)`) with the catalogue's properties
 * and the two input checks as members.
 */
class LLMProvider final {
public:
    enum Case { demo, openAI, groq, cerebras, anthropic, local };

    constexpr LLMProvider(Case c) : m_case(c) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Case() const { return m_case; }  // NOLINT(google-explicit-constructor)

    static constexpr std::array<Case, 6> allCases{demo, openAI, groq, cerebras, anthropic, local};
    /** The cloud vendors: each has a key prefix, an API host and needs a key. */
    static constexpr std::array<Case, 4> remoteCases{openAI, groq, cerebras, anthropic};
    /** What onboarding offers: every provider that sends text somewhere, the demo excepted. */
    static constexpr std::array<Case, 5> onboardingCases{openAI, groq, cerebras, anthropic, local};

    /** Accepts exactly the six raw values, case-sensitive; anything else is no provider. */
    [[nodiscard]] static std::optional<LLMProvider> fromRawValue(QStringView raw);

    [[nodiscard]] QString rawValue() const;
    [[nodiscard]] QString id() const { return rawValue(); }
    [[nodiscard]] QString displayName() const;
    [[nodiscard]] QString defaultModel() const;
    [[nodiscard]] QString apiKeyPlaceholder() const;
    [[nodiscard]] QString privacyDescription() const;
    /** The local provider's privacy sentence naming the server address it sends to. */
    [[nodiscard]] static QString localPrivacyDescription(const QString& address);
    /** Sends the selected text over the network: every case but the demo. */
    [[nodiscard]] bool isRemote() const { return m_case != demo; }
    /** A model server the user runs, at an address from Settings; a key is optional. */
    [[nodiscard]] bool isLocal() const { return m_case == local; }
    [[nodiscard]] bool needsApiKey() const { return isRemote() && !isLocal(); }

    /** The fixed beginning the vendor gives its keys; empty for the demo and a local server. */
    [[nodiscard]] QString keyPrefix() const;
    /**
     * Path of the streaming endpoint on the vendor's API host; empty for the demo. For a local
     * server the path below its address (which ends in /v1 for most servers).
     */
    [[nodiscard]] QString endpointPath() const;
    /** The vendor's API host (https); empty for the demo and a local server. */
    [[nodiscard]] QString defaultApiHost() const;

    /** Absent when the model name is acceptable, else the message to show. */
    [[nodiscard]] std::optional<QString> modelValidationError(const QString& model) const;
    /** Absent when the key looks acceptable for this provider, else the message to show. */
    [[nodiscard]] std::optional<QString> apiKeyFormatError(const QString& key) const;

private:
    Case m_case;
};

}  // namespace lexiward
