// The settings view over a state on fakes: every state rendered for review, the enabling rules
// and accessible names by table, the bindings both ways, keyboard reach.
#include "selection/AppCapabilityManager.h"
#include "selection/NearbyText.h"
#include "support/AppStateFixture.h"
#include "windows/SettingsView.h"
#include "windows/StatusLine.h"
#include "windows/WindowStyle.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace lexiward;
using Symbol = Symbols::Symbol;

namespace {

const QString kOpenAIKey = u"sk-test-0123456789"_qs;

// What a screen reader names the control: a combo box by the label of its row (its own name is its value).
QString accessibleName(QWidget* widget)
{
    if (qobject_cast<QComboBox*>(widget)) {
        const auto labels = QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString accessibleDescription(QWidget* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// A click on the box itself (a wide check box ignores clicks beside its text).
void toggle(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// What the button shows, without the doubled ampersand of its title.
QString shown(const QPushButton* button)
{
    return button->text().replace(u"&&"_qs, u"&"_qs);
}

}  // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void statesRendered();
    void keyButtonsByTable();
    void accessibleNames();
    void providerAndModelBinding();
    void shortcutSection();
    void extraShortcutRows();
    void generalSection();
    void enabledApps();
    void permissions();
    void changesMadeElsewhere();
    void tabReachesEveryControl();
    void localModelProvider();

private:
    SettingsView& view();
    void render(const QString& name);
    [[nodiscard]] const SettingsView::Controls& c() { return view().controls(); }
    void choose(QComboBox* combo, int index);

    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<SettingsView> m_view;
    int m_applied = 0;
    bool m_startupTool = true;
    int m_startupOpened = 0;
};

void TestSettingsView::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
    m_fixture->accessibility.trusted = true;
    m_applied = 0;
    m_startupTool = true;
    m_startupOpened = 0;
}

void TestSettingsView::cleanup()
{
    m_view.reset();
    m_fixture.reset();
}

SettingsView& TestSettingsView::view()
{
    if (!m_view) {
        // Stands in for the shortcut manager: a combination without modifiers is refused.
        m_view = std::make_unique<SettingsView>(m_fixture->state(), m_fixture->defaults(), [this] {
            ++m_applied;
            m_fixture->state().setHasShortcutConflict(m_fixture->state().shortcutModifiers() == 0);
        });
        m_view->startupApplicationsAvailable = [this] { return m_startupTool; };
        m_view->openStartupApplications = [this] { ++m_startupOpened; };
        m_view->resize(SettingsView::kWidth, SettingsView::kHeight);
        m_view->show();
        QCoreApplication::processEvents();
    }
    return *m_view;
}

void TestSettingsView::render(const QString& name)
{
    const QString dir = QStringLiteral(LEXIWARD_ARTIFACT_DIR);
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    // The window as it opens, and the whole scrolled page.
    const QImage window = view().grab().toImage();
    QCOMPARE(window.size() / window.devicePixelRatio(), QSize(SettingsView::kWidth, SettingsView::kHeight));
    QVERIFY(window.save(dir + u"/settings-"_qs + name + u".png"_qs));
    // Nothing is cut off at the sides: the page fits the window's width.
    QVERIFY(c().scroll->widget()->minimumSizeHint().width() <= c().scroll->viewport()->width());
    QCOMPARE(c().scroll->widget()->width(), c().scroll->viewport()->width());
    QVERIFY(c().scroll->widget()->grab().toImage().save(dir + u"/settings-"_qs + name + u"-page.png"_qs));
}

void TestSettingsView::choose(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

void TestSettingsView::statesRendered()
{
    // Demo: the ready line and the demo's privacy sentence only.
    view();
    QVERIFY(c().demoPart->isVisible());
    QVERIFY(!c().remotePart->isVisible());
    QCOMPARE(c().demoReady->text(), u"Ready \u2014 no API key required"_qs);
    QCOMPARE(c().demoReady->symbol(), Symbol::checkmarkCircleFill);
    QCOMPARE(c().demoPrivacy->text(), LLMProvider(LLMProvider::demo).privacyDescription());
    QCOMPARE(c().provider->currentText(), LLMProvider(LLMProvider::demo).displayName());
    render(u"demo"_qs);

    // A remote provider with an empty key.
    choose(c().provider, 1);
    m_fixture->settle();
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::openAI);
    QVERIFY(!c().demoPart->isVisible());
    QVERIFY(c().remotePart->isVisible());
    QCOMPARE(c().model->text(), LLMProvider(LLMProvider::openAI).defaultModel());
    QCOMPARE(c().apiKey->echoMode(), QLineEdit::Password);
    QCOMPARE(c().apiKey->placeholderText(), LLMProvider(LLMProvider::openAI).apiKeyPlaceholder());
    QVERIFY(!c().saveKey->isEnabled());
    QVERIFY(!c().testConnection->isEnabled());
    QVERIFY(c().loadKey->isVisible());
    QVERIFY(!c().forgetKey->isVisible());
    QVERIFY(!c().keyringLine->isVisible());
    QVERIFY(!c().providerStatus->isVisible());
    render(u"remote-empty-key"_qs);

    // Testing: the button reads Testing… and is disabled; the status shows the clock.
    QTest::keyClicks(c().apiKey, kOpenAIKey);
    QCOMPARE(m_fixture->state().apiKey(), kOpenAIKey);
    QVERIFY(c().testConnection->isEnabled());
    QTest::mouseClick(c().testConnection, Qt::LeftButton);
    QCOMPARE(m_fixture->tests.size(), 1);
    QCOMPARE(shown(c().testConnection), u"Testing\u2026"_qs);
    QVERIFY(!c().testConnection->isEnabled());
    QVERIFY(c().providerStatus->isVisible());
    QCOMPARE(c().providerStatus->text(), u"Testing OpenAI\u2026"_qs);
    QCOMPARE(c().providerStatus->symbol(), Symbol::clock);
    render(u"testing"_qs);
    m_fixture->tests.takeFirst().finish(std::nullopt);
    QCOMPARE(c().providerStatus->text(), u"Connected to OpenAI."_qs);
    QCOMPARE(c().providerStatus->symbol(), Symbol::checkmarkCircleFill);
    QCOMPARE(c().providerStatus->tint(), WindowStyle::kGreen);

    // Remembered: save flips the first and third buttons and shows the keyring line.
    QTest::mouseClick(c().saveKey, Qt::LeftButton);
    QVERIFY(m_fixture->secrets.items.contains(AppState::keychainService(LLMProvider::openAI) + u"/user"_qs));
    m_fixture->tests.takeFirst().finish(RewriteError(RewriteError::invalidKey, u"OpenAI"_qs));
    QCOMPARE(shown(c().saveKey), u"Update Remembered Key"_qs);
    QVERIFY(c().forgetKey->isVisible());
    QVERIFY(!c().loadKey->isVisible());
    QVERIFY(c().keyringLine->isVisible());
    QCOMPARE(c().providerStatus->symbol(), Symbol::exclamationTriangleFill);
    QCOMPARE(c().providerStatus->tint(), WindowStyle::kOrange);
    render(u"remembered-key"_qs);

    // Needs authorization: the key is remembered but the keyring wants the user first.
    m_fixture->secrets.locked = true;
    choose(c().provider, 2);  // Groq, nothing stored
    m_fixture->settle();
    choose(c().provider, 1);  // back to OpenAI: the silent load meets the locked keyring
    m_fixture->settle();
    QCOMPARE(m_fixture->state().providerStatusMessage(),
             u"Saved key needs one-time authorization. Choose Load Saved Key."_qs);
    QVERIFY(m_fixture->state().hasRememberedAPIKey());
    QVERIFY(c().apiKey->text().isEmpty());
    QVERIFY(c().loadKey->isVisible());  // what the status line asks for
    QVERIFY(!c().forgetKey->isVisible());
    QVERIFY(c().keyringLine->isVisible());
    QCOMPARE(c().providerStatus->symbol(), Symbol::infoCircle);
    render(u"needs-authorization"_qs);
    QTest::mouseClick(c().loadKey, Qt::LeftButton);  // the user answers the keyring's prompt
    QCOMPARE(c().apiKey->text(), kOpenAIKey);
    QCOMPARE(m_fixture->state().providerStatusMessage(), u"Loaded the saved OpenAI key."_qs);
    QVERIFY(!c().loadKey->isVisible());
    QVERIFY(c().forgetKey->isVisible());

    // Shortcut conflict: no modifier left, then Apply.
    toggle(c().control);
    toggle(c().alt);
    QVERIFY(!c().conflict->isVisible());  // nothing is registered before Apply
    QTest::mouseClick(c().applyShortcut, Qt::LeftButton);
    QVERIFY(c().conflict->isVisible());
    QCOMPARE(c().conflict->tint(), WindowStyle::kOrange);
    c().scroll->ensureWidgetVisible(c().conflict);
    render(u"shortcut-conflict"_qs);
    toggle(c().control);
    QTest::mouseClick(c().applyShortcut, Qt::LeftButton);
    QVERIFY(!c().conflict->isVisible());

    // Launch at login waiting for approval: the text and the button to the desktop's page.
    m_fixture->loginItems.current = LoginItemService::Status::requiresApproval;
    m_fixture->state().refreshLaunchAtLoginStatus();
    QVERIFY(c().launchAtLoginMessage->text().contains(u"approval"_qs));
    QVERIFY(c().openStartupApplications->isVisible());
    QVERIFY(!c().openAtLogin->isChecked());
    c().scroll->ensureWidgetVisible(c().openStartupApplications);
    render(u"launch-at-login-approval"_qs);
    QTest::mouseClick(c().openStartupApplications, Qt::LeftButton);
    QCOMPARE(m_startupOpened, 1);

    // Accessibility off.
    m_fixture->accessibility.trusted = false;
    m_fixture->state().checkAccessibility(false);
    QCOMPARE(c().accessibilityDetail->text(), u"Access is still needed"_qs);
    QVERIFY(c().turnOnAccessibility->isVisible());
    c().scroll->ensureWidgetVisible(c().refreshAccessibility);
    render(u"accessibility-off"_qs);
}

void TestSettingsView::keyButtonsByTable()
{
    m_fixture->useProvider(LLMProvider::openAI);
    view();
    struct Case {
        const char* name;
        QString key;
        bool remembered;
        bool save;
        bool test;
        bool load;
        bool forget;
    };
    const Case cases[] = {
        {"empty", {}, false, false, false, true, false},
        {"white space only", u"   \t"_qs, false, false, false, true, false},
        {"wrong format", u"gsk_notopenai"_qs, false, false, false, true, false},
        {"anthropic key", u"sk-ant-abc"_qs, false, false, false, true, false},
        {"valid", kOpenAIKey, false, true, true, true, false},
        {"valid, padded", u"  "_qs + kOpenAIKey + u"\n"_qs, false, true, true, true, false},
        {"valid, remembered", kOpenAIKey, true, true, true, false, true},
        {"remembered, not in memory", {}, true, false, false, true, false},
    };
    for (const Case& row : cases) {
        AppState& state = m_fixture->state();
        state.clearInMemoryKeyState({});
        if (row.remembered) {
            state.applyKeychainReadResult({KeychainReadResult::interactionRequired, {}, 0}, LLMProvider::openAI,
                                          false, false);
        }
        state.setApiKey(row.key);
        const QByteArray what = row.name;
        QVERIFY2(c().saveKey->isEnabled() == row.save, what);
        QVERIFY2(c().testConnection->isEnabled() == row.test, what);
        QVERIFY2(c().loadKey->isVisible() == row.load, what);
        QVERIFY2(c().forgetKey->isVisible() == row.forget, what);
        QVERIFY2(shown(c().saveKey) == (row.remembered ? u"Update Remembered Key"_qs : u"Save & Remember Key"_qs), what);
        QVERIFY2(c().keyringLine->isVisible() == row.remembered, what);
    }

    // A model that fails its check keeps both disabled even with a good key.
    m_fixture->state().setApiKey(kOpenAIKey);
    m_fixture->state().setModelName(u"   "_qs);
    QVERIFY(!c().saveKey->isEnabled());
    QVERIFY(!c().testConnection->isEnabled());
}

void TestSettingsView::accessibleNames()
{
    m_fixture->useProvider(LLMProvider::anthropic);
    m_fixture->accessibility.trusted = false;
    view();
    const std::pair<QWidget*, QString> names[] = {
        {c().apiKey, u"Anthropic API key"_qs},
        {c().saveKey, u"Save and Remember Key"_qs},
        {c().testConnection, u"Test Connection"_qs},
        {c().loadKey, u"Load saved API key"_qs},
        {c().forgetKey, u"Forget saved API key"_qs},
        {c().keyringLine, u"API key stored securely in the keyring"_qs},
        {c().control, u"Control Modifier"_qs},
        {c().alt, u"Alt Modifier"_qs},
        {c().super, u"Super Modifier"_qs},
        {c().key, u"Key"_qs},
        {c().provider, u"Provider"_qs},
        {c().applyShortcut, u"Apply Keyboard Shortcut"_qs},
        {c().openAtLogin, u"Open at Login"_qs},
        {c().launchAtLoginMessage, m_fixture->state().launchAtLoginMessage()},
        {c().pause, u"Pause Lexiward globally"_qs},
        {c().otherApps, u"Other Apps"_qs},
        {c().turnOnAccessibility, u"Turn On Accessibility"_qs},
        {c().refreshAccessibility, u"Refresh"_qs},
    };
    for (const auto& [widget, name] : names) {
        QCOMPARE(accessibleName(widget), name);
    }
    QCOMPARE(accessibleDescription(c().apiKey), u"Secure field. Value is not spoken."_qs);
    QCOMPARE(accessibleDescription(c().turnOnAccessibility), u"Turns on the desktop accessibility bus"_qs);
    QCOMPARE(accessibleDescription(c().refreshAccessibility), u"Manually refresh accessibility status"_qs);

    m_fixture->state().applyKeychainReadResult({KeychainReadResult::success, "sk-ant-key", 0}, LLMProvider::anthropic,
                                               true, true);
    QCOMPARE(accessibleName(c().saveKey), u"Update Remembered Key"_qs);
    // The status line is heard as its message.
    QCOMPARE(accessibleName(c().providerStatus), u"Loaded the saved Anthropic key."_qs);
    choose(c().provider, 2);
    QCOMPARE(accessibleName(c().apiKey), u"Groq API key"_qs);
}

void TestSettingsView::providerAndModelBinding()
{
    view();
    QCOMPARE(c().provider->count(), int(LLMProvider::allCases.size()));
    for (int i = 0; i < c().provider->count(); ++i) {
        QCOMPARE(c().provider->itemText(i), LLMProvider(LLMProvider::allCases.at(size_t(i))).displayName());
    }
    choose(c().provider, 3);  // Cerebras
    m_fixture->settle();
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::cerebras);
    QCOMPARE(m_fixture->reread().stringValue(u"selectedProvider"_qs), u"cerebras"_qs);

    // Every keystroke in the model field runs the model chain and is written at once.
    c().model->clear();
    m_fixture->state().setModelName({});
    QTest::keyClicks(c().model, u"llama-x"_qs);
    QCOMPARE(m_fixture->state().modelName(), u"llama-x"_qs);
    QCOMPARE(m_fixture->reread().stringValue(u"model.cerebras"_qs), u"llama-x"_qs);
    QTest::mouseClick(c().modelDefault, Qt::LeftButton);
    QCOMPARE(c().model->text(), LLMProvider(LLMProvider::cerebras).defaultModel());

    // The key field edits the state; the state's key shows in the field (masked).
    QTest::keyClicks(c().apiKey, u"csk-1"_qs);
    QCOMPARE(m_fixture->state().apiKey(), u"csk-1"_qs);
    m_fixture->state().setApiKey(u"csk-22"_qs);
    QCOMPARE(c().apiKey->text(), u"csk-22"_qs);

    // Forget at once, without a confirmation.
    QTest::mouseClick(c().saveKey, Qt::LeftButton);
    QVERIFY(c().forgetKey->isVisible());
    QTest::mouseClick(c().forgetKey, Qt::LeftButton);
    QVERIFY(m_fixture->secrets.items.isEmpty());
    QCOMPARE(m_fixture->state().providerStatusMessage(), u"Forgot the saved Cerebras key."_qs);
    QVERIFY(c().apiKey->text().isEmpty());

    choose(c().provider, 0);
    QVERIFY(c().demoPart->isVisible());
    QCOMPARE(m_fixture->state().selectedProvider(), LLMProvider::demo);
}

void TestSettingsView::shortcutSection()
{
    view();
    QVERIFY(c().control->isChecked());
    QVERIFY(c().alt->isChecked());
    QVERIFY(!c().super->isChecked());
    QCOMPARE(c().key->currentText(), u"Space"_qs);
    QStringList keys;
    for (int i = 0; i < c().key->count(); ++i) {
        keys.append(c().key->itemText(i));
    }
    QCOMPARE(keys, (QStringList{u"Space"_qs, u"Return"_qs, u"R"_qs, u"P"_qs}));

    // Switches change their bit only, written at once; nothing is registered until Apply.
    toggle(c().super);
    QCOMPARE(m_fixture->state().shortcutModifiers(), 6144 + 256);
    toggle(c().control);
    toggle(c().alt);
    toggle(c().super);
    QCOMPARE(m_fixture->state().shortcutModifiers(), 0);
    QCOMPARE(m_fixture->reread().integerValue(u"shortcutModifiers"_qs), 0);
    choose(c().key, 2);
    QCOMPARE(m_fixture->state().shortcutKeyCode(), 15);
    QCOMPARE(m_fixture->reread().integerValue(u"shortcutKeyCode"_qs), 15);
    QCOMPARE(m_applied, 0);
    QTest::mouseClick(c().applyShortcut, Qt::LeftButton);
    QCOMPARE(m_applied, 1);

    // Bits the switches do not show (Shift) survive a switch change.
    m_fixture->state().setShortcutModifiers(512 | 4096);
    QVERIFY(c().control->isChecked());
    toggle(c().alt);
    QCOMPARE(m_fixture->state().shortcutModifiers(), 512 | 4096 | 2048);
    m_fixture->state().setShortcutKeyCode(35);
    QCOMPARE(c().key->currentText(), u"P"_qs);
}

// Undo, Paste Last Rewrite and Rewrite and Apply's rows: unset out of the box, the rewrite's keys
// and rules, stored at once.
void TestSettingsView::extraShortcutRows()
{
    view();
    const SettingsView::Controls::ExtraShortcutRow& undo = c().extraShortcuts[int(ExtraShortcut::undoLast)];
    const SettingsView::Controls::ExtraShortcutRow& paste = c().extraShortcuts[int(ExtraShortcut::pasteLast)];
    const SettingsView::Controls::ExtraShortcutRow& apply = c().extraShortcuts[int(ExtraShortcut::rewriteApply)];
    for (const auto* row : {&undo, &paste, &apply}) {
        QCOMPARE(row->key->currentText(), u"None"_qs);
        QCOMPARE(row->key->count(), c().key->count() + 1);
        QVERIFY(!row->control->isEnabled() && !row->control->isChecked());  // no key, no modifiers
        QVERIFY(!row->conflict->isVisible());
    }
    QCOMPARE(accessibleName(undo.key), u"Undo Last Rewrite"_qs);
    QCOMPARE(accessibleName(paste.super), u"Paste Last Rewrite Super Modifier"_qs);
    QVERIFY(!m_fixture->reread().contains(u"undoLastShortcutKeyCode"_qs));

    // Space comes with Control and Alt: the rewrite's own combination, stored and shown as a conflict.
    choose(undo.key, 1);
    QCOMPARE(m_fixture->state().extraShortcut(ExtraShortcut::undoLast), std::optional(ShortcutKeys{49, 6144}));
    QCOMPARE(m_fixture->reread().integerValue(u"undoLastShortcutKeyCode"_qs), 49);
    QCOMPARE(m_fixture->reread().integerValue(u"undoLastShortcutModifiers"_qs), 6144);
    QVERIFY(undo.control->isEnabled() && undo.control->isChecked() && undo.alt->isChecked());
    QVERIFY(undo.conflict->isVisible());
    QVERIFY(undo.conflict->text().contains(u"already the Rewrite shortcut"_qs));
    toggle(undo.super);
    QCOMPARE(m_fixture->state().extraShortcut(ExtraShortcut::undoLast), std::optional(ShortcutKeys{49, 6144 + 256}));
    QVERIFY(!undo.conflict->isVisible());

    // Paste Last Rewrite on the same keys as Undo: both say so; another key settles it.
    choose(paste.key, 1);
    toggle(paste.super);
    QVERIFY(paste.conflict->isVisible() && undo.conflict->isVisible());
    QVERIFY(paste.conflict->text().contains(u"already the Undo Last Rewrite shortcut"_qs));
    choose(paste.key, 4);
    QCOMPARE(m_fixture->reread().integerValue(u"pasteLastShortcutKeyCode"_qs), 35);
    QVERIFY(!paste.conflict->isVisible() && !undo.conflict->isVisible());

    // Rewrite and Apply on Undo's keys: said, naming Undo; Return settles it.
    QCOMPARE(accessibleName(apply.key), u"Rewrite and Apply"_qs);
    choose(apply.key, 1);
    toggle(apply.super);
    QVERIFY(apply.conflict->isVisible());
    QVERIFY(apply.conflict->text().contains(u"Rewrite and Apply shortcut unavailable"_qs));
    QVERIFY(apply.conflict->text().contains(u"already the Undo Last Rewrite shortcut"_qs));
    choose(apply.key, 2);
    QCOMPARE(m_fixture->reread().integerValue(u"rewriteApplyShortcutKeyCode"_qs), 36);
    QCOMPARE(m_fixture->reread().integerValue(u"rewriteApplyShortcutModifiers"_qs), 6144 + 256);
    QVERIFY(!apply.conflict->isVisible() && !undo.conflict->isVisible());
    c().scroll->ensureWidgetVisible(apply.key);
    render(u"extra-shortcuts"_qs);

    // No modifier left: said at once. The platform's refusal (after Apply) is said too.
    toggle(paste.control);
    toggle(paste.alt);
    toggle(paste.super);
    QVERIFY(paste.conflict->text().contains(u"pick at least one modifier"_qs));
    m_fixture->state().setExtraShortcutConflict(ExtraShortcut::undoLast, true);
    QVERIFY(undo.conflict->isVisible());
    QVERIFY(undo.conflict->text().contains(u"another app or system feature"_qs));
    c().scroll->ensureWidgetVisible(undo.conflict);
    render(u"extra-shortcut-conflict"_qs);

    // None removes it from the settings.
    choose(paste.key, 0);
    QVERIFY(!m_fixture->state().extraShortcut(ExtraShortcut::pasteLast));
    QVERIFY(!m_fixture->reread().contains(u"pasteLastShortcutKeyCode"_qs));
    QVERIFY(!m_fixture->reread().contains(u"pasteLastShortcutModifiers"_qs));
    QVERIFY(!paste.conflict->isVisible() && !paste.control->isEnabled());
}

void TestSettingsView::generalSection()
{
    view();
    QVERIFY(!c().openAtLogin->isChecked());
    QCOMPARE(c().launchAtLoginMessage->text(), u"Lexiward stays off until you open it yourself."_qs);
    QVERIFY(!c().openStartupApplications->isVisible());

    toggle(c().openAtLogin);
    QCOMPARE(m_fixture->loginItems.calls, QStringList{u"register"_qs});
    QVERIFY(c().openAtLogin->isChecked());
    QCOMPARE(c().launchAtLoginMessage->text(), u"Lexiward opens automatically when you log in."_qs);
    QVERIFY(!c().openStartupApplications->isVisible());

    // The platform keeps the request waiting: the switch springs back and the text points on.
    toggle(c().openAtLogin);
    m_fixture->loginItems.afterRegister = LoginItemService::Status::requiresApproval;
    toggle(c().openAtLogin);
    QVERIFY(!c().openAtLogin->isChecked());
    QVERIFY(c().openStartupApplications->isVisible());
    // Where the desktop has no startup-applications page, no button.
    m_startupTool = false;
    m_view->refresh();
    QVERIFY(!c().openStartupApplications->isVisible());

    // A refusal shows the real status and the error.
    m_startupTool = true;
    m_fixture->loginItems.current = LoginItemService::Status::notRegistered;
    m_fixture->loginItems.error = u"permission denied"_qs;
    toggle(c().openAtLogin);
    QVERIFY(!c().openAtLogin->isChecked());
    QCOMPARE(c().launchAtLoginMessage->text(), u"Couldn\u2019t update launch-at-login. permission denied"_qs);

    toggle(c().pause);
    QVERIFY(m_fixture->state().isPaused());
    QCOMPARE(m_fixture->reread().boolValue(u"isPaused"_qs), true);
    m_fixture->state().setIsPaused(false);
    QVERIFY(!c().pause->isChecked());

    // Nearby text: off until the user turns it on, stored where the program reads it.
    QVERIFY(!c().sendNearbyText->isChecked());
    QVERIFY(!m_fixture->reread().contains(NearbyText::kSwitchKey));
    toggle(c().sendNearbyText);
    QCOMPARE(m_fixture->reread().object(NearbyText::kSwitchKey), QJsonValue(true));
    m_fixture->defaults().setBool(NearbyText::kSwitchKey, false);  // changed elsewhere: shown at once
    QVERIFY(!c().sendNearbyText->isChecked());
}

void TestSettingsView::enabledApps()
{
    m_fixture->defaults().setBool(AppCapabilityManager::enabledKey(AppGroup::slack), false);
    view();
    QCOMPARE(c().appGroups.size(), qsizetype(AppGroup::allCases.size()));
    for (size_t i = 0; i < AppGroup::allCases.size(); ++i) {
        const AppGroup group = AppGroup::allCases.at(i);
        QCOMPARE(c().appGroups.at(qsizetype(i))->text(), group.displayName());
        // Never touched: on; the one stored off: off.
        QCOMPARE(c().appGroups.at(qsizetype(i))->isChecked(), group != AppGroup::slack);
    }
    QVERIFY(!c().otherApps->isChecked());  // never touched: off

    toggle(c().appGroups.at(0));
    QCOMPARE(m_fixture->reread().object(AppCapabilityManager::enabledKey(AppGroup::allCases.front())), QJsonValue(false));
    toggle(c().otherApps);
    QCOMPARE(m_fixture->reread().object(AppCapabilityManager::kOtherAppsKey), QJsonValue(true));
    // The policy reads what the switches wrote.
    AppCapabilityManager policy(m_fixture->defaults());
    QVERIFY(policy.isEnabled(u"org.example.Editor"_qs, false));
    QVERIFY(!policy.isEnabled(AppGroup(AppGroup::slack).rawValue(), false));

    // A change made elsewhere shows at once.
    m_fixture->defaults().setBool(AppCapabilityManager::enabledKey(AppGroup::slack), true);
    QVERIFY(c().appGroups.at(qsizetype(AppGroup::slack))->isChecked());
}

void TestSettingsView::permissions()
{
    m_fixture->accessibility.trusted = false;
    view();
    QCOMPARE(c().accessibilityDetail->text(), u"Access is still needed"_qs);
    QVERIFY(c().turnOnAccessibility->isVisible());

    m_fixture->accessibility.grantOnRequest = true;
    QTest::mouseClick(c().turnOnAccessibility, Qt::LeftButton);
    QCOMPARE(m_fixture->accessibility.requests, 1);
    QCOMPARE(m_fixture->accessibility.settingsOpened, 1);
    QCOMPARE(c().accessibilityDetail->text(), u"Access granted"_qs);
    QVERIFY(!c().turnOnAccessibility->isVisible());

    m_fixture->accessibility.trusted = false;
    const int checks = m_fixture->accessibility.checks;
    QTest::mouseClick(c().refreshAccessibility, Qt::LeftButton);
    QVERIFY(m_fixture->accessibility.checks > checks);
    QCOMPARE(m_fixture->accessibility.requests, 1);  // Refresh never prompts
    QCOMPARE(c().accessibilityDetail->text(), u"Access is still needed"_qs);
}

void TestSettingsView::changesMadeElsewhere()
{
    // Showing re-reads trust and the login item without prompting.
    m_fixture->state();
    m_fixture->accessibility.trusted = false;
    m_fixture->loginItems.current = LoginItemService::Status::enabled;
    view();
    QCOMPARE(c().accessibilityDetail->text(), u"Access is still needed"_qs);
    QVERIFY(c().openAtLogin->isChecked());
    QCOMPARE(m_fixture->accessibility.requests, 0);

    // The silent key load finishing after the window opened fills the remembered-key controls.
    m_fixture->secrets.items.insert(AppState::keychainService(LLMProvider::groq) + u"/user"_qs, "gsk_saved");
    m_fixture->state().setSelectedProvider(LLMProvider::groq);  // e.g. from onboarding
    QVERIFY(c().remotePart->isVisible());
    m_fixture->settle();
    QCOMPARE(c().apiKey->text(), u"gsk_saved"_qs);
    QCOMPARE(shown(c().saveKey), u"Update Remembered Key"_qs);
    QVERIFY(c().forgetKey->isVisible());
    QCOMPARE(c().providerStatus->text(),
             u"Remembered key loaded automatically. Test the connection before rewriting."_qs);
}

void TestSettingsView::tabReachesEveryControl()
{
    m_fixture->useProvider(LLMProvider::openAI);
    m_fixture->accessibility.trusted = false;
    m_fixture->loginItems.current = LoginItemService::Status::requiresApproval;
    view();
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    const auto check = [this](std::initializer_list<QWidget*> mustReach) {
        QSet<QWidget*> expected;
        for (QWidget* widget : m_view->findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
                !qobject_cast<QScrollArea*>(widget)) {
                expected.insert(widget);
            }
        }
        for (QWidget* widget : mustReach) {
            QVERIFY(expected.contains(widget));
        }
        c().provider->setFocus();
        QSet<QWidget*> reached;
        for (int i = 0; i < 3 * expected.size() && reached.size() < expected.size(); ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget* widget : expected) {
            QVERIFY2(reached.contains(widget), qPrintable(QString::fromLatin1(widget->metaObject()->className()) +
                                                          u" "_qs + accessibleName(widget)));
        }
    };
    m_fixture->state().setApiKey(kOpenAIKey);
    m_fixture->state().saveAPIKey(false);
    check({c().saveKey, c().testConnection, c().forgetKey, c().openStartupApplications, c().turnOnAccessibility,
           c().otherApps, c().refreshAccessibility});
    m_fixture->state().setApiKey({});  // remembered, not in memory
    check({c().loadKey, c().model, c().modelDefault, c().apiKey});
}

void TestSettingsView::localModelProvider()
{
    m_fixture->useProvider(LLMProvider::local);
    const qsizetype listsBefore = m_fixture->modelLists.size();
    view();
    // Opening Settings asks the server for its models again.
    QCOMPARE(m_fixture->modelLists.size(), listsBefore + 1);
    QVERIFY(c().serverAddress->isVisible());
    QCOMPARE(c().serverAddress->currentText(), u"http://127.0.0.1:11434/v1"_qs);
    QCOMPARE(c().serverAddress->count(), 4);  // the usual local servers, offered
    QVERIFY(c().localModel->isVisible());
    QVERIFY(!c().model->isVisible());
    QCOMPARE(c().apiKey->placeholderText(), u"Optional"_qs);
    QVERIFY(c().testConnection->isEnabled());  // no key needed
    QVERIFY(!c().saveKey->isEnabled());
    QCOMPARE(c().remotePrivacy->text(),
             u"Only text you explicitly rewrite is sent, to http://127.0.0.1:11434/v1 and nowhere else."_qs);

    // The server's list fills the picker; a listed name is picked, another typed.
    m_fixture->modelLists.last().finish({{u"llama3.2:latest"_qs, u"qwen3:0.6b"_qs}, std::nullopt});
    QCOMPARE(c().localModel->count(), 2);
    QCOMPARE(c().localModel->currentText(), u"llama3.2"_qs);
    choose(c().localModel, 1);
    QCOMPARE(m_fixture->state().modelName(), u"qwen3:0.6b"_qs);
    c().localModel->lineEdit()->clear();
    QTest::keyClicks(c().localModel->lineEdit(), u"phi4-mini"_qs);
    QCOMPARE(m_fixture->state().modelName(), u"phi4-mini"_qs);
    QCOMPARE(m_fixture->reread().stringValue(u"model.local"_qs), u"phi4-mini"_qs);
    render(u"local"_qs);

    // No models: the message says what to do.
    m_fixture->state().refreshLocalModels();
    m_fixture->modelLists.last().finish(
        {{}, u"The server at http://127.0.0.1:11434/v1 has no models yet. For Ollama, pull one first (ollama pull "
             u"llama3.2); in LM Studio, download and load one. Then refresh the list."_qs});
    QVERIFY(c().localModelsStatus->isVisible());
    QVERIFY(c().localModelsStatus->text().contains(u"ollama pull"_qs));
    render(u"local-no-models"_qs);

    // Plain http to another machine: named risk, one confirmation, then usable.
    c().serverAddress->lineEdit()->clear();
    QTest::keyClicks(c().serverAddress->lineEdit(), u"http://192.168.1.20:11434/v1"_qs);
    QCOMPARE(m_fixture->state().localServerAddress(), u"http://192.168.1.20:11434/v1"_qs);
    QVERIFY(!c().localModelsStatus->isVisible());  // that list was another server's
    QCOMPARE(c().localModel->count(), 0);
    QVERIFY(c().serverStatus->isVisible());
    QCOMPARE(c().serverStatus->text(), u"Plain http to 192.168.1.20 sends your text across the network unencrypted. "
                                       u"Confirm that once for this address, or use https."_qs);
    QVERIFY(c().allowPlainHttp->isVisible());
    QVERIFY(!c().testConnection->isEnabled());
    render(u"local-confirm"_qs);
    QString askedFor;
    bool answer = false;
    m_view->confirmPlainHttp = [&](const QString& host) {
        askedFor = host;
        return answer;
    };
    QTest::mouseClick(c().allowPlainHttp, Qt::LeftButton);  // declined: nothing changes
    QCOMPARE(askedFor, u"192.168.1.20"_qs);
    QVERIFY(c().serverStatus->isVisible());
    answer = true;
    QTest::mouseClick(c().allowPlainHttp, Qt::LeftButton);
    QVERIFY(!c().serverStatus->isVisible());
    QVERIFY(!c().allowPlainHttp->isVisible());
    QVERIFY(c().testConnection->isEnabled());

    // A malformed address: a clear message, nothing sent.
    c().serverAddress->lineEdit()->clear();
    QTest::keyClicks(c().serverAddress->lineEdit(), u"localhost:11434"_qs);
    QCOMPARE(c().serverStatus->text(), u"Start the server address with http:// or https://, for example "
                                       u"http://127.0.0.1:11434/v1."_qs);
    QVERIFY(!c().testConnection->isEnabled());
    const qsizetype tests = m_fixture->tests.size();
    m_fixture->state().testProviderConnection();
    QCOMPARE(m_fixture->tests.size(), tests);

    // Back to a cloud provider: the local rows go.
    choose(c().provider, 1);
    QVERIFY(!c().serverAddress->isVisible());
    QVERIFY(!c().localModel->isVisible());
    QVERIFY(c().model->isVisible());
}

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
