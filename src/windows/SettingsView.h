#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lexiward {

class AppState;
enum class ExtraShortcut;
class ShortcutRouteView;
class StatusLine;
class UserDefaults;

/**
 * The content of the Settings window: provider and key, keyboard shortcut, general switches,
 * enabled applications and permissions, in five sections that fill 500 × 700 (scrolling when
 * taller). It keeps nothing of its own: every control shows AppState (or the per-application
 * switches in UserDefaults) and redraws on each change, wherever it came from; every action
 * calls AppState. Showing it refreshes the accessibility trust and the launch-at-login status.
 */
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 700;

    /** Over the standard settings; `applyShortcut` registers the shortcut now stored in AppState. */
    SettingsView(AppState& state, std::function<void()> applyShortcut, QWidget* parent = nullptr);
    /** Reads and writes the per-application switches in `appSwitches`. */
    SettingsView(AppState& state, UserDefaults& appSwitches, std::function<void()> applyShortcut,
                 QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {kWidth, kHeight}; }

    /** The controls, for tests. */
    struct Controls {
        QComboBox* provider;
        QWidget* demoPart;
        StatusLine* demoReady;
        QLabel* demoPrivacy;
        QWidget* remotePart;
        QComboBox* serverAddress;   // the local provider: its server, with the usual ports offered
        StatusLine* serverStatus;   // why the address cannot be used yet
        QPushButton* allowPlainHttp;
        QComboBox* localModel;      // the local provider's model: the server's list, or typed
        StatusLine* localModelsStatus;
        QLineEdit* model;
        QPushButton* modelDefault;
        QLineEdit* apiKey;
        QPushButton* saveKey;
        QPushButton* testConnection;
        QPushButton* loadKey;
        QPushButton* forgetKey;
        StatusLine* keyringLine;
        StatusLine* providerStatus;
        QLabel* remotePrivacy;
        QLabel* keyHint;
        QCheckBox* control;
        QCheckBox* alt;
        QCheckBox* super;
        QComboBox* key;
        QPushButton* applyShortcut;
        StatusLine* conflict;
        /** Undo, Paste Last Rewrite and Rewrite and Apply's own shortcuts, by ExtraShortcut: unset ("None") by default. */
        struct ExtraShortcutRow {
            QCheckBox* control;
            QCheckBox* alt;
            QCheckBox* super;
            QComboBox* key;  // "None" first
            StatusLine* conflict;
        };
        ExtraShortcutRow extraShortcuts[3];
        ShortcutRouteView* shortcutRoute;  // what applies in this session, and the GNOME offer
        QCheckBox* openAtLogin;
        QLabel* launchAtLoginMessage;
        QPushButton* openStartupApplications;
        QCheckBox* pause;
        QCheckBox* sendNearbyText;  // off by default
        QList<QCheckBox*> appGroups;  // in the policy's order
        QCheckBox* otherApps;
        QLabel* accessibilitySymbol;
        QLabel* accessibilityDetail;
        QPushButton* turnOnAccessibility;
        QPushButton* refreshAccessibility;
        QScrollArea* scroll;
    };
    [[nodiscard]] const Controls& controls() const { return m_c; }

    /** Whether a startup-applications page is known for this desktop (tests replace it). */
    std::function<bool()> startupApplicationsAvailable;
    /** Opens that page (tests replace it). */
    std::function<void()> openStartupApplications;
    /** Asks the user to accept plain http to `host`, naming the risk (tests replace it). */
    std::function<bool(const QString& host)> confirmPlainHttp;

public Q_SLOTS:
    /** Redraws every control from the state. */
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* addSection(QVBoxLayout* content, const QString& title);
    void buildProvider(QVBoxLayout* content);
    void buildShortcut(QVBoxLayout* content);
    void buildGeneral(QVBoxLayout* content);
    void buildEnabledApps(QVBoxLayout* content);
    void buildPermissions(QVBoxLayout* content);
    void refreshProvider();
    void refreshLocalServer();
    void refreshShortcut();
    void refreshGeneral();
    void refreshEnabledApps();
    void refreshPermissions();
    void setModifier(qint64 bit, bool on);
    void buildExtraShortcut(QWidget* card, QFormLayout* form, ExtraShortcut which, const QString& label);
    void refreshExtraShortcut(ExtraShortcut which);
    /** The action's name as Settings shows it ("Undo Last Rewrite"). */
    [[nodiscard]] static QString extraShortcutLabel(ExtraShortcut which);

    AppState& m_state;
    UserDefaults& m_appSwitches;
    std::function<void()> m_applyShortcut;
    Controls m_c{};
    QFormLayout* m_remoteForm = nullptr;
};

}  // namespace lexiward
