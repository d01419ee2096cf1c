#pragma once

#include "selection/TextInjector.h"

#include <QList>

namespace lexiward {

/** Records injections; answers at once with `scriptedResult`, or later through complete(). */
class FakeTextInjector final : public TextInjector {
public:
    struct Call {
        QString text;
        CapturedText capture;
    };

    void inject(const QString& text, const CapturedText& originalCapture,
                std::function<void(InjectionResult)> completion) override
    {
        calls.append({text, originalCapture});
        if (scriptedResult) {
            completion(*scriptedResult);
        } else {
            m_pending = std::move(completion);
        }
    }

    bool canConfirmWrite(const CapturedText&) override { return confirmable; }

    void complete(InjectionResult result) { std::exchange(m_pending, nullptr)(result); }

    QList<Call> calls;
    bool confirmable = true;  // false: a terminal
    std::optional<InjectionResult> scriptedResult = InjectionResult::success;

private:
    std::function<void(InjectionResult)> m_pending;
};

}  // namespace lexiward
