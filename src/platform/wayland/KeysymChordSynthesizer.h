#pragma once

#include "platform/KeySynthesizer.h"

#include <cstdint>

namespace lexiward {

/**
 * Ctrl+C and Ctrl+V as keysyms through a compositor's remote-input service (Wayland, where
 * XTest reaches only X11 windows). Keysyms, not key codes: the compositor finds the key for
 * the letter in the user's layout. Subclasses open the service's session and send one key.
 */
class KeysymChordSynthesizer : public KeySynthesizer {
public:
    static constexpr uint32_t kControlL = 0xffe3;
    static constexpr uint32_t kLetterC = 0x63;
    static constexpr uint32_t kLetterV = 0x76;

    bool postCopy() override { return postChord(kLetterC); }
    bool postPaste() override { return postChord(kLetterV); }

protected:
    /** A session that can send keys, opened now if there is none; false when none can be had. */
    virtual bool ensureSession() = 0;
    /** Sends one key press or release in the session the chord started in; false when the service refused it. */
    virtual bool sendKeysym(uint32_t keysym, bool pressed) = 0;
    /** A chord's key was refused: the session is not to be trusted with the next chord. */
    virtual void chordFailed() {}

private:
    bool postChord(uint32_t letter)
    {
        if (!ensureSession()) {
            return false;
        }
        // Every key that may have gone down goes up again in the same session, whatever failed
        // (a press that timed out may still have landed): a key left down corrupts the user's typing.
        bool sent = sendKeysym(kControlL, true);
        if (sent) {
            sent = sendKeysym(letter, true);
            sent = sendKeysym(letter, false) && sent;
        }
        sent = sendKeysym(kControlL, false) && sent;
        if (!sent) {
            chordFailed();
        }
        return sent;
    }
};

}  // namespace lexiward
