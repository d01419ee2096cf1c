#pragma once

#include "platform/KeySynthesizer.h"

namespace lexiward {

/**
 * A session with no way to send keys to other applications (a Wayland compositor without a
 * remote-input service Lexiward can use). Every chord reports that it was not posted, so capture
 * and write-back stay with the accessibility bus and a needed paste is left to the user, with the
 * rewrite on the clipboard — never a paste claimed that cannot have happened.
 */
class NoKeySynthesizer final : public KeySynthesizer {
public:
    bool postCopy() override { return false; }
    bool postPaste() override { return false; }
};

}  // namespace lexiward
