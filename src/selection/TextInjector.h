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
};

}  // namespace lexiward
