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

    QStringList posted;
    bool canPost = true;
    std::function<void()> onCopy;
    std::function<void()> onPaste;
};

}  // namespace lexiward
