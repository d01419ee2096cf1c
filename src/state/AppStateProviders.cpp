// Readiness, the connection test, onboarding reversion and launch at login.
#include "state/AppState.h"

#include "platform/LoginItemService.h"
#include "rewrite/TextUtil.h"
#include "state/LaunchAtLogin.h"

#include <QPointer>

namespace lexiward {

namespace {

QString launchAtLoginText(LoginItemService::Status status)
{
    switch (status) {
    case LoginItemService::Status::notRegistered: return QStringLiteral("Lexiward stays off until you open it yourself.");
    case LoginItemService::Status::enabled: return QStringLiteral("Lexiward opens automatically when you log in.");
    case LoginItemService::Status::requiresApproval:
        return QStringLiteral(
            "The desktop needs approval \u2014 open its Startup Applications settings \u2192 allow Lexiward.");
    case LoginItemService::Status::notFound:
        return QStringLiteral("Launch-at-login isn\u2019t available for this install. Install Lexiward and try again.");
    case LoginItemService::Status::unknown: break;
    }
    return QStringLiteral("Couldn\u2019t read launch-at-login status.");
}

}  // namespace

QString AppState::rewriteAPIKey() const
{
    return m_selectedProvider.isRemote() ? text::trimmed(m_apiKey) : QString();
}

std::optional<QString> AppState::providerConfigurationError() const
{
    if (!m_selectedProvider.isRemote()) {
        return std::nullopt;
    }
    if (m_selectedProvider.isLocal()) {
        // The server first: nothing is sent to an address that is malformed or not yet confirmed.
        if (const local::AddressCheck check = localAddressCheck(); check.kind != local::AddressCheck::usable) {
            return check.message;
        }
    }
    if (auto keyError = m_selectedProvider.apiKeyFormatError(rewriteAPIKey())) {
        return keyError;
    }
    return m_selectedProvider.modelValidationError(m_modelName);
}

RewriteSettings AppState::rewriteSettings() const
{
    RewriteSettings settings{m_selectedProvider, rewriteAPIKey(), m_modelName, providerConfigurationError(), QUrl(), false};
    if (m_selectedProvider.isLocal()) {
        const local::AddressCheck check = localAddressCheck();
        settings.serverUrl = check.url;
        settings.plainHttpConfirmed = check.kind == local::AddressCheck::usable && !local::isLoopback(check.url) &&
                                      check.url.scheme().toLower() == u"http";
    }
    return settings;
}

bool AppState::providerIsReady() const
{
    return !providerConfigurationError().has_value();
}

void AppState::testProviderConnection()
{
    if (!m_selectedProvider.isRemote() || m_isTestingProviderConnection) {
        return;
    }
    if (const auto message = providerConfigurationError()) {
        setProviderConnectionState(ProviderConnectionState::failed);
        setProviderStatusMessage(*message);
        return;
    }
    const LLMProvider provider = m_selectedProvider;
    const QString key = rewriteAPIKey();
    const QString model = text::trimmed(m_modelName);
    const QString server = m_localServerAddress;
    if (provider.isLocal()) {
        refreshLocalModels();  // the test is also when a freshly pulled model shows up
    }

    setIsTestingProviderConnection(true);
    setProviderConnectionState(ProviderConnectionState::testing);
    setProviderStatusMessage(QStringLiteral("Testing %1\u2026").arg(provider.displayName()));

    const quint64 id = ++m_nextTestId;
    QPointer<AppState> weak(this);
    TaskHandle test = m_validator(provider, key, model, [weak, id, provider, key, model, server](
                                                            const std::optional<RewriteError>& error) {
        if (!weak) {
            return;
        }
        AppState& self = *weak;
        self.m_connectionTests.remove(id);
        self.setIsTestingProviderConnection(false);
        if (self.m_selectedProvider != provider || self.rewriteAPIKey() != key ||
            text::trimmed(self.m_modelName) != model || (provider.isLocal() && self.m_localServerAddress != server)) {
            self.setProviderConnectionState(ProviderConnectionState::idle);
            self.setProviderStatusMessage(QStringLiteral("The key or model changed. Test the connection again."));
            return;
        }
        if (!error) {
            self.setProviderConnectionState(ProviderConnectionState::connected);
            self.setProviderStatusMessage(QStringLiteral("Connected to %1.").arg(provider.displayName()));
            if (self.m_onboardingState == OnboardingState::providerMissing) {
                self.setOnboardingState(OnboardingState::providerConnected);
            }
            return;
        }
        self.setProviderConnectionState(ProviderConnectionState::failed);
        self.setProviderStatusMessage(RewriteError::sanitize(error->errorDescription()));
    });
    if (test) {
        m_connectionTests.insert(id, std::move(test));
    }
}

void AppState::revertProviderConnectedOnboardingIfNeeded()
{
    if (m_onboardingState == OnboardingState::providerConnected) {
        setOnboardingState(OnboardingState::providerMissing);
    }
}

void AppState::refreshLaunchAtLoginStatus()
{
    const LoginItemService::Status status = m_loginItems.status();
    setLaunchAtLoginEnabledFlag(status == LoginItemService::Status::enabled);
    setLaunchAtLoginMessage(launchAtLoginText(status));
}

void AppState::setLaunchAtLoginEnabled(bool enabled)
{
    const LaunchAtLogin::Result result = LaunchAtLogin::setEnabled(m_loginItems, enabled);
    if (!result.error) {
        refreshLaunchAtLoginStatus();
        return;
    }
    setLaunchAtLoginEnabledFlag(m_loginItems.status() == LoginItemService::Status::enabled);
    setLaunchAtLoginMessage(QStringLiteral("Couldn\u2019t update launch-at-login. ") + RewriteError::sanitize(*result.error));
}

}  // namespace lexiward
