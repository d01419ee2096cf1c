#pragma once

namespace lexiward {

/** Synthesized key presses toward the frontmost application (XTest on X11). */
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    /**
     * Posts the copy chord (Ctrl+C), after the modifiers of the hot key are released.
     * False when no key event could be created or posted.
     */
    virtual bool postCopy() = 0;
    /** Posts the paste chord (Ctrl+V), likewise; false when nothing was posted. */
    virtual bool postPaste() = 0;
};

}  // namespace lexiward
