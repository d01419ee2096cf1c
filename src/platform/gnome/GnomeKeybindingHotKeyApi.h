#pragma once

#include "platform/HotKeyApi.h"
#include "platform/gnome/GnomeKeybinding.h"

namespace lexiward {

/**
 * The hot keys in a GNOME session without a GlobalShortcuts portal: a custom keybinding runs
 * `lexiward --rewrite`, which reaches the running instance over D-Bus (presses never come
 * through here). The keybinding is created only after the user agrees in Settings or
 * onboarding; once it exists, registering a combination rewrites its binding, and a binding
 * another custom shortcut already has is refused. Before that, registering has nothing to
 * change and succeeds. Once it exists, registerHotKeys also keeps one keybinding of ours per
 * further action (`lexiward --undo-last`, `--paste-last`, by the binding's name), and leaves
 * those of actions no longer set without keys.
 */
class GnomeKeybindingHotKeyApi final : public HotKeyApi {
public:
    static constexpr int kStatusNoAccelerator = -30;  // the combination has no GNOME spelling
    static constexpr int kStatusTaken = -31;          // another custom shortcut has it
    static constexpr int kStatusWriteFailed = -32;    // not written, or not read back
    static constexpr int kStatusNotInstalled = -33;   // this copy is not the installed one

    /**
     * `program` is what the keybinding runs with --rewrite (this executable). Only an installed
     * copy is ever written into the keybinding (isInstalledCopy), unless `installed` says otherwise.
     */
    GnomeKeybindingHotKeyApi(GnomeKeybinding keybinding, QString program);
    GnomeKeybindingHotKeyApi(GnomeKeybinding keybinding, QString program, bool installed);

    Result installEventHandler(EventCallback callback) override;
    void removeEventHandler(Handle handler) override;
    Result registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier) override;
    QList<Result> registerHotKeys(const QList<Binding>& bindings) override;
    /** The keybinding belongs to the user's desktop settings and stays. */
    void unregisterHotKey(Handle hotKey) override;

    /** Writes our keybinding for a combination: what the offer's button does. */
    [[nodiscard]] GnomeKeybinding::Outcome add(quint32 keyCode, quint32 modifiers) const;
    /** The actions besides the rewrite that may have a keybinding of ours. */
    static constexpr const char* kOtherActions[] = {"undo-last", "paste-last", "rewrite-apply"};
    [[nodiscard]] const GnomeKeybinding& keybinding() const { return m_keybinding; }
    /**
     * The keybinding that runs the rewrite: ours, else one the user made by hand (as guides tell
     * people) whose command runs this program with --rewrite.
     */
    [[nodiscard]] std::optional<GnomeKeybinding::Entry> rewriteEntry() const;

private:
    [[nodiscard]] GnomeKeybinding::Outcome write(const QString& action, const QString& accelerator) const;
    [[nodiscard]] Result resultOf(const GnomeKeybinding::Outcome& outcome);

    GnomeKeybinding m_keybinding;
    QString m_program;
    bool m_installed = false;
    Handle m_next = 0;
};

}  // namespace lexiward
