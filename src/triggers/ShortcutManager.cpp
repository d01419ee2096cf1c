#include "triggers/ShortcutManager.h"

#include "platform/Platform.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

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
        const bool extraRefused = std::any_of(std::begin(kExtraShortcuts), std::end(kExtraShortcuts),
                                              [this](ExtraShortcut which) { return m_state.hasExtraShortcutConflict(which); });
        if (handler && (m_state.hasShortcutConflict() || extraRefused)) {
            qCInfo(lcShortcut, "Keyboard mapping changed: registering the stored shortcut again");
            registerGlobalShortcut();
        }
    });
}

namespace {

constexpr ShortcutManager::Action kActions[] = {ShortcutManager::Action::rewrite, ShortcutManager::Action::undoLast,
                                                ShortcutManager::Action::pasteLast, ShortcutManager::Action::rewriteApply};

ShortcutManager::Action actionOf(ExtraShortcut which)
{
    switch (which) {
    case ExtraShortcut::undoLast: break;
    case ExtraShortcut::pasteLast: return ShortcutManager::Action::pasteLast;
    case ExtraShortcut::rewriteApply: return ShortcutManager::Action::rewriteApply;
    }
    return ShortcutManager::Action::undoLast;
}

QString descriptionOf(ExtraShortcut which)
{
    switch (which) {
    case ExtraShortcut::undoLast: break;
    case ExtraShortcut::pasteLast: return QStringLiteral("Paste the last rewrite");
    case ExtraShortcut::rewriteApply: return QStringLiteral("Rewrite the selected text and write it back");
    }
    return QStringLiteral("Undo the last rewrite");
}

HotKeyIdentifier identifierOf(ShortcutManager::Action action)
{
    switch (action) {
    case ShortcutManager::Action::rewrite: break;
    case ShortcutManager::Action::undoLast: return ShortcutManager::kUndoLastIdentifier;
    case ShortcutManager::Action::pasteLast: return ShortcutManager::kPasteLastIdentifier;
    case ShortcutManager::Action::rewriteApply: return ShortcutManager::kRewriteApplyIdentifier;
    }
    return ShortcutManager::kIdentifier;
}

}  // namespace

QString ShortcutManager::actionName(Action action)
{
    switch (action) {
    case Action::rewrite: break;
    case Action::undoLast: return QStringLiteral("undo-last");
    case Action::pasteLast: return QStringLiteral("paste-last");
    case Action::rewriteApply: return QStringLiteral("rewrite-apply");
    }
    return QStringLiteral("rewrite");
}

std::optional<ShortcutManager::Action> ShortcutManager::actionNamed(const QString& name)
{
    for (const Action action : kActions) {
        if (name == actionName(action)) {
            return action;
        }
    }
    return std::nullopt;
}

int ShortcutManager::handleEvent(const HotKeyApi::Event* event)
{
    if (!event || !event->identifier) {
        return HotKeyApi::kEventNotHandled;
    }
    for (const Action action : kActions) {
        if (*event->identifier == identifierOf(action)) {
            deliverPress(action);
            return HotKeyApi::kNoErr;
        }
    }
    return HotKeyApi::kEventNotHandled;
}

void ShortcutManager::releaseAll()
{
    if (m_hotKeyRef) {
        m_api.unregisterHotKey(*std::exchange(m_hotKeyRef, std::nullopt));
    }
    for (std::optional<HotKeyApi::Handle>& extra : m_extraRefs) {
        if (extra) {
            m_api.unregisterHotKey(*std::exchange(extra, std::nullopt));
        }
    }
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

    // The rewrite's combination first, then each extra one that is set and keeps the rules; all
    // in one request, since the portal keeps a client's shortcuts in one session.
    QList<HotKeyApi::Binding> bindings{{quint32(keyCode), quint32(modifiers), kIdentifier,
                                        actionName(Action::rewrite), QStringLiteral("Rewrite the selected text")}};
    QList<ExtraShortcut> extras;
    for (const ExtraShortcut which : kExtraShortcuts) {
        const std::optional<ShortcutKeys> keys = m_state.extraShortcut(which);
        const ShortcutProblem problem = m_state.extraShortcutProblem(which);
        if (!keys) {
            if (m_state.hasExtraShortcutConflict(which)) {
                m_state.setExtraShortcutConflict(which, false);
            }
            continue;
        }
        if (problem != ShortcutProblem::none || !fitsUnsigned32(keys->keyCode) || !fitsUnsigned32(keys->modifiers)) {
            qCWarning(lcShortcut, "Not registering the %s shortcut: it breaks a rule (%d)",
                      qPrintable(actionName(actionOf(which))), int(problem));
            m_state.setExtraShortcutConflict(which, true);
            continue;
        }
        bindings.append({quint32(keys->keyCode), quint32(keys->modifiers), identifierOf(actionOf(which)),
                         actionName(actionOf(which)), descriptionOf(which)});
        extras.append(which);
    }

    const bool hadMain = m_hotKeyRef.has_value();
    releaseAll();
    QList<HotKeyApi::Result> results = m_api.registerHotKeys(bindings);
    const bool mainHeld = !results.isEmpty() && results.first().status == HotKeyApi::kNoErr;
    if (mainHeld) {
        qCInfo(lcShortcut, "Registered shortcut");
        m_state.setHasShortcutConflict(false);
        m_defaults.setInteger(kLastWorkingKeyCodeKey, keyCode);
        m_defaults.setInteger(kLastWorkingModifiersKey, modifiers);
    } else {
        qCCritical(lcShortcut, "Global shortcut registration failed with status: %d",
                   results.isEmpty() ? -1 : results.first().status);
        m_state.setHasShortcutConflict(true);
        const std::optional<qint64> lastKeyCode = m_state.lastWorkingShortcutKeyCode();
        const std::optional<qint64> lastModifiers = m_state.lastWorkingShortcutModifiers();
        if (hadMain && lastKeyCode && lastModifiers && *lastModifiers != 0 && fitsUnsigned32(*lastKeyCode) &&
            fitsUnsigned32(*lastModifiers)) {
            // The last combination that worked comes back, with the extra ones beside it.
            for (qsizetype i = 1; i < results.size(); ++i) {
                if (results[i].status == HotKeyApi::kNoErr) {
                    m_api.unregisterHotKey(results[i].handle);
                }
            }
            bindings.first().keyCode = quint32(*lastKeyCode);
            bindings.first().modifiers = quint32(*lastModifiers);
            results = m_api.registerHotKeys(bindings);
        }
    }
    if (!results.isEmpty() && results.first().status == HotKeyApi::kNoErr) {
        m_hotKeyRef = results.first().handle;
    }
    for (qsizetype i = 0; i < extras.size(); ++i) {
        const ExtraShortcut which = extras[i];
        const bool held = i + 1 < results.size() && results[i + 1].status == HotKeyApi::kNoErr;
        if (held) {
            m_extraRefs[int(which)] = results[i + 1].handle;
        } else {
            qCWarning(lcShortcut, "The %s shortcut was refused", qPrintable(actionName(actionOf(which))));
        }
        m_state.setExtraShortcutConflict(which, !held);
    }
}

void ShortcutManager::stop()
{
    releaseAll();
    if (m_eventHandlerRef) {
        m_api.onKeyboardChanged({});
        m_api.removeEventHandler(*m_eventHandlerRef);
        m_eventHandlerRef.reset();
    }
    handler = nullptr;
    undoLastHandler = nullptr;
    pasteLastHandler = nullptr;
    rewriteApplyHandler = nullptr;
}

void ShortcutManager::deliverPress(Action action)
{
    if (!handler) {
        return;  // stopped, or not started yet
    }
    if ((action == Action::undoLast || action == Action::pasteLast) && m_state.isPaused()) {
        qCInfo(lcShortcut, "Ignored the %s shortcut: paused", qPrintable(actionName(action)));
        return;
    }
    if (action == Action::rewrite) {
        qCInfo(lcShortcut, "Received Global Shortcut");
    } else {
        qCInfo(lcShortcut, "Received the %s shortcut", qPrintable(actionName(action)));
    }
    QTimer::singleShot(0, this, [self = QPointer<ShortcutManager>(this), action] {
        if (!self) {
            return;
        }
        const std::function<void()> run = action == Action::undoLast       ? self->undoLastHandler
                                           : action == Action::pasteLast    ? self->pasteLastHandler
                                           : action == Action::rewriteApply ? self->rewriteApplyHandler
                                                                            : self->handler;
        if (run) {
            run();
        }
    });
}

}  // namespace lexiward
