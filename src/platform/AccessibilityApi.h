#pragma once

namespace lexiward {

/** The desktop's accessibility interface (AT-SPI on Linux). */
class AccessibilityApi {
public:
    virtual ~AccessibilityApi() = default;

    /** Whether Lexiward may read and change other applications' text: the bus answers and is on. */
    [[nodiscard]] virtual bool isProcessTrusted() = 0;
    /** Asks for access (turns the accessibility bus on where that is all it takes); then as isProcessTrusted. */
    virtual bool requestTrust() = 0;
    /** Opens the desktop's accessibility settings; false when no known settings application exists. */
    virtual bool openAccessibilitySettings() = 0;
};

}  // namespace lexiward
