#pragma once

#include <functional>

namespace lexiward {

/**
 * Global input monitors: they see clicks and key presses meant for other applications without
 * taking them (XInput2 raw events on X11). Handlers run on the GUI thread.
 *
 * Input meant for Lexiward's own windows is not reported: a button press whose pointer lies
 * inside one of our visible top-level windows, and a key press while one of our windows has
 * the keyboard focus. Our windows handle those themselves.
 */
class EventMonitors {
public:
    using Token = int;  // 0 is never a valid token

    virtual ~EventMonitors() = default;

    /** A left mouse button went down anywhere; 0 when the platform cannot monitor. */
    virtual Token addLeftMouseDownMonitor(std::function<void()> handler) = 0;
    /** The left mouse button came up anywhere; 0 when the platform cannot monitor. */
    virtual Token addLeftMouseUpMonitor(std::function<void()> handler) = 0;
    /** A key went down anywhere; the handler gets the key code in the stored encoding (53 = Escape). */
    virtual Token addKeyDownMonitor(std::function<void(int keyCode)> handler) = 0;
    virtual void removeMonitor(Token token) = 0;
};

}  // namespace lexiward
