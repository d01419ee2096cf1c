#pragma once

#include "platform/HotKeyApi.h"
#include "state/AppState.h"

#include <QLoggingCategory>
#include <QObject>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcShortcut)

namespace lexiward {

class UserDefaults;

/**
 * Lexiward's system-wide hot keys: the rewrite's combination held in AppState, and Undo, Paste
 * Last Rewrite and Rewrite and Apply's when the user set them, registered together. The rewrite's falls back to
 * the last combination that worked when a new one is refused (and says so through
 * hasShortcutConflict); a refused extra one is only marked (hasExtraShortcutConflict). Each
 * press reaches its action's handler on a later turn of the GUI loop.
 */
class ShortcutManager final : public QObject {
    Q_OBJECT
public:
    enum class Action { rewrite, undoLast, pasteLast, rewriteApply };

    /** "XWRD", ids 1–4: the identifiers this manager registers and recognises. */
    static constexpr HotKeyIdentifier kIdentifier{0x58575244, 1};
    static constexpr HotKeyIdentifier kUndoLastIdentifier{0x58575244, 2};
    static constexpr HotKeyIdentifier kPasteLastIdentifier{0x58575244, 3};
    static constexpr HotKeyIdentifier kRewriteApplyIdentifier{0x58575244, 4};

    /**
     * An action's name on every route: the portal's shortcut id, the D-Bus action and the
     * command-line option (`lexiward --undo-last`).
     */
    [[nodiscard]] static QString actionName(Action action);
    [[nodiscard]] static std::optional<Action> actionNamed(const QString& name);

    static ShortcutManager& shared();

    ShortcutManager(HotKeyApi& api, AppState& state, UserDefaults& defaults, QObject* parent = nullptr);
    ~ShortcutManager() override;

    /** What a press does; set by the application shell before the first registration. */
    std::function<void()> handler;
    /** What Undo and Paste Last Rewrite's presses do (never while paused). */
    std::function<void()> undoLastHandler;
    std::function<void()> pasteLastHandler;
    /** What Rewrite and Apply's press does (the handler itself answers a press while paused, as the rewrite's). */
    std::function<void()> rewriteApplyHandler;

    void installEventHandlerIfNeeded();
    void registerGlobalShortcut();
    void stop();
    /**
     * A press that came another way (`lexiward --rewrite`, the D-Bus action "rewrite", likewise
     * "undo-last", "paste-last" and "rewrite-apply"): handled exactly as a key press, so nothing
     * happens after stop(), and Undo and Paste Last Rewrite nothing while paused.
     */
    void deliverPress(Action action = Action::rewrite);

    [[nodiscard]] bool hasHotKey() const { return m_hotKeyRef.has_value(); }
    [[nodiscard]] bool hasExtraHotKey(ExtraShortcut which) const { return m_extraRefs[int(which)].has_value(); }
    [[nodiscard]] bool hasEventHandler() const { return m_eventHandlerRef.has_value(); }

private:
    int handleEvent(const HotKeyApi::Event* event);
    /** Unregisters every combination held now. */
    void releaseAll();

    HotKeyApi& m_api;
    AppState& m_state;
    UserDefaults& m_defaults;
    std::optional<HotKeyApi::Handle> m_hotKeyRef;
    std::optional<HotKeyApi::Handle> m_extraRefs[kExtraShortcutCount];
    std::optional<HotKeyApi::Handle> m_eventHandlerRef;
};

}  // namespace lexiward
