#include "platform/x11/X11Connection.h"

#include <poll.h>
// xcb's XKB header names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <QDeadlineTimer>

#include <cstring>

namespace lexiward::x11 {

namespace {

struct XkbFree {
    void operator()(xkb_context* p) const { xkb_context_unref(p); }
    void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
    void operator()(xkb_state* p) const { xkb_state_unref(p); }
};

// XKB's name for the key a US keyboard has a Latin letter on ("AB03" for C): the names are the
// same whatever the server's key code set, the symbols on them are what layouts change.
bool usKeyName(xcb_keysym_t keysym, char (&name)[5])
{
    static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr const char* kRowNames[] = {"AD", "AC", "AB"};
    if (keysym >= 'A' && keysym <= 'Z') {
        keysym += 'a' - 'A';
    }
    if (keysym < 'a' || keysym > 'z') {
        return false;
    }
    for (int row = 0; row < 3; ++row) {
        if (const char* at = strchr(kRows[row], int(keysym))) {
            const int column = int(at - kRows[row]) + 1;  // 1–10
            name[0] = kRowNames[row][0];
            name[1] = kRowNames[row][1];
            name[2] = char('0' + column / 10);
            name[3] = char('0' + column % 10);
            name[4] = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

Connection::Connection()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int k = 0; k < screenNumber && it.rem; ++k) {
        xcb_screen_next(&it);
    }
    m_root = it.data ? it.data->root : XCB_NONE;
    m_screenNumber = screenNumber;
}

Connection::~Connection()
{
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

xcb_atom_t Connection::atom(const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

QByteArray Connection::atomName(xcb_atom_t atom)
{
    const Reply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
    if (!reply) {
        return {};
    }
    return QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, bool deleteAfter,
                                                         qsizetype maxBytes)
{
    Property result;
    uint32_t offset = 0;  // in 32-bit units
    for (;;) {
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, deleteAfter ? 1 : 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, offset,
                             1024 * 1024),
            nullptr));
        if (!reply || reply->type == XCB_NONE) {
            return offset == 0 ? std::nullopt : std::optional<Property>(result);
        }
        result.type = reply->type;
        result.format = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        if (maxBytes >= 0 && result.data.size() + length + qsizetype(reply->bytes_after) > maxBytes) {
            if (deleteAfter) {
                xcb_delete_property(m_connection, window, name);
            }
            result.data.clear();
            result.tooLarge = true;
            return result;
        }
        result.data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        if (reply->bytes_after == 0) {
            return result;
        }
        offset += uint32_t(length) / 4;
    }
}

std::optional<xcb_window_t> Connection::windowProperty(xcb_window_t window, xcb_atom_t name)
{
    const std::optional<Property> p = property(window, name);
    if (!p || p->format != 32 || p->data.size() < 4) {
        return std::nullopt;
    }
    xcb_window_t value = XCB_NONE;
    memcpy(&value, p->data.constData(), 4);
    return value;
}

std::optional<uint32_t> Connection::cardinalProperty(xcb_window_t window, xcb_atom_t name)
{
    const std::optional<Property> p = property(window, name);
    if (!p || p->format != 32 || p->data.size() < 4) {
        return std::nullopt;
    }
    uint32_t value = 0;
    memcpy(&value, p->data.constData(), 4);
    return value;
}

bool Connection::useXkb()
{
    if (m_xkb == 0 && m_connection) {
        uint8_t eventBase = 0;
        m_xkb = xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase, nullptr)
                    ? 1
                    : -1;
        m_xkbEventBase = eventBase;
    }
    return m_xkb > 0;
}

Keymap Connection::keymap()
{
    Keymap result;
    if (!useXkb()) {
        return result;
    }
    const std::unique_ptr<xkb_context, XkbFree> context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    if (!context || device < 0) {
        return result;
    }
    result.m_keymap.reset(xkb_x11_keymap_new_from_device(context.get(), m_connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS),
                          XkbFree());
    if (result.m_keymap) {
        const std::unique_ptr<xkb_state, XkbFree> state(
            xkb_x11_state_new_from_device(result.m_keymap.get(), m_connection, device));
        result.m_activeGroup = state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
    }
    return result;
}

xcb_keycode_t Keymap::keycodeFor(xcb_keysym_t keysym) const
{
    xkb_keymap* keymap = m_keymap.get();
    if (!keymap) {
        return 0;
    }
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (xkb_layout_index_t n = 0; n < layouts; ++n) {
        const xkb_layout_index_t layout = (m_activeGroup + n) % layouts;
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == keysym) {
                    return xcb_keycode_t(key);
                }
            }
        }
    }
    return 0;
}

xcb_keycode_t Keymap::usPositionOf(xcb_keysym_t keysym) const
{
    char name[5] = {};
    if (!m_keymap || !usKeyName(keysym, name)) {
        return 0;
    }
    const xkb_keycode_t key = xkb_keymap_key_by_name(m_keymap.get(), name);
    return key != XKB_KEYCODE_INVALID && key <= 255 ? xcb_keycode_t(key) : 0;
}

xcb_keycode_t Keymap::spareKeycode() const
{
    xkb_keymap* keymap = m_keymap.get();
    if (!keymap) {
        return 0;
    }
    for (xkb_keycode_t key = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
         key > xkb_keymap_min_keycode(keymap); --key) {
        if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) {
            return xcb_keycode_t(key);
        }
    }
    return 0;
}

void Connection::selectKeyboardChanges()
{
    if (!useXkb()) {
        return;
    }
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events(m_connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, nullptr);
    xcb_flush(m_connection);
}

bool Connection::isKeyboardChange(const xcb_generic_event_t* event) const
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        return reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER;
    }
    // XKB events share one event code and name their kind in the byte after it.
    return m_xkb > 0 && type == m_xkbEventBase &&
           (event->pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY || event->pad0 == XCB_XKB_MAP_NOTIFY);
}

xcb_generic_event_t* Connection::waitFor(const std::function<bool(xcb_generic_event_t*)>& accept,
                                         std::chrono::milliseconds timeout,
                                         const std::function<void(xcb_generic_event_t*)>& others)
{
    xcb_flush(m_connection);
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if (accept(event)) {
                return event;
            }
            if (others) {
                others(event);
            }
            free(event);
        }
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0 || xcb_connection_has_error(m_connection)) {
            return nullptr;
        }
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&fd, 1, int(std::min<qint64>(remaining, 50)));
    }
}

}  // namespace lexiward::x11
