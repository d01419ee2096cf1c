#pragma once

#include "platform/HotKeyApi.h"

#include <QLoggingCategory>
#include <QObject>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcShortcut)

namespace lexiward {

class AppState;
class UserDefaults;

/**
 * Lexiward's one system-wide hot key: registers the combination held in AppState, falls back to
 * the last combination that worked when a new one is refused (and says so through
 * hasShortcutConflict), and hands each press to `handler` on a later turn of the GUI loop.
 */
class ShortcutManager final : public QObject {
    Q_OBJECT
public:
    /** "XWRD", id 1: the identifier this manager registers and recognises. */
    static constexpr HotKeyIdentifier kIdentifier{0x58575244, 1};

    static ShortcutManager& shared();

    ShortcutManager(HotKeyApi& api, AppState& state, UserDefaults& defaults, QObject* parent = nullptr);
    ~ShortcutManager() override;

    /** What a press does; set by the application shell before the first registration. */
    std::function<void()> handler;

    void installEventHandlerIfNeeded();
    void registerGlobalShortcut();
    void stop();
    /**
     * A press that came another way (`lexiward --rewrite`, the D-Bus action "rewrite"): handled
     * exactly as a key press, so nothing happens after stop().
     */
    void deliverPress();

    [[nodiscard]] bool hasHotKey() const { return m_hotKeyRef.has_value(); }
    [[nodiscard]] bool hasEventHandler() const { return m_eventHandlerRef.has_value(); }

private:
    int handleEvent(const HotKeyApi::Event* event);

    HotKeyApi& m_api;
    AppState& m_state;
    UserDefaults& m_defaults;
    std::optional<HotKeyApi::Handle> m_hotKeyRef;
    std::optional<HotKeyApi::Handle> m_eventHandlerRef;
};

}  // namespace lexiward
