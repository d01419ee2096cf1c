#pragma once

#include "platform/gnome/GnomeKeybinding.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace lexiward {

class GnomeKeybindingHotKeyApi;

/**
 * How the global shortcut reaches Lexiward in this session, as Settings and onboarding show it:
 * an X11 key grab, the desktop's GlobalShortcuts portal, a GNOME custom keybinding running
 * `lexiward --rewrite` (added only when the user asks for it), or nothing at all. Chosen once
 * at start-up with the hot-key backend.
 */
class ShortcutRoute final : public QObject {
    Q_OBJECT
public:
    enum class Kind { x11Grab, portal, gnomeKeybinding, none };
    enum class KeybindingState { notAdded, added, taken, failed, unavailable, notInstalled };

    /** `keybinding` is needed for gnomeKeybinding only; `desktop` names the desktop ("KDE Plasma"). */
    explicit ShortcutRoute(Kind kind, QString desktop = {}, const GnomeKeybindingHotKeyApi* keybinding = nullptr,
                           QObject* parent = nullptr);

    /** The route installed at start-up; an X11 grab until one is installed. */
    static ShortcutRoute& shared();
    static void install(ShortcutRoute* route);

    [[nodiscard]] Kind kind() const { return m_kind; }
    /** One sentence: what applies in this session. */
    [[nodiscard]] QString summary() const;
    /** One sentence: what the user must do once, or empty when nothing. */
    [[nodiscard]] QString onceAction() const;

    /** What the portal reports as bound ("Ctrl+Alt+Space"); set by the shell. */
    std::function<QString()> portalTrigger;

    // The GNOME keybinding offer.
    [[nodiscard]] KeybindingState keybindingState() const { return m_state; }
    /** The binding our keybinding has now, for people ("Control–Alt–Space"); empty when not added. */
    [[nodiscard]] QString keybindingText() const { return m_boundText; }
    /** Whether our keybinding already has this combination. */
    [[nodiscard]] bool keybindingMatches(quint32 keyCode, quint32 modifiers) const;
    /** The status line under the offer, empty when there is nothing to say. */
    [[nodiscard]] QString keybindingStatus(quint32 keyCode, quint32 modifiers) const;
    /**
     * Reads our keybinding back from GNOME's settings. Also done by itself, shortly after the
     * settings store changed, once refreshing started: a keybinding added or removed elsewhere
     * shows.
     */
    void refreshKeybinding();
    /** The user agreed: writes our keybinding for this combination, then reads it back. */
    void addKeybinding(quint32 keyCode, quint32 modifiers);

Q_SIGNALS:
    void changed();
    /** addKeybinding wrote the rewrite's keybinding: the others (Undo, Paste Last) may follow now. */
    void keybindingAdded();

private:
    Kind m_kind;
    QString m_desktop;
    const GnomeKeybindingHotKeyApi* m_keybinding;
    KeybindingState m_state = KeybindingState::notAdded;
    QString m_bound;      // accelerator as stored
    QString m_boundText;  // for people
    QString m_takenBy;
    QString m_wanted;     // for people: the combination the last write asked for
    QFileSystemWatcher m_store;
    QTimer m_storeSettled;  // a write touches the store several times: read once it is quiet
};

}  // namespace lexiward
