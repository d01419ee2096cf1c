#pragma once

#include "platform/KeySynthesizer.h"

#include <QStringList>

#include <functional>

namespace lexiward {

/** Records posted chords; `onCopy` / `onPaste` play what the frontmost application does. */
class FakeKeySynthesizer final : public KeySynthesizer {
public:
    bool postCopy() override
    {
        posted.append(QStringLiteral("copy"));
        if (onCopy) {
            onCopy();
        }
        return canPost;
    }
    bool postPaste() override
    {
        if (!canPost) {
            return false;
        }
        posted.append(QStringLiteral("paste"));
        if (onPaste) {
            onPaste();
        }
        return true;
    }

    bool waitForPasteOffer(const QString& text, const Serve& serve) override
    {
        static_cast<void>(serve);
        awaited.append(text);
        return offers;
    }

    QStringList posted;
    QStringList awaited;  // the texts a paste waited to be offered
    bool canPost = true;
    bool offers = true;  // false: the desktop never offers the new clipboard
    std::function<void()> onCopy;
    std::function<void()> onPaste;
};

}  // namespace lexiward
