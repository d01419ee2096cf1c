#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace lexiward {

/** Synthesized key presses toward the frontmost application (XTest on X11). */
class KeySynthesizer {
public:
    /** Blocks for the given time while still answering applications that paste Lexiward's clipboard. */
    using Serve = std::function<void(std::chrono::milliseconds)>;

    virtual ~KeySynthesizer() = default;

    /**
     * Posts the copy chord (Ctrl+C), after the modifiers of the hot key are released.
     * False when no key event could be created or posted.
     */
    virtual bool postCopy() = 0;
    /** Posts the paste chord (Ctrl+V), likewise; false when nothing was posted. */
    virtual bool postPaste() = 0;
    /**
     * Waits, within a bound of its own, until a paste in the focused application would insert
     * `text`, just put on the clipboard, calling `serve` meanwhile. True at once where the keys
     * reach applications that read the clipboard Lexiward wrote (X11); where a compositor
     * carries the clipboard over to its own clients later, a paste sent before then inserts the
     * previous clipboard over the user's selection.
     */
    virtual bool waitForPasteOffer(const QString& text, const Serve& serve)
    {
        static_cast<void>(text);
        static_cast<void>(serve);
        return true;
    }
};

}  // namespace lexiward
