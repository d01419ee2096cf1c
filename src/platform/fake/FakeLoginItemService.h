#pragma once

#include "platform/LoginItemService.h"

#include <QStringList>

namespace lexiward {

/** Scripted login-item registration: `afterRegister` is the status a registration leads to. */
class FakeLoginItemService final : public LoginItemService {
public:
    [[nodiscard]] Status status() const override { return current; }
    std::optional<QString> registerItem() override
    {
        calls.append(u"register"_qs);
        if (error) {
            return error;
        }
        current = afterRegister;
        return std::nullopt;
    }
    std::optional<QString> unregisterItem() override
    {
        calls.append(u"unregister"_qs);
        if (error) {
            return error;
        }
        current = Status::notRegistered;
        return std::nullopt;
    }

    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    std::optional<QString> error;
    QStringList calls;
};

}  // namespace lexiward
