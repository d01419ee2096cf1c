#pragma once

#include "rewrite/LLMProvider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace lexiward {

enum class ProviderConnectionState { idle, testing, connected, failed };
enum class OnboardingState { accessibilityMissing, accessibilityGranted, providerMissing, providerConnected, ready };

/**
 * The one observable state object. Every published property notifies on each assignment,
 * also when the value is unchanged. Lives on the GUI thread.
 */
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName NOTIFY modelNameChanged)

public:
    /** The process-wide instance, created on first use. */
    static AppState& shared();

    /** Only shared() and tests make one. */
    explicit AppState(QObject* parent = nullptr);

    [[nodiscard]] LLMProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(LLMProvider provider);

    [[nodiscard]] const QString& modelName() const { return m_modelName; }
    void setModelName(const QString& model);

    [[nodiscard]] const QString& apiKey() const { return m_apiKey; }
    void setApiKey(const QString& key);

    /** The key to send: empty for the demo, else apiKey trimmed of white space and line breaks. */
    [[nodiscard]] QString rewriteAPIKey() const;
    /** The first reason the selected provider cannot be used: key check, then model check. */
    [[nodiscard]] std::optional<QString> providerConfigurationError() const;
    [[nodiscard]] bool providerIsReady() const;

Q_SIGNALS:
    void selectedProviderChanged();
    void modelNameChanged();
    void apiKeyChanged();

private:
    LLMProvider m_selectedProvider = LLMProvider::demo;
    QString m_modelName;
    QString m_apiKey;
};

}  // namespace lexiward
