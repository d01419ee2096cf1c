#pragma once

#include "platform/AccessibilityApi.h"

#include <chrono>

namespace lexiward {

/**
 * Accessibility through AT-SPI. Trust on Linux: the accessibility bus launcher answers on the
 * session bus and its org.a11y.Status.IsEnabled is true. Asking for trust turns that on.
 */
class AtspiAccessibilityApi final : public AccessibilityApi {
public:
    /** A frozen session bus must not freeze the once-a-second check for long. */
    static constexpr std::chrono::milliseconds kBusTimeout{500};

    bool isProcessTrusted() override;
    bool requestTrust() override;
    bool openAccessibilitySettings() override;
};

}  // namespace lexiward
