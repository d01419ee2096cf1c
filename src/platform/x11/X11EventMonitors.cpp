#include "platform/x11/X11EventMonitors.h"

#include <xcb/xinput.h>

#include <QCursor>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

namespace lexiward {

namespace {

constexpr uint32_t kEscapeKeysym = 0xff1b;

}  // namespace

X11EventMonitors::X11EventMonitors()
{
    if (!m_x.isValid()) {
        return;
    }
    xcb_connection_t* c = m_x.get();
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (!xinput || !xinput->present) {
        return;
    }
    const x11::Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) {
        return;
    }
    struct {
        xcb_input_event_mask_t header;
        uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    xcb_input_xi_select_events(c, m_x.root(), 1, &mask.header);
    xcb_flush(c);
    m_xinputOpcode = xinput->major_opcode;
    m_escape = m_x.keymap().keycodeFor(kEscapeKeysym);
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11EventMonitors::drain);
}

EventMonitors::Token X11EventMonitors::addLeftMouseDownMonitor(std::function<void()> handler)
{
    if (!isValid()) {
        return 0;
    }
    m_mouse.insert(++m_next, std::move(handler));
    return m_next;
}

EventMonitors::Token X11EventMonitors::addLeftMouseUpMonitor(std::function<void()> handler)
{
    if (!isValid()) {
        return 0;
    }
    m_mouseUp.insert(++m_next, std::move(handler));
    return m_next;
}

EventMonitors::Token X11EventMonitors::addKeyDownMonitor(std::function<void(int)> handler)
{
    if (!isValid()) {
        return 0;
    }
    m_keys.insert(++m_next, std::move(handler));
    return m_next;
}

void X11EventMonitors::removeMonitor(Token token)
{
    m_mouse.remove(token);
    m_mouseUp.remove(token);
    m_keys.remove(token);
}

bool X11EventMonitors::pointerInOwnWindow()
{
    // Qt asks the X server which window is under the pointer, so a window of another
    // application stacked over ours counts as theirs.
    const QWindow* window = QGuiApplication::topLevelAt(QCursor::pos());
    return window && window->isVisible();
}

void X11EventMonitors::drain()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
        const auto freeEvent = qScopeGuard([event] { free(event); });
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC) {
            continue;
        }
        const auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
        if (generic->extension != m_xinputOpcode) {
            continue;
        }
        // Handlers may add or remove monitors: call copies.
        if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
            const auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event);
            if (press->detail == 1 && !pointerInOwnWindow()) {
                for (const auto& handler : QMap(m_mouse)) {
                    handler();
                }
            }
        } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
            const auto* release = reinterpret_cast<xcb_input_raw_button_release_event_t*>(event);
            if (release->detail == 1) {
                for (const auto& handler : QMap(m_mouseUp)) {
                    handler();
                }
            }
        } else if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            if (QGuiApplication::focusWindow()) {
                continue;  // typed into a window of ours
            }
            const int code = press->detail == m_escape ? kEscapeKeyCode : 1000 + int(press->detail);
            for (const auto& handler : QMap(m_keys)) {
                handler(code);
            }
        }
    }
}

}  // namespace lexiward
