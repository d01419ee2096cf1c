#include "state/AppState.h"

#include "rewrite/TextUtil.h"

namespace lexiward {

AppState& AppState::shared()
{
    // Lives for the whole process, like every shared service; never destroyed.
    static AppState* const instance = new AppState;
    return *instance;
}

AppState::AppState(QObject* parent) : QObject(parent), m_modelName(m_selectedProvider.defaultModel()) {}

void AppState::setSelectedProvider(LLMProvider provider)
{
    m_selectedProvider = provider;
    Q_EMIT selectedProviderChanged();
}

void AppState::setModelName(const QString& model)
{
    m_modelName = model;
    Q_EMIT modelNameChanged();
}

void AppState::setApiKey(const QString& key)
{
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

QString AppState::rewriteAPIKey() const
{
    return m_selectedProvider.isRemote() ? text::trimmed(m_apiKey) : QString();
}

std::optional<QString> AppState::providerConfigurationError() const
{
    if (!m_selectedProvider.isRemote()) {
        return std::nullopt;
    }
    if (auto keyError = m_selectedProvider.apiKeyFormatError(rewriteAPIKey())) {
        return keyError;
    }
    return m_selectedProvider.modelValidationError(m_modelName);
}

bool AppState::providerIsReady() const
{
    return !providerConfigurationError().has_value();
}

}  // namespace lexiward
