#pragma once

#include <QString>

#include <optional>

namespace lexiward {

/** The platform's registration of Lexiward to open at login. */
class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound, unknown };

    virtual ~LoginItemService() = default;

    [[nodiscard]] virtual Status status() const = 0;
    /** Adds the registration; the error text when the platform refuses. */
    virtual std::optional<QString> registerItem() = 0;
    /** Removes the registration; the error text when the platform refuses. */
    virtual std::optional<QString> unregisterItem() = 0;
};

}  // namespace lexiward
