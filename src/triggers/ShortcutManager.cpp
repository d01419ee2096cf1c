#include "triggers/ShortcutManager.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"

#include <QPointer>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcShortcut, "com.lexiward.Lexiward.Shortcut", QtInfoMsg)

namespace lexiward {

namespace {
const QString kLastWorkingKeyCodeKey = QStringLiteral("lastWorkingShortcutKeyCode");
const QString kLastWorkingModifiersKey = QStringLiteral("lastWorkingShortcutModifiers");

bool fitsUnsigned32(qint64 value)
{
    return value >= 0 && value <= qint64(std::numeric_limits<quint32>::max());
}
}  // namespace

ShortcutManager& ShortcutManager::shared()
{
    static ShortcutManager* const instance =
        new ShortcutManager(*Platform::current().hotKeys, AppState::shared(), UserDefaults::standard());
    return *instance;
}

ShortcutManager::ShortcutManager(HotKeyApi& api, AppState& state, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_api(api), m_state(state), m_defaults(defaults)
{
}

ShortcutManager::~ShortcutManager()
{
    stop();
}

void ShortcutManager::installEventHandlerIfNeeded()
{
    if (m_eventHandlerRef) {
        return;
    }
    const HotKeyApi::Result result = m_api.installEventHandler([this](const HotKeyApi::Event* event) {
        return handleEvent(event);
    });
    if (result.status != HotKeyApi::kNoErr) {
        qCCritical(lcShortcut, "Global shortcut event handler failed with status: %d", result.status);
        return;
    }
    m_eventHandlerRef = result.handle;
    // A combination the old keymap had no key for (or another key code now free) may work now.
    m_api.onKeyboardChanged([this] {
        if (handler && m_state.hasShortcutConflict()) {
            qCInfo(lcShortcut, "Keyboard mapping changed: registering the stored shortcut again");
            registerGlobalShortcut();
        }
    });
}

int ShortcutManager::handleEvent(const HotKeyApi::Event* event)
{
    if (!event || !event->identifier || *event->identifier != kIdentifier) {
        return HotKeyApi::kEventNotHandled;
    }
    deliverPress();
    return HotKeyApi::kNoErr;
}

void ShortcutManager::registerGlobalShortcut()
{
    if (!handler) {
        return;
    }
    const qint64 modifiers = m_state.shortcutModifiers();
    const qint64 keyCode = m_state.shortcutKeyCode();
    if (modifiers == 0) {
        qCCritical(lcShortcut, "Refusing to register a modifier-less global shortcut");
        m_state.setHasShortcutConflict(true);
        return;
    }
    // A stored value the platform's encoding cannot hold is refused like a modifier-less one.
    if (!fitsUnsigned32(modifiers) || !fitsUnsigned32(keyCode)) {
        qCCritical(lcShortcut, "Refusing to register a global shortcut outside the key and modifier range");
        m_state.setHasShortcutConflict(true);
        return;
    }

    const std::optional<HotKeyApi::Handle> previous = m_hotKeyRef;
    m_hotKeyRef.reset();
    if (previous) {
        m_api.unregisterHotKey(*previous);
    }

    const HotKeyApi::Result result = m_api.registerHotKey(quint32(keyCode), quint32(modifiers), kIdentifier);
    if (result.status == HotKeyApi::kNoErr) {
        m_hotKeyRef = result.handle;
        qCInfo(lcShortcut, "Registered shortcut");
        m_state.setHasShortcutConflict(false);
        m_defaults.setInteger(kLastWorkingKeyCodeKey, keyCode);
        m_defaults.setInteger(kLastWorkingModifiersKey, modifiers);
        return;
    }

    qCCritical(lcShortcut, "Global shortcut registration failed with status: %d", result.status);
    m_state.setHasShortcutConflict(true);
    if (!previous) {
        return;
    }
    const std::optional<qint64> lastKeyCode = m_state.lastWorkingShortcutKeyCode();
    const std::optional<qint64> lastModifiers = m_state.lastWorkingShortcutModifiers();
    if (!lastKeyCode || !lastModifiers || *lastModifiers == 0 || !fitsUnsigned32(*lastKeyCode) ||
        !fitsUnsigned32(*lastModifiers)) {
        return;
    }
    const HotKeyApi::Result fallback =
        m_api.registerHotKey(quint32(*lastKeyCode), quint32(*lastModifiers), kIdentifier);
    if (fallback.status == HotKeyApi::kNoErr) {
        m_hotKeyRef = fallback.handle;
    }
}

void ShortcutManager::stop()
{
    if (m_hotKeyRef) {
        m_api.unregisterHotKey(*m_hotKeyRef);
        m_hotKeyRef.reset();
    }
    if (m_eventHandlerRef) {
        m_api.onKeyboardChanged({});
        m_api.removeEventHandler(*m_eventHandlerRef);
        m_eventHandlerRef.reset();
    }
    handler = nullptr;
}

void ShortcutManager::deliverPress()
{
    if (!handler) {
        return;  // stopped, or not started yet
    }
    qCInfo(lcShortcut, "Received Global Shortcut");
    QTimer::singleShot(0, this, [self = QPointer<ShortcutManager>(this)] {
        if (self && self->handler) {
            self->handler();
        }
    });
}

}  // namespace lexiward
