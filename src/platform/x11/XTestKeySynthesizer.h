#pragma once

#include "platform/KeySynthesizer.h"

#include <chrono>

struct _XDisplay;

namespace lexiward {

/**
 * Ctrl+C and Ctrl+V through XTest, by keycode (so other keyboard layouts work). The hot key's
 * modifiers still being held would turn Ctrl+C into Ctrl+Alt+C: it first waits, up to
 * kModifierReleaseTimeout, for every modifier key to be up.
 */
class XTestKeySynthesizer final : public KeySynthesizer {
public:
    static constexpr std::chrono::milliseconds kModifierReleaseTimeout{600};

    XTestKeySynthesizer();
    ~XTestKeySynthesizer() override;
    XTestKeySynthesizer(const XTestKeySynthesizer&) = delete;
    XTestKeySynthesizer& operator=(const XTestKeySynthesizer&) = delete;

    [[nodiscard]] bool isValid() const { return m_display != nullptr; }

    bool postCopy() override;
    bool postPaste() override;

    /** Waits until no modifier key is held; false when the wait timed out. */
    bool waitForModifierRelease();

private:
    bool postChord(unsigned long keysym);

    _XDisplay* m_display = nullptr;
};

}  // namespace lexiward
