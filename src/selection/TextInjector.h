#pragma once

#include "selection/CapturedText.h"

#include <functional>

namespace lexiward {

/** Writes an accepted rewrite back into the application a capture came from. */
class TextInjector {
public:
    virtual ~TextInjector() = default;

    /** Replaces the captured selection with `text`; `completion` receives exactly one result. */
    virtual void inject(const QString& text, const CapturedText& originalCapture,
                        std::function<void(InjectionResult)> completion) = 0;
    /**
     * Whether a write into where the capture came from can ever be confirmed by reading it back;
     * false in a terminal, where a rewrite only goes to the clipboard.
     */
    [[nodiscard]] virtual bool canConfirmWrite(const CapturedText& capture) { (void)capture; return true; }
};

}  // namespace lexiward
