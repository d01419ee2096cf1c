#pragma once

#include "platform/KeySynthesizer.h"
#include "platform/x11/X11Connection.h"

#include <QList>
#include <QSocketNotifier>

#include <chrono>
#include <utility>

namespace lexiward {

/**
 * Ctrl+C and Ctrl+V through XTest, by key code: the key that types c or v in some group of the
 * keymap (with "ru,us" and Russian active, the key labelled C; applications read Control+<key>
 * through their first Latin group). A keymap without any Latin group (`setxkbmap ru`, Greek,
 * Hebrew) gives applications no Latin letter on any key, so they take no Control+<key> as copy,
 * not even on the key labelled C: then a key code no key uses is bound to the letter, as soon as
 * such a keymap is loaded (so applications have read it when a chord comes), and pressed. The
 * binding stays while Lexiward runs and is given back on destruction.
 *
 * The hot key's modifiers still being held would turn Ctrl+C into Ctrl+Alt+C: it first waits,
 * up to kModifierReleaseTimeout, for every modifier key to be up.
 */
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    static constexpr std::chrono::milliseconds kModifierReleaseTimeout{600};

    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    [[nodiscard]] bool isValid() const { return m_valid; }

    bool postCopy() override;
    bool postPaste() override;

    /** Waits until no modifier key is held; false when the wait timed out. */
    bool waitForModifierRelease();

private:
    bool postChord(xcb_keysym_t keysym);
    /** Binds c and v to spare keys where the keymap has neither. */
    void bindMissingLetters();
    /** Binds `keysym` to a spare key code; that key code, or 0. */
    xcb_keycode_t bindSpareKey(const x11::Keymap& keys, xcb_keysym_t keysym);

    x11::Connection m_x;
    bool m_valid = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<std::pair<xcb_keycode_t, xcb_keysym_t>> m_bound;
};

}  // namespace lexiward
