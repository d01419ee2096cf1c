#pragma once

#include "platform/EventMonitors.h"

#include <QMap>

namespace lexiward {

/** Monitors a test fires by hand. */
class FakeEventMonitors final : public EventMonitors {
public:
    Token addLeftMouseDownMonitor(std::function<void()> handler) override
    {
        m_mouse.insert(++m_next, std::move(handler));
        return m_next;
    }
    Token addLeftMouseUpMonitor(std::function<void()> handler) override
    {
        m_mouseUp.insert(++m_next, std::move(handler));
        return m_next;
    }
    Token addKeyDownMonitor(std::function<void(int)> handler) override
    {
        m_keys.insert(++m_next, std::move(handler));
        return m_next;
    }
    void removeMonitor(Token token) override
    {
        m_mouse.remove(token);
        m_mouseUp.remove(token);
        m_keys.remove(token);
    }

    void clickOutside()
    {
        for (const auto& handler : QMap(m_mouse)) {
            handler();
        }
    }
    /** The left button goes down, then up (a click, or a drag when the pointer moved between). */
    void mouseDown() { clickOutside(); }
    void mouseUp()
    {
        for (const auto& handler : QMap(m_mouseUp)) {
            handler();
        }
    }
    void pressKey(int keyCode)
    {
        for (const auto& handler : QMap(m_keys)) {
            handler(keyCode);
        }
    }
    [[nodiscard]] int installed() const { return int(m_mouse.size() + m_mouseUp.size() + m_keys.size()); }

private:
    QMap<Token, std::function<void()>> m_mouse;
    QMap<Token, std::function<void()>> m_mouseUp;
    QMap<Token, std::function<void(int)>> m_keys;
    Token m_next = 0;
};

}  // namespace lexiward
