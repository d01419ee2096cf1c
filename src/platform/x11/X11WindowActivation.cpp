#include "platform/x11/X11WindowActivation.h"

#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWindow>

#include <cstring>

namespace lexiward::x11 {

namespace {

// The server's current time: the timestamp of a PropertyNotify our own change causes.
xcb_timestamp_t serverTime(Connection& x)
{
    xcb_connection_t* c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t atom = x.atom("_LEXIWARD_TIME");
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atom, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    if (xcb_generic_event_t* event = x.waitFor(
            [window](xcb_generic_event_t* e) {
                return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                       reinterpret_cast<xcb_property_notify_event_t*>(e)->window == window;
            },
            std::chrono::milliseconds(200))) {
        time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        free(event);
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return time;
}

void sendClientMessage(Connection& x, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::memcpy(message.data.data32, data, sizeof data);
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

// Ends the launcher's startup notification ("remove: ID=…", in 20-byte pieces).
void completeStartup(Connection& x, const QString& startupId)
{
    QByteArray text = "remove: ID=\"" + startupId.toUtf8().replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
    text.append('\0');
    xcb_connection_t* c = x.get();
    const xcb_window_t sender = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, sender, x.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t begin = x.atom("_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = x.atom("_NET_STARTUP_INFO");
    for (qsizetype at = 0; at < text.size(); at += 20) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 8;
        message.window = sender;
        message.type = at == 0 ? begin : more;
        std::memcpy(message.data.data8, text.constData() + at, size_t(qMin<qsizetype>(20, text.size() - at)));
        xcb_send_event(c, 0, x.root(), XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&message));
    }
    xcb_destroy_window(c, sender);
    xcb_flush(c);
}

}  // namespace

quint32 startupIdTime(const QString& startupId)
{
    static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
    const QRegularExpressionMatch match = time.match(startupId);
    return match.hasMatch() ? match.captured(1).toUInt() : 0;
}

void activateWindow(QWindow* window, const QString& startupId)
{
    if (!window || QGuiApplication::platformName() != u"xcb") {
        return;
    }
    window->raise();
    window->requestActivate();
    Connection x;
    if (!x.isValid()) {
        return;
    }
    xcb_timestamp_t time = startupIdTime(startupId);
    if (!startupId.isEmpty()) {
        completeStartup(x, startupId);
    }
    if (time == XCB_CURRENT_TIME) {
        time = serverTime(x);
    }
    // Source 1: an application acting on the user's request, with that request's time.
    sendClientMessage(x, xcb_window_t(window->winId()), x.atom("_NET_ACTIVE_WINDOW"), {1, time, 0, 0, 0});
    xcb_flush(x.get());
}

}  // namespace lexiward::x11
