#pragma once

#include <QString>

namespace lexiward {

/** The desktop's general clipboard (X11 CLIPBOARD). */
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /**
     * Clears the clipboard and puts `text` on it as plain text, owned by Lexiward.
     * Returns false when the clipboard could not be taken (nothing else changes then).
     */
    virtual bool writePlainText(const QString& text) = 0;
};

}  // namespace lexiward
