#pragma once

#include "platform/LoginItemService.h"

#include <optional>

namespace lexiward {

/** Adds or removes Lexiward's own login registration; the platform keeps it. */
struct LaunchAtLogin final {
    using Status = LoginItemService::Status;

    struct Result {
        Status status = Status::unknown;  // after the change
        std::optional<QString> error;     // the platform's refusal, if any
    };

    /** Registers (unless already enabled) or unregisters (unless not registered), then reads the status. */
    static Result setEnabled(LoginItemService& service, bool enabled)
    {
        const Status before = service.status();
        std::optional<QString> error;
        if (enabled && before != Status::enabled) {
            error = service.registerItem();
        } else if (!enabled && before != Status::notRegistered) {
            error = service.unregisterItem();
        }
        return {service.status(), error};
    }
};

}  // namespace lexiward
