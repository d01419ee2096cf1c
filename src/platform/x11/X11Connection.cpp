#include "platform/x11/X11Connection.h"

#include <poll.h>

#include <QDeadlineTimer>

namespace lexiward::x11 {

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

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name, bool deleteAfter)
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
