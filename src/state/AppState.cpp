#include "state/AppState.h"

#include "platform/AccessibilityApi.h"
#include "platform/LoginItemService.h"
#include "platform/Platform.h"
#include "rewrite/TextUtil.h"
#include "state/UserDefaults.h"

#include <QFutureWatcher>
#include <QPointer>

namespace lexiward {

namespace {

const QString kSelectedProviderKey = QStringLiteral("selectedProvider");
const QString kIsPausedKey = QStringLiteral("isPaused");
const QString kShortcutKeyCodeKey = QStringLiteral("shortcutKeyCode");
const QString kShortcutModifiersKey = QStringLiteral("shortcutModifiers");
const QString kLastWorkingKeyCodeKey = QStringLiteral("lastWorkingShortcutKeyCode");
const QString kLastWorkingModifiersKey = QStringLiteral("lastWorkingShortcutModifiers");
const QString kOnboardingCompletedKey = QStringLiteral("onboardingCompleted");
const QString kLocalServerKey = QStringLiteral("localServer.address");
const QString kLocalPlainHttpKey = QStringLiteral("localServer.plainHttpConfirmed");  // origins, space-separated

QString modelKey(LLMProvider provider)
{
    return QStringLiteral("model.") + provider.rawValue();
}

// The extra shortcuts' keys, named like the rewrite's ("shortcutKeyCode", "shortcutModifiers").
QString extraKeyPrefix(ExtraShortcut which)
{
    switch (which) {
    case ExtraShortcut::undoLast: break;
    case ExtraShortcut::pasteLast: return QStringLiteral("pasteLast");
    case ExtraShortcut::rewriteApply: return QStringLiteral("rewriteApply");
    }
    return QStringLiteral("undoLast");
}

QString extraKeyCodeKey(ExtraShortcut which)
{
    return extraKeyPrefix(which) + QStringLiteral("ShortcutKeyCode");
}

QString extraModifiersKey(ExtraShortcut which)
{
    return extraKeyPrefix(which) + QStringLiteral("ShortcutModifiers");
}

}  // namespace

bool AppState::isAllowedShortcutKey(qint64 keyCode)
{
    return keyCode == 49 || keyCode == 36 || keyCode == 15 || keyCode == 35;  // Space, Return, R, P
}

const QString AppState::kDemoStatusMessage = QStringLiteral("On-device demo is ready \u2014 no network, no API key.");

AppState& AppState::shared()
{
    static AppState* const instance = [] {
        const Platform& platform = Platform::current();
        return new AppState(Services{
            UserDefaults::standard(), *platform.secrets, *platform.loginItems, *platform.accessibility,
            [](LLMProvider p, const QString& key, const QString& model, RewriteCompletion done) {
                // Taken with the test's own snapshot: the test starts from here at once.
                const RewriteSettings settings = shared().rewriteSettings();
                return sharedRewriteClient().validateConnection(p, key, model, std::move(done), settings.serverUrl,
                                                                settings.plainHttpConfirmed);
            },
            [](const QUrl& server, const QString& key, std::function<void(const LocalModelList&)> done) {
                return sharedRewriteClient().localServer().listModels(server, key, std::move(done));
            }});
    }();
    return *instance;
}

RewriteClient& AppState::sharedRewriteClient()
{
    static RewriteClient* const instance = new RewriteClient(shared());
    return *instance;
}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent),
      m_defaults(services.defaults),
      m_secrets(services.secrets),
      m_loginItems(services.loginItems),
      m_accessibility(services.accessibility),
      m_validator(std::move(services.validator)),
      m_modelLister(std::move(services.modelLister))
{
    // Assignments here are the first values: no change chain runs and nothing is written,
    // except the shortcut reset and the onboarding persistence.
    refreshLaunchAtLoginStatus();  // the text at once; flag and text again below, in order

    m_selectedProvider = LLMProvider::fromRawValue(m_defaults.stringValue(kSelectedProviderKey).value_or(QString()))
                             .value_or(LLMProvider::demo);
    m_modelName = storedModel(m_selectedProvider);
    m_isPaused = m_defaults.boolValue(kIsPausedKey);
    readShortcut();
    readExtraShortcuts();
    const std::optional<QString> server = m_defaults.stringValue(kLocalServerKey);
    m_localServerAddress = server && !server->isEmpty() ? *server : QString::fromLatin1(local::kDefaultAddress);
    m_confirmedPlainHttp =
        m_defaults.stringValue(kLocalPlainHttpKey).value_or(QString()).split(u' ', Qt::SkipEmptyParts);

    if (m_selectedProvider.isRemote()) {
        loadStoredAPIKeyAsync(false, false);
    } else {
        m_providerConnectionState = ProviderConnectionState::connected;
        m_providerStatusMessage = kDemoStatusMessage;
    }

    m_isAccessibilityTrusted = m_accessibility.isProcessTrusted();
    if (!m_isAccessibilityTrusted) {
        m_onboardingState = OnboardingState::accessibilityMissing;
    } else {
        m_onboardingState = m_defaults.boolValue(kOnboardingCompletedKey) ? OnboardingState::ready
                                                                          : OnboardingState::providerMissing;
    }
    persistOnboarding();

    refreshLaunchAtLoginStatus();

    m_trustTimer.setInterval(kTrustCheckInterval);
    m_trustTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_trustTimer, &QTimer::timeout, this, [this] { checkAccessibility(false); });
    m_trustTimer.start();
}

AppState::~AppState()
{
    // A keyring read still running uses the secret store: let it finish first.
    for (QObject* pending : std::as_const(m_pendingKeyReads)) {
        static_cast<QFutureWatcher<KeychainReadResult>*>(pending)->waitForFinished();
    }
    for (const TaskHandle& test : std::as_const(m_connectionTests)) {
        test->cancel();
    }
}

void AppState::readShortcut()
{
    const std::optional<qint64> modifiers = m_defaults.integerValue(kShortcutModifiersKey);
    const std::optional<qint64> keyCode = m_defaults.integerValue(kShortcutKeyCodeKey);
    if ((modifiers && *modifiers == 0) || (keyCode && !isAllowedShortcutKey(*keyCode))) {
        m_shortcutKeyCode = kDefaultShortcutKeyCode;
        m_shortcutModifiers = kDefaultShortcutModifiers;
        m_defaults.setInteger(kShortcutKeyCodeKey, kDefaultShortcutKeyCode);
        m_defaults.setInteger(kShortcutModifiersKey, kDefaultShortcutModifiers);
        m_defaults.remove(kLastWorkingModifiersKey);
        m_defaults.remove(kLastWorkingKeyCodeKey);
        return;
    }
    m_shortcutKeyCode = keyCode.value_or(kDefaultShortcutKeyCode);
    m_shortcutModifiers = modifiers.value_or(kDefaultShortcutModifiers);
}

void AppState::readExtraShortcuts()
{
    for (const ExtraShortcut which : kExtraShortcuts) {
        const std::optional<qint64> keyCode = m_defaults.integerValue(extraKeyCodeKey(which));
        const std::optional<qint64> modifiers = m_defaults.integerValue(extraModifiersKey(which));
        if (!keyCode && !modifiers) {
            continue;
        }
        // Half a combination, or one the rules refuse, was never usable: back to unset, as the
        // rewrite's goes back to its default.
        if (!keyCode || !modifiers || *modifiers == 0 || !isAllowedShortcutKey(*keyCode)) {
            m_defaults.remove(extraKeyCodeKey(which));
            m_defaults.remove(extraModifiersKey(which));
            continue;
        }
        m_extraShortcuts[int(which)] = ShortcutKeys{*keyCode, *modifiers};
    }
}

std::optional<ShortcutKeys> AppState::extraShortcut(ExtraShortcut which) const
{
    return m_extraShortcuts[int(which)];
}

void AppState::setExtraShortcut(ExtraShortcut which, std::optional<ShortcutKeys> keys)
{
    m_extraShortcuts[int(which)] = keys;
    if (keys) {
        m_defaults.setInteger(extraKeyCodeKey(which), keys->keyCode);
        m_defaults.setInteger(extraModifiersKey(which), keys->modifiers);
    } else {
        m_defaults.remove(extraKeyCodeKey(which));
        m_defaults.remove(extraModifiersKey(which));
    }
    Q_EMIT extraShortcutsChanged();
}

ShortcutProblem AppState::extraShortcutProblem(ExtraShortcut which) const
{
    const std::optional<ShortcutKeys> keys = m_extraShortcuts[int(which)];
    if (!keys) {
        return ShortcutProblem::none;
    }
    if (keys->modifiers == 0) {
        return ShortcutProblem::noModifier;
    }
    if (!isAllowedShortcutKey(keys->keyCode)) {
        return ShortcutProblem::unknownKey;
    }
    if (*keys == ShortcutKeys{m_shortcutKeyCode, m_shortcutModifiers}) {
        return ShortcutProblem::sameAsRewrite;
    }
    for (const ExtraShortcut other : kExtraShortcuts) {
        if (other != which && m_extraShortcuts[int(other)] == keys) {
            return ShortcutProblem::sameAsOther;
        }
    }
    return ShortcutProblem::none;
}

bool AppState::hasExtraShortcutConflict(ExtraShortcut which) const
{
    return m_extraShortcutConflicts[int(which)];
}

void AppState::setExtraShortcutConflict(ExtraShortcut which, bool conflict)
{
    m_extraShortcutConflicts[int(which)] = conflict;
    Q_EMIT extraShortcutsChanged();
}

std::optional<qint64> AppState::lastWorkingShortcutKeyCode() const
{
    return m_defaults.integerValue(kLastWorkingKeyCodeKey);
}

std::optional<qint64> AppState::lastWorkingShortcutModifiers() const
{
    return m_defaults.integerValue(kLastWorkingModifiersKey);
}

QString AppState::storedModel(LLMProvider provider) const
{
    const std::optional<QString> stored = m_defaults.stringValue(modelKey(provider));
    return stored && !stored->isEmpty() ? *stored : provider.defaultModel();
}

void AppState::resetModelToDefault()
{
    setModelName(m_selectedProvider.defaultModel());
}

// Change chains.

void AppState::setApiKey(const QString& key)
{
    const bool changed = key != m_apiKey;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
    if (!changed) {
        return;
    }
    setProviderConnectionState(ProviderConnectionState::idle);
    if (m_isTestingProviderConnection) {
        setIsTestingProviderConnection(false);
    }
    revertProviderConnectedOnboardingIfNeeded();
}

void AppState::setSelectedProvider(LLMProvider provider)
{
    const bool changed = provider != m_selectedProvider;
    m_selectedProvider = provider;
    Q_EMIT selectedProviderChanged();
    if (!changed) {
        return;
    }
    m_defaults.setString(kSelectedProviderKey, provider.rawValue());
    clearInMemoryKeyState(QString());
    setModelName(storedModel(provider));
    revertProviderConnectedOnboardingIfNeeded();
    if (provider.isLocal()) {
        refreshLocalModels();
    }
    if (provider.isRemote()) {
        loadStoredAPIKeyAsync(false, false);
    } else {
        setProviderConnectionState(ProviderConnectionState::connected);
        setProviderStatusMessage(kDemoStatusMessage);
    }
}

void AppState::setModelName(const QString& model)
{
    const bool changed = model != m_modelName;
    m_modelName = model;
    Q_EMIT modelNameChanged();
    m_defaults.setString(modelKey(m_selectedProvider), model);  // also when unchanged
    if (!changed) {
        return;
    }
    setProviderConnectionState(m_selectedProvider.isRemote() ? ProviderConnectionState::idle
                                                             : ProviderConnectionState::connected);
    revertProviderConnectedOnboardingIfNeeded();
}

void AppState::setLocalServerAddress(const QString& address)
{
    const bool changed = address != m_localServerAddress;
    m_localServerAddress = address;
    Q_EMIT localServerAddressChanged();
    m_defaults.setString(kLocalServerKey, address);
    if (!changed) {
        return;
    }
    if (!m_localModels.isEmpty() || !m_localModelsMessage.isEmpty()) {
        m_localModels.clear();  // they were another server's
        m_localModelsMessage.clear();
        Q_EMIT localModelsChanged();
    }
    if (m_selectedProvider.isLocal()) {
        setProviderConnectionState(ProviderConnectionState::idle);
        revertProviderConnectedOnboardingIfNeeded();
    }
}

local::AddressCheck AppState::localAddressCheck() const
{
    return local::checkAddress(m_localServerAddress, m_confirmedPlainHttp);
}

void AppState::confirmPlainHttpForLocalServer()
{
    const local::AddressCheck check = localAddressCheck();
    if (check.kind != local::AddressCheck::needsConfirmation) {
        return;
    }
    m_confirmedPlainHttp.append(local::origin(check.url));
    m_defaults.setString(kLocalPlainHttpKey, m_confirmedPlainHttp.join(u' '));
    Q_EMIT localServerAddressChanged();  // the same address, now usable
}

void AppState::refreshLocalModels()
{
    const local::AddressCheck check = localAddressCheck();
    if (!m_selectedProvider.isLocal() || !m_modelLister || check.kind != local::AddressCheck::usable) {
        return;
    }
    QPointer<AppState> weak(this);
    const QString address = m_localServerAddress;
    m_modelList = m_modelLister(check.url, rewriteAPIKey(), [weak, address](const LocalModelList& list) {
        if (!weak || weak->m_localServerAddress != address) {
            return;  // the address changed meanwhile: that list belongs to another server
        }
        weak->m_localModels = list.models;
        weak->m_localModelsMessage = list.error.value_or(QString());
        weak->m_modelList.reset();
        Q_EMIT weak->localModelsChanged();
    });
}

QString AppState::privacyDescription() const
{
    if (m_selectedProvider.isLocal()) {
        const local::AddressCheck check = localAddressCheck();
        return LLMProvider::localPrivacyDescription(check.kind == local::AddressCheck::malformed
                                                        ? QString()
                                                        : local::display(check.url));
    }
    return m_selectedProvider.privacyDescription();
}

void AppState::setIsPaused(bool paused)
{
    m_isPaused = paused;
    Q_EMIT isPausedChanged();
    m_defaults.setBool(kIsPausedKey, paused);
}

void AppState::setShortcutKeyCode(qint64 keyCode)
{
    m_shortcutKeyCode = keyCode;
    Q_EMIT shortcutKeyCodeChanged();
    m_defaults.setInteger(kShortcutKeyCodeKey, keyCode);
}

void AppState::setShortcutModifiers(qint64 modifiers)
{
    m_shortcutModifiers = modifiers;
    Q_EMIT shortcutModifiersChanged();
    m_defaults.setInteger(kShortcutModifiersKey, modifiers);
}

void AppState::setOnboardingState(OnboardingState state)
{
    m_onboardingState = state;
    Q_EMIT onboardingStateChanged();
    persistOnboarding();
}

void AppState::persistOnboarding()
{
    if (m_onboardingState == OnboardingState::ready) {
        m_defaults.setBool(kOnboardingCompletedKey, true);
    }
}

// Accessibility.

void AppState::checkAccessibility(bool requestPrompt)
{
    const bool trusted = requestPrompt ? m_accessibility.requestTrust() : m_accessibility.isProcessTrusted();
    if (trusted == m_isAccessibilityTrusted) {
        return;  // an unchanged answer does not disturb observers
    }
    setIsAccessibilityTrusted(trusted);
    if (trusted && m_onboardingState == OnboardingState::accessibilityMissing) {
        setOnboardingState(OnboardingState::accessibilityGranted);
    }
}

void AppState::openAccessibilitySettings()
{
    checkAccessibility(true);
    m_accessibility.openAccessibilitySettings();
}

void AppState::applicationDidBecomeActive()
{
    checkAccessibility(false);
    refreshLaunchAtLoginStatus();
}

// Plain setters: notify on every assignment.
#define LEXIWARD_SETTER(Name, Type, member, signal) \
    void AppState::Name(Type value)                 \
    {                                               \
        member = value;                             \
        Q_EMIT signal();                            \
    }

LEXIWARD_SETTER(setIsAccessibilityTrusted, bool, m_isAccessibilityTrusted, isAccessibilityTrustedChanged)
LEXIWARD_SETTER(setHasRememberedAPIKey, bool, m_hasRememberedAPIKey, hasRememberedAPIKeyChanged)
LEXIWARD_SETTER(setProviderStatusMessage, const QString&, m_providerStatusMessage, providerStatusMessageChanged)
LEXIWARD_SETTER(setIsTestingProviderConnection, bool, m_isTestingProviderConnection, isTestingProviderConnectionChanged)
LEXIWARD_SETTER(setProviderConnectionState, ProviderConnectionState, m_providerConnectionState,
                providerConnectionStateChanged)
LEXIWARD_SETTER(setLaunchAtLoginEnabledFlag, bool, m_launchAtLoginEnabled, launchAtLoginEnabledChanged)
LEXIWARD_SETTER(setLaunchAtLoginMessage, const QString&, m_launchAtLoginMessage, launchAtLoginMessageChanged)
LEXIWARD_SETTER(setHasShortcutConflict, bool, m_hasShortcutConflict, hasShortcutConflictChanged)

#undef LEXIWARD_SETTER

}  // namespace lexiward
