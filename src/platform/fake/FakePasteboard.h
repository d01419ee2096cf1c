#pragma once

#include "platform/Pasteboard.h"

#include <QStringList>

namespace lexiward {

/** Records every plain-text write; `refuseWrites` scripts a clipboard that cannot be taken. */
class FakePasteboard final : public Pasteboard {
public:
    bool writePlainText(const QString& text) override
    {
        if (refuseWrites) {
            return false;
        }
        writes.append(text);
        return true;
    }

    QStringList writes;
    bool refuseWrites = false;
};

}  // namespace lexiward
