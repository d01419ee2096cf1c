#pragma once

#include "platform/SecretStore.h"
#include "rewrite/AsyncTask.h"
#include "rewrite/LLMProvider.h"
#include "rewrite/LocalServer.h"
#include "rewrite/RewriteClient.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <iterator>
#include <optional>

namespace lexiward {

class AccessibilityApi;
class LoginItemService;
class UserDefaults;

enum class ProviderConnectionState { idle, testing, connected, failed };
/** The actions that may have a shortcut of their own besides the rewrite (none by default). */
enum class ExtraShortcut { undoLast, pasteLast, rewriteApply };
inline constexpr ExtraShortcut kExtraShortcuts[] = {ExtraShortcut::undoLast, ExtraShortcut::pasteLast,
                                                    ExtraShortcut::rewriteApply};
inline constexpr int kExtraShortcutCount = int(std::size(kExtraShortcuts));

/** A combination in the stored encoding (key code, modifier mask). */
struct ShortcutKeys {
    qint64 keyCode = 0;
    qint64 modifiers = 0;
    friend bool operator==(const ShortcutKeys&, const ShortcutKeys&) = default;
};

/** Why a combination cannot be one of Lexiward's shortcuts; `none` when it can. */
enum class ShortcutProblem { none, noModifier, unknownKey, sameAsRewrite, sameAsOther };

enum class OnboardingState { accessibilityMissing, accessibilityGranted, providerMissing, providerConnected, ready };

/**
 * The one observable state object: settings, key and provider status, onboarding progress,
 * accessibility trust, pause, launch at login and the shortcut. Every published property
 * notifies on each assignment, also when the value is unchanged; settings are written to
 * UserDefaults as they are assigned. GUI thread only; the keyring read of the silent key load
 * runs on a worker thread and returns here.
 */
class AppState final : public QObject, public RewriteSettingsSource {
    Q_OBJECT
    Q_PROPERTY(bool isAccessibilityTrusted READ isAccessibilityTrusted NOTIFY isAccessibilityTrustedChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool hasRememberedAPIKey READ hasRememberedAPIKey NOTIFY hasRememberedAPIKeyChanged)
    Q_PROPERTY(QString providerStatusMessage READ providerStatusMessage NOTIFY providerStatusMessageChanged)
    Q_PROPERTY(bool isTestingProviderConnection READ isTestingProviderConnection NOTIFY isTestingProviderConnectionChanged)
    Q_PROPERTY(QString modelName READ modelName WRITE setModelName NOTIFY modelNameChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool launchAtLoginEnabled READ launchAtLoginEnabled NOTIFY launchAtLoginEnabledChanged)
    Q_PROPERTY(QString launchAtLoginMessage READ launchAtLoginMessage NOTIFY launchAtLoginMessageChanged)
    Q_PROPERTY(qint64 shortcutKeyCode READ shortcutKeyCode WRITE setShortcutKeyCode NOTIFY shortcutKeyCodeChanged)
    Q_PROPERTY(qint64 shortcutModifiers READ shortcutModifiers WRITE setShortcutModifiers NOTIFY shortcutModifiersChanged)
    Q_PROPERTY(bool hasShortcutConflict READ hasShortcutConflict WRITE setHasShortcutConflict NOTIFY hasShortcutConflictChanged)

public:
    /** Runs a connection test; RewriteClient::validateConnection unless a test replaces it. */
    using ConnectionValidator =
        std::function<TaskHandle(LLMProvider, const QString& apiKey, const QString& model, RewriteCompletion)>;

    /** Asks a local server for its models; none given means no list is fetched. */
    using ModelLister =
        std::function<TaskHandle(const QUrl& server, const QString& apiKey, std::function<void(const LocalModelList&)>)>;

    struct Services {
        UserDefaults& defaults;
        SecretStore& secrets;
        LoginItemService& loginItems;
        AccessibilityApi& accessibility;
        ConnectionValidator validator;
        ModelLister modelLister = nullptr;
    };

    static constexpr std::chrono::milliseconds kTrustCheckInterval{1000};
    static constexpr qint64 kDefaultShortcutKeyCode = 49;     // Space
    static constexpr qint64 kDefaultShortcutModifiers = 6144;  // Control + Alt

    /** The process-wide instance over UserDefaults::standard() and the installed platform. */
    static AppState& shared();
    /** The rewrite client of the application, reading its settings from shared(). */
    static RewriteClient& sharedRewriteClient();

    /** Reads the settings and starts the silent key load, the trust check and its timer. */
    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // Published properties.
    [[nodiscard]] bool isAccessibilityTrusted() const { return m_isAccessibilityTrusted; }
    [[nodiscard]] const QString& apiKey() const { return m_apiKey; }
    void setApiKey(const QString& key);
    [[nodiscard]] bool hasRememberedAPIKey() const { return m_hasRememberedAPIKey; }
    [[nodiscard]] const QString& providerStatusMessage() const { return m_providerStatusMessage; }
    [[nodiscard]] bool isTestingProviderConnection() const { return m_isTestingProviderConnection; }
    [[nodiscard]] ProviderConnectionState providerConnectionState() const { return m_providerConnectionState; }
    [[nodiscard]] OnboardingState onboardingState() const { return m_onboardingState; }
    void setOnboardingState(OnboardingState state);
    [[nodiscard]] LLMProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(LLMProvider provider);
    [[nodiscard]] const QString& modelName() const { return m_modelName; }
    void setModelName(const QString& model);
    [[nodiscard]] bool isPaused() const { return m_isPaused; }
    void setIsPaused(bool paused);
    [[nodiscard]] bool launchAtLoginEnabled() const { return m_launchAtLoginEnabled; }
    [[nodiscard]] const QString& launchAtLoginMessage() const { return m_launchAtLoginMessage; }
    [[nodiscard]] qint64 shortcutKeyCode() const { return m_shortcutKeyCode; }
    void setShortcutKeyCode(qint64 keyCode);
    [[nodiscard]] qint64 shortcutModifiers() const { return m_shortcutModifiers; }
    void setShortcutModifiers(qint64 modifiers);
    [[nodiscard]] bool hasShortcutConflict() const { return m_hasShortcutConflict; }
    void setHasShortcutConflict(bool conflict);
    /** The shortcut of Undo, Paste Last Rewrite or Rewrite and Apply; none when unset (the default). */
    [[nodiscard]] std::optional<ShortcutKeys> extraShortcut(ExtraShortcut which) const;
    /** Stores it as chosen (shown as a conflict when it breaks a rule); none removes it. */
    void setExtraShortcut(ExtraShortcut which, std::optional<ShortcutKeys> keys);
    /**
     * The rule `which` breaks as chosen now: the main shortcut's rules (a modifier, a key of the
     * list), and never the same combination as the rewrite's or another action's.
     */
    [[nodiscard]] ShortcutProblem extraShortcutProblem(ExtraShortcut which) const;
    /** Set when the platform refused `which`, or it breaks a rule; cleared when it is held. */
    [[nodiscard]] bool hasExtraShortcutConflict(ExtraShortcut which) const;
    void setExtraShortcutConflict(ExtraShortcut which, bool conflict);
    [[nodiscard]] static bool isAllowedShortcutKey(qint64 keyCode);

    // The local provider's server.
    [[nodiscard]] const QString& localServerAddress() const { return m_localServerAddress; }
    /** Stored as typed; a change makes the connection untested again, like a model change. */
    void setLocalServerAddress(const QString& address);
    [[nodiscard]] local::AddressCheck localAddressCheck() const;
    /** The user accepted plain http to the address now set (its origin); persisted. */
    void confirmPlainHttpForLocalServer();
    /** The models the server listed last, and why there are none when there are none. */
    [[nodiscard]] const QStringList& localModels() const { return m_localModels; }
    [[nodiscard]] const QString& localModelsMessage() const { return m_localModelsMessage; }
    /** Asks the local server for its models again (Settings opening, the connection test). */
    void refreshLocalModels();
    /** The selected provider's privacy sentence; the local one names the address. */
    [[nodiscard]] QString privacyDescription() const;

    // Computed.
    [[nodiscard]] std::optional<qint64> lastWorkingShortcutKeyCode() const;
    [[nodiscard]] std::optional<qint64> lastWorkingShortcutModifiers() const;
    /** The key to send: empty for the demo, else apiKey trimmed of white space and line breaks. */
    [[nodiscard]] QString rewriteAPIKey() const;
    /** The first reason the selected provider cannot be used: key check, then model check. */
    [[nodiscard]] std::optional<QString> providerConfigurationError() const;
    [[nodiscard]] bool providerIsReady() const;
    /** Provider, key, model and readiness in one snapshot, for the rewrite client. */
    [[nodiscard]] RewriteSettings rewriteSettings() const override;

    // Accessibility and settings.
    void checkAccessibility(bool requestPrompt);
    void openAccessibilitySettings();
    [[nodiscard]] QString storedModel(LLMProvider provider) const;
    void resetModelToDefault();
    /** The desktop made Lexiward the active application. */
    void applicationDidBecomeActive();

    // Provider connection and onboarding.
    void testProviderConnection();
    void revertProviderConnectedOnboardingIfNeeded();

    // Keys.
    [[nodiscard]] static QString keychainService(LLMProvider provider);
    bool saveAPIKey(bool testAfterSave);
    void loadStoredAPIKey();
    bool forgetStoredAPIKey();
    void loadStoredAPIKeyAsync(bool allowInteraction, bool showMissingMessage);
    /** A silent load is still reading the keyring. */
    [[nodiscard]] bool isLoadingStoredKey() const { return !m_pendingKeyReads.isEmpty(); }
    void applyKeychainReadResult(const KeychainReadResult& result, LLMProvider provider, bool allowInteraction,
                                 bool showMissingMessage);
    void clearInMemoryKeyState(const QString& statusMessage);

    // Launch at login.
    void refreshLaunchAtLoginStatus();
    void setLaunchAtLoginEnabled(bool enabled);

    static const QString kDemoStatusMessage;

Q_SIGNALS:
    void isAccessibilityTrustedChanged();
    void apiKeyChanged();
    void hasRememberedAPIKeyChanged();
    void providerStatusMessageChanged();
    void isTestingProviderConnectionChanged();
    void providerConnectionStateChanged();
    void onboardingStateChanged();
    void selectedProviderChanged();
    void modelNameChanged();
    void isPausedChanged();
    void launchAtLoginEnabledChanged();
    void launchAtLoginMessageChanged();
    void shortcutKeyCodeChanged();
    void shortcutModifiersChanged();
    void hasShortcutConflictChanged();
    /** An extra shortcut or its conflict changed. */
    void extraShortcutsChanged();
    void localServerAddressChanged();
    void localModelsChanged();

private:
    void readShortcut();
    void readExtraShortcuts();
    void persistOnboarding();
    void setIsAccessibilityTrusted(bool trusted);
    void setHasRememberedAPIKey(bool remembered);
    void setProviderStatusMessage(const QString& message);
    void setIsTestingProviderConnection(bool testing);
    void setProviderConnectionState(ProviderConnectionState state);
    void setLaunchAtLoginEnabledFlag(bool enabled);
    void setLaunchAtLoginMessage(const QString& message);

    UserDefaults& m_defaults;
    SecretStore& m_secrets;
    LoginItemService& m_loginItems;
    AccessibilityApi& m_accessibility;
    ConnectionValidator m_validator;

    bool m_isAccessibilityTrusted = false;
    QString m_apiKey;
    bool m_hasRememberedAPIKey = false;
    QString m_providerStatusMessage;
    bool m_isTestingProviderConnection = false;
    ProviderConnectionState m_providerConnectionState = ProviderConnectionState::idle;
    OnboardingState m_onboardingState = OnboardingState::accessibilityMissing;
    LLMProvider m_selectedProvider = LLMProvider::demo;
    QString m_modelName;
    bool m_isPaused = false;
    bool m_launchAtLoginEnabled = false;
    QString m_launchAtLoginMessage;
    qint64 m_shortcutKeyCode = kDefaultShortcutKeyCode;
    qint64 m_shortcutModifiers = kDefaultShortcutModifiers;
    bool m_hasShortcutConflict = false;
    std::optional<ShortcutKeys> m_extraShortcuts[kExtraShortcutCount];
    bool m_extraShortcutConflicts[kExtraShortcutCount] = {};

    QString m_localServerAddress;
    QStringList m_confirmedPlainHttp;  // origins
    QStringList m_localModels;
    QString m_localModelsMessage;
    TaskHandle m_modelList;
    ModelLister m_modelLister;

    QTimer m_trustTimer;
    QHash<quint64, TaskHandle> m_connectionTests;  // running tests; several may overlap
    quint64 m_nextTestId = 0;
    QList<QObject*> m_pendingKeyReads;             // watchers of silent loads still reading
};

}  // namespace lexiward
