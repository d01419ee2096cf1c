#pragma once

#include "platform/AccessibilityApi.h"

namespace lexiward {

/** Trust as a test sets it; `grantOnRequest` makes a prompt succeed. */
class FakeAccessibilityApi final : public AccessibilityApi {
public:
    bool isProcessTrusted() override
    {
        ++checks;
        return trusted;
    }
    bool requestTrust() override
    {
        ++requests;
        trusted = trusted || grantOnRequest;
        return trusted;
    }
    bool openAccessibilitySettings() override
    {
        ++settingsOpened;
        return true;
    }

    bool trusted = false;
    bool grantOnRequest = false;
    int checks = 0;
    int requests = 0;
    int settingsOpened = 0;
};

}  // namespace lexiward
