#pragma once

#include "platform/EventMonitors.h"
#include "platform/x11/X11Connection.h"

#include <QMap>
#include <QObject>

namespace lexiward {

/**
 * Global monitors from XInput2 raw events on the root window (XI 2.2), read on a private
 * connection from the Qt loop. Raw events come for every press; those meant for Lexiward's own
 * windows are dropped here, as the EventMonitors contract says. Escape is reported as key code 53, other
 * keys as 1000 + their X key code.
 */
class X11EventMonitors final : public QObject, public EventMonitors {
    Q_OBJECT
public:
    static constexpr int kEscapeKeyCode = 53;

    X11EventMonitors();

    [[nodiscard]] bool isValid() const { return m_xinputOpcode != 0; }

    Token addLeftMouseDownMonitor(std::function<void()> handler) override;
    Token addLeftMouseUpMonitor(std::function<void()> handler) override;
    Token addKeyDownMonitor(std::function<void(int keyCode)> handler) override;
    void removeMonitor(Token token) override;

private:
    void drain();
    [[nodiscard]] static bool pointerInOwnWindow();

    x11::Connection m_x;
    uint8_t m_xinputOpcode = 0;
    xcb_keycode_t m_escape = 0;
    QMap<Token, std::function<void()>> m_mouse;
    QMap<Token, std::function<void()>> m_mouseUp;
    QMap<Token, std::function<void(int)>> m_keys;
    Token m_next = 0;
};

}  // namespace lexiward
