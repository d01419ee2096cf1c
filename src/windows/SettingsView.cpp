#include "windows/SettingsView.h"

#include "selection/AppCapabilityManager.h"
#include "selection/NearbyText.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "windows/AccessibleComboBox.h"
#include "windows/StartupApplicationsSettings.h"
#include "windows/StatusLine.h"
#include "windows/WindowStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace lexiward {

namespace {

// A button title shows a literal ampersand only when doubled.
QString buttonTitle(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

void setLineText(QLineEdit* field, const QString& text)
{
    if (field->text() != text) {
        field->setText(text);  // only when it differs, so the cursor stays where the user types
    }
}

}  // namespace

SettingsView::SettingsView(AppState& state, std::function<void()> applyShortcut, QWidget* parent)
    : SettingsView(state, UserDefaults::standard(), std::move(applyShortcut), parent)
{
}

SettingsView::SettingsView(AppState& state, UserDefaults& appSwitches, std::function<void()> applyShortcut,
                           QWidget* parent)
    : QWidget(parent),
      startupApplicationsAvailable([] { return StartupApplicationsSettings::forThisSession().has_value(); }),
      openStartupApplications([] { StartupApplicationsSettings::open(); }),
      confirmPlainHttp([this](const QString& host) {
          return QMessageBox::warning(
                     this, QStringLiteral("Send Text Unencrypted?"),
                     QStringLiteral("Plain http to %1 sends the text you rewrite, and any key, across the network "
                                    "unencrypted: anyone on that network can read it.\n\nAllow it for this address?")
                         .arg(host),
                     QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Yes;
      }),
      m_state(state),
      m_appSwitches(appSwitches),
      m_applyShortcut(std::move(applyShortcut))
{
    AccessibleComboBox::install();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_c.scroll = new QScrollArea(this);
    m_c.scroll->setFrameShape(QFrame::NoFrame);
    m_c.scroll->setFocusPolicy(Qt::NoFocus);  // an unnamed stop where the window opens; the wheel and Tab scroll it
    m_c.scroll->setWidgetResizable(true);
    m_c.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_c.scroll);

    auto* page = new QWidget(m_c.scroll);
    auto* content = new QVBoxLayout(page);
    content->setContentsMargins(16, 14, 16, 16);
    content->setSpacing(4);
    buildProvider(content);
    buildShortcut(content);
    buildGeneral(content);
    buildEnabledApps(content);
    buildPermissions(content);
    content->addStretch(1);
    m_c.scroll->setWidget(page);

    for (auto signal : {&AppState::isAccessibilityTrustedChanged, &AppState::apiKeyChanged,
                        &AppState::hasRememberedAPIKeyChanged, &AppState::providerStatusMessageChanged,
                        &AppState::isTestingProviderConnectionChanged, &AppState::providerConnectionStateChanged,
                        &AppState::selectedProviderChanged, &AppState::modelNameChanged, &AppState::isPausedChanged,
                        &AppState::launchAtLoginEnabledChanged, &AppState::launchAtLoginMessageChanged,
                        &AppState::shortcutKeyCodeChanged, &AppState::shortcutModifiersChanged,
                        &AppState::hasShortcutConflictChanged, &AppState::localServerAddressChanged,
                        &AppState::localModelsChanged, &AppState::extraShortcutsChanged}) {
        connect(&m_state, signal, this, &SettingsView::refresh);
    }
    connect(&m_appSwitches, &UserDefaults::changed, this, [this] { refreshEnabledApps(); });
    refresh();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        m_state.checkAccessibility(false);
        m_state.refreshLaunchAtLoginStatus();
        m_state.refreshLocalModels();  // a model pulled since shows up
        refresh();  // the desktop's startup-applications tool may have been installed meanwhile
    }
}

void SettingsView::refresh()
{
    refreshProvider();
    refreshShortcut();
    refreshGeneral();
    refreshEnabledApps();
    refreshPermissions();
}

void SettingsView::refreshProvider()
{
    const LLMProvider provider = m_state.selectedProvider();
    m_c.provider->setCurrentIndex(m_c.provider->findData(provider.rawValue()));
    const bool remote = provider.isRemote();
    m_c.demoPart->setVisible(!remote);
    m_c.remotePart->setVisible(remote);
    m_c.demoPrivacy->setText(provider.privacyDescription());
    m_c.remotePrivacy->setText(m_state.privacyDescription());
    if (!remote) {
        return;
    }

    refreshLocalServer();
    setLineText(m_c.model, m_state.modelName());
    setLineText(m_c.apiKey, m_state.apiKey());
    m_c.apiKey->setPlaceholderText(provider.apiKeyPlaceholder());
    m_c.apiKey->setAccessibleName(provider.displayName() + QStringLiteral(" API key"));

    const bool remembered = m_state.hasRememberedAPIKey();
    const bool testing = m_state.isTestingProviderConnection();
    m_c.saveKey->setText(buttonTitle(remembered ? QStringLiteral("Update Remembered Key")
                                                : QStringLiteral("Save & Remember Key")));
    m_c.saveKey->setAccessibleName(remembered ? QStringLiteral("Update Remembered Key")
                                              : QStringLiteral("Save and Remember Key"));
    m_c.saveKey->setEnabled(!m_state.rewriteAPIKey().isEmpty() && !m_state.providerConfigurationError());
    m_c.keyHint->setText(provider.isLocal()
                             ? QStringLiteral("A key is only needed if your server was started with one. Save & "
                                              "Remember Key keeps it in the keyring.")
                             : QStringLiteral("Enter the key once, then choose Save & Remember Key. Lexiward will "
                                              "securely reload it on future launches without repeatedly asking for it."));
    m_c.testConnection->setText(testing ? QStringLiteral("Testing\u2026") : QStringLiteral("Test Connection"));
    m_c.testConnection->setEnabled(m_state.providerIsReady() && !testing);
    // A remembered key that is not in memory (the keyring wants the user's authorization, or the
    // field was cleared) is offered for loading, as its status line asks; once loaded it can be
    // forgotten. Removing it from a locked keyring would ask for the same authorization anyway.
    const bool inMemory = !m_state.apiKey().isEmpty();
    m_c.loadKey->setVisible(!remembered || !inMemory);
    m_c.forgetKey->setVisible(remembered && inMemory);
    m_c.keyringLine->setVisible(remembered);

    const QString& message = m_state.providerStatusMessage();
    m_c.providerStatus->setVisible(!message.isEmpty());
    m_c.providerStatus->setConnectionStatus(message, m_state.providerConnectionState());
}

void SettingsView::refreshLocalServer()
{
    const bool isLocal = m_state.selectedProvider().isLocal();
    m_remoteForm->setRowVisible(m_c.serverAddress, isLocal);
    m_c.model->setVisible(!isLocal);
    m_c.localModel->setVisible(isLocal);
    const local::AddressCheck check = m_state.localAddressCheck();
    if (isLocal) {
        if (m_c.serverAddress->currentText() != m_state.localServerAddress()) {
            m_c.serverAddress->setEditText(m_state.localServerAddress());
        }
        // The texts before the visibility, so the lines are laid out at their wrapped height.
        m_c.serverStatus->set(Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange, check.message,
                              WindowStyle::kOrange);
        m_c.localModelsStatus->set(Symbols::Symbol::infoCircle, WindowStyle::secondary(this),
                                   m_state.localModelsMessage());
    }
    m_c.serverStatus->setVisible(isLocal && check.kind != local::AddressCheck::usable);
    m_c.allowPlainHttp->parentWidget()->setVisible(isLocal && check.kind == local::AddressCheck::needsConfirmation);
    m_c.localModelsStatus->setVisible(isLocal && !m_state.localModelsMessage().isEmpty());
    if (!isLocal) {
        return;
    }

    QStringList shown;
    for (int i = 0; i < m_c.localModel->count(); ++i) {
        shown.append(m_c.localModel->itemText(i));
    }
    if (shown != m_state.localModels()) {
        const QString typed = m_c.localModel->currentText();
        m_c.localModel->clear();
        m_c.localModel->addItems(m_state.localModels());
        m_c.localModel->setEditText(typed);
    }
    if (m_c.localModel->currentText() != m_state.modelName()) {
        m_c.localModel->setEditText(m_state.modelName());
    }
}

void SettingsView::refreshShortcut()
{
    const qint64 modifiers = m_state.shortcutModifiers();
    m_c.control->setChecked(modifiers & 4096);
    m_c.alt->setChecked(modifiers & 2048);
    m_c.super->setChecked(modifiers & 256);
    m_c.key->setCurrentIndex(m_c.key->findData(m_state.shortcutKeyCode()));
    m_c.conflict->setVisible(m_state.hasShortcutConflict());
    for (const ExtraShortcut which : kExtraShortcuts) {
        refreshExtraShortcut(which);
    }
}

static_assert(sizeof(SettingsView::Controls::extraShortcuts) / sizeof(SettingsView::Controls::ExtraShortcutRow) ==
              kExtraShortcutCount);

QString SettingsView::extraShortcutLabel(ExtraShortcut which)
{
    switch (which) {
    case ExtraShortcut::undoLast: break;
    case ExtraShortcut::pasteLast: return QStringLiteral("Paste Last Rewrite");
    case ExtraShortcut::rewriteApply: return QStringLiteral("Rewrite and Apply");
    }
    return QStringLiteral("Undo Last Rewrite");
}

void SettingsView::refreshExtraShortcut(ExtraShortcut which)
{
    const Controls::ExtraShortcutRow& row = m_c.extraShortcuts[int(which)];
    const std::optional<ShortcutKeys> keys = m_state.extraShortcut(which);
    const qint64 modifiers = keys ? keys->modifiers : 0;
    for (const auto& [box, bit] : {std::pair(row.control, 4096), std::pair(row.alt, 2048), std::pair(row.super, 256)}) {
        box->setChecked(modifiers & bit);
        box->setEnabled(keys.has_value());  // modifiers belong to a chosen key
    }
    row.key->setCurrentIndex(keys ? row.key->findData(keys->keyCode) : 0);
    QString other;
    for (const ExtraShortcut each : kExtraShortcuts) {
        if (each != which && keys && m_state.extraShortcut(each) == keys) {
            other = extraShortcutLabel(each);
        }
    }
    QString problem;
    switch (m_state.extraShortcutProblem(which)) {
    case ShortcutProblem::noModifier: problem = QStringLiteral("pick at least one modifier."); break;
    case ShortcutProblem::unknownKey: problem = QStringLiteral("pick a key from the list."); break;
    case ShortcutProblem::sameAsRewrite: problem = QStringLiteral("it is already the Rewrite shortcut."); break;
    case ShortcutProblem::sameAsOther: problem = QStringLiteral("it is already the %1 shortcut.").arg(other); break;
    case ShortcutProblem::none:
        if (m_state.hasExtraShortcutConflict(which)) {
            problem = QStringLiteral("another app or system feature already uses it.");
        }
        break;
    }
    if (!problem.isEmpty()) {
        row.conflict->set(Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange,
                          QStringLiteral("%1 shortcut unavailable \u2014 %2").arg(extraShortcutLabel(which), problem),
                          WindowStyle::kOrange);
    }
    row.conflict->setVisible(!problem.isEmpty());
}

void SettingsView::setModifier(qint64 bit, bool on)
{
    const qint64 modifiers = m_state.shortcutModifiers();
    m_state.setShortcutModifiers(on ? (modifiers | bit) : (modifiers & ~bit));
}

void SettingsView::refreshGeneral()
{
    m_c.openAtLogin->setChecked(m_state.launchAtLoginEnabled());
    const QString& message = m_state.launchAtLoginMessage();
    m_c.launchAtLoginMessage->setText(message);
    m_c.launchAtLoginMessage->setAccessibleName(message);
    const bool needsApproval = message.contains(u"approval", Qt::CaseInsensitive);
    m_c.openStartupApplications->setVisible(needsApproval && startupApplicationsAvailable &&
                                            startupApplicationsAvailable());
    m_c.pause->setChecked(m_state.isPaused());
}

void SettingsView::refreshEnabledApps()
{
    for (qsizetype i = 0; i < m_c.appGroups.size(); ++i) {
        const QString key = AppCapabilityManager::enabledKey(AppGroup::allCases.at(size_t(i)));
        // A group never switched is on; the same reading as the policy.
        m_c.appGroups.at(i)->setChecked(m_appSwitches.contains(key) ? m_appSwitches.boolValue(key) : true);
    }
    m_c.otherApps->setChecked(m_appSwitches.boolValue(AppCapabilityManager::kOtherAppsKey));
    m_c.sendNearbyText->setChecked(m_appSwitches.boolValue(NearbyText::kSwitchKey));
}

void SettingsView::refreshPermissions()
{
    const bool trusted = m_state.isAccessibilityTrusted();
    m_c.accessibilitySymbol->setPixmap(
        trusted ? Symbols::pixmap(Symbols::Symbol::checkmarkCircleFill, WindowStyle::kGreen, 20, devicePixelRatioF())
                : Symbols::pixmap(Symbols::Symbol::exclamationCircleFill, WindowStyle::kOrange, 20, devicePixelRatioF()));
    m_c.accessibilityDetail->setText(trusted ? QStringLiteral("Access granted")
                                             : QStringLiteral("Access is still needed"));
    m_c.turnOnAccessibility->setVisible(!trusted);
}

}  // namespace lexiward
