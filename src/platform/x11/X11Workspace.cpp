#include "platform/x11/X11Workspace.h"

#include "platform/DeviceCoordinates.h"
#include "platform/xdg/ProcessInfo.h"

#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <xcb/shape.h>

#include <signal.h>

#include <array>

namespace lexiward {

X11Workspace::~X11Workspace() = default;

X11Workspace::X11Workspace()
{
    if (!m_x.isValid()) {
        return;
    }
    m_activeWindow = m_x.atom("_NET_ACTIVE_WINDOW");
    m_wmPid = m_x.atom("_NET_WM_PID");
    m_clientListStacking = m_x.atom("_NET_CLIENT_LIST_STACKING");
    m_gtkApplicationId = m_x.atom("_GTK_APPLICATION_ID");
    m_kdeDesktopFile = m_x.atom("_KDE_NET_WM_DESKTOP_FILE");
}

std::optional<xcb_window_t> X11Workspace::activeWindow()
{
    const std::optional<xcb_window_t> window = m_x.windowProperty(m_x.root(), m_activeWindow);
    if (!window || *window == XCB_NONE) {
        return std::nullopt;
    }
    return window;
}

std::optional<qint64> X11Workspace::activeProcessId()
{
    const std::optional<xcb_window_t> window = activeWindow();
    if (!window) {
        return std::nullopt;
    }
    const std::optional<uint32_t> pid = m_x.cardinalProperty(*window, m_wmPid);
    return pid ? std::optional<qint64>(*pid) : std::nullopt;
}

std::optional<QRectF> X11Workspace::activeWindowGeometry(qint64 processId)
{
    const std::optional<xcb_window_t> window = activeWindow();
    if (!window || m_x.cardinalProperty(*window, m_wmPid) != std::optional<uint32_t>(uint32_t(processId))) {
        return std::nullopt;
    }
    xcb_connection_t* c = m_x.get();
    const x11::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, *window), nullptr));
    const x11::Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, *window, m_x.root(), 0, 0), nullptr));
    if (!geometry || !origin) {
        return std::nullopt;
    }
    return QRectF(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QString X11Workspace::desktopFileOf(const RunningApplication& application)
{
    const QStringList& names = application.desktopIds.names;  // class, then instance
    if (names.isEmpty()) {
        return {};
    }
    if (!m_desktopFiles) {
        m_desktopFiles = DesktopFileIndex::scan(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
    }
    return m_desktopFiles->match(names.value(1), names.value(0));
}

DesktopIds X11Workspace::desktopIds(xcb_window_t window, qint64 pid)
{
    // A window's id properties are set before it is mapped and stay: the selection poll asks
    // twice a second, so the answer is kept per window and process.
    const QPair<xcb_window_t, qint64> key(window, pid);
    if (const auto known = m_desktopIds.constFind(key); known != m_desktopIds.constEnd()) {
        return *known;
    }
    if (m_desktopIds.size() >= kApplicationIdCacheSize) {
        m_desktopIds.clear();
    }
    const DesktopIds ids = readDesktopIds(window, pid);
    if (!ids.isEmpty()) {  // nothing set yet (a window still being mapped): ask again next time
        m_desktopIds.insert(key, ids);
    }
    return ids;
}

DesktopIds X11Workspace::readDesktopIds(xcb_window_t window, qint64 pid)
{
    DesktopIds ids;
    if (const auto gtk = m_x.property(window, m_gtkApplicationId); gtk && !gtk->data.isEmpty()) {
        ids.declared = QString::fromUtf8(gtk->data);
    } else if (const QString flatpak = process::flatpakId(pid); !flatpak.isEmpty()) {
        ids.declared = flatpak;
    } else if (const auto kde = m_x.property(window, m_kdeDesktopFile); kde && !kde->data.isEmpty()) {
        ids.declared = QString::fromUtf8(kde->data);
    }
    if (const auto wmClass = m_x.property(window, XCB_ATOM_WM_CLASS)) {
        const QList<QByteArray> parts = wmClass->data.split('\0');
        const QString instance = QString::fromLocal8Bit(parts.value(0));
        const QString className = QString::fromLocal8Bit(parts.value(1));
        ids.names = {className, instance};
        ids.fallback = className;
    }
    return ids;
}

RunningApplication X11Workspace::applicationOf(xcb_window_t window, qint64 pid, bool checkAlive)
{
    return RunningApplication{{}, pid, checkAlive && !process::isAlive(pid), desktopIds(window, pid)};
}

QList<X11Workspace::Client> X11Workspace::clientsTopFirst()
{
    QList<Client> clients;
    const auto list = m_x.property(m_x.root(), m_clientListStacking);
    if (!list || list->format != 32) {
        return clients;
    }
    const auto* windows = reinterpret_cast<const xcb_window_t*>(list->data.constData());
    for (qsizetype k = list->data.size() / 4 - 1; k >= 0; --k) {  // the stacking list is bottom first
        const std::optional<uint32_t> pid = m_x.cardinalProperty(windows[k], m_wmPid);
        if (pid) {
            clients.append({windows[k], qint64(*pid)});
        }
    }
    return clients;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication()
{
    const std::optional<xcb_window_t> window = activeWindow();
    if (!window) {
        return std::nullopt;
    }
    const std::optional<uint32_t> pid = m_x.cardinalProperty(*window, m_wmPid);
    if (!pid) {
        return std::nullopt;
    }
    return applicationOf(*window, qint64(*pid), false);
}

QList<RunningApplication> X11Workspace::runningApplications()
{
    QList<RunningApplication> result;
    QList<qint64> seen;
    for (const Client& client : clientsTopFirst()) {
        if (seen.contains(client.pid)) {
            continue;
        }
        seen.append(client.pid);
        result.append(applicationOf(client.window, client.pid, true));
    }
    return result;
}

bool X11Workspace::activate(const RunningApplication& application)
{
    const QList<Client> clients = clientsTopFirst();
    const auto client = std::find_if(clients.begin(), clients.end(),
                                     [&](const Client& c) { return c.pid == application.processId; });
    if (client == clients.end()) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client->window;
    message.type = m_activeWindow;
    message.data.data32[0] = 2;  // from a pager: window managers do not treat it as focus stealing
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = activeWindow().value_or(XCB_NONE);
    xcb_send_event(m_x.get(), 0, m_x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_x.get());
    const QDeadlineTimer deadline(kActivationTimeout, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        if (isActive(application)) {
            return true;
        }
        QThread::msleep(10);
    }
    return isActive(application);
}

bool X11Workspace::isActive(const RunningApplication& application)
{
    return activeProcessId() == application.processId;
}

QPointF X11Workspace::mouseLocation()
{
    const x11::Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(m_x.get(), xcb_query_pointer(m_x.get(), m_x.root()), nullptr));
    if (!pointer) {
        return {};
    }
    // Root coordinates are device pixels; the flip is in the main display's logical height.
    const QList<ScreenInfo> all = screens();
    const QPointF logical = DeviceCoordinates::toLogical(QPointF(pointer->root_x, pointer->root_y), all);
    const qreal height = all.isEmpty() ? 0 : all.first().frame.height();
    return {logical.x(), height - logical.y()};
}

QList<ScreenInfo> X11Workspace::screens()
{
    QList<ScreenInfo> result;
    const QScreen* main = QGuiApplication::primaryScreen();
    if (!main) {
        return result;
    }
    const qreal height = main->geometry().height();
    const auto flip = [height](const QRect& r) { return QRectF(r.x(), height - (r.y() + r.height()), r.width(), r.height()); };
    result.append({flip(main->geometry()), flip(main->availableGeometry()), main->devicePixelRatio()});
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != main) {
            result.append({flip(screen->geometry()), flip(screen->availableGeometry()), screen->devicePixelRatio()});
        }
    }
    return result;
}

void X11Workspace::keepOnEveryDesktop(quintptr windowId)
{
    if (!m_x.isValid() || windowId == 0) {
        return;
    }
    xcb_connection_t* c = m_x.get();
    const auto window = xcb_window_t(windowId);
    const xcb_atom_t wmState = m_x.atom("_NET_WM_STATE");
    const xcb_atom_t sticky = m_x.atom("_NET_WM_STATE_STICKY");
    const xcb_atom_t above = m_x.atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t desktop = m_x.atom("_NET_WM_DESKTOP");
    const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes) {
        return;
    }
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        // Read by the window manager when the window maps (Qt keeps states it did not set).
        QList<uint32_t> atoms;
        if (const auto state = m_x.property(window, wmState); state && state->format == 32) {
            const auto* data = reinterpret_cast<const uint32_t*>(state->data.constData());
            atoms = QList<uint32_t>(data, data + state->data.size() / qsizetype(sizeof(uint32_t)));
        }
        for (const xcb_atom_t wanted : {sticky, above}) {
            if (!atoms.contains(wanted)) {
                atoms.append(wanted);
            }
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, wmState, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                            atoms.constData());
        const uint32_t everyDesktop = 0xFFFFFFFF;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &everyDesktop);
    } else {
        // A mapped window changes state through the window manager (_NET_WM_STATE_ADD, source 2).
        const auto send = [&](xcb_atom_t type, std::array<uint32_t, 5> data) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = type;
            std::copy(data.begin(), data.end(), message.data.data32);
            xcb_send_event(c, 0, m_x.root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        };
        send(wmState, {1, sticky, above, 2, 0});
        send(desktop, {0xFFFFFFFF, 2, 0, 0, 0});
    }
    xcb_flush(c);
}

bool X11Workspace::hasCompositor()
{
    if (!m_x.isValid()) {
        return false;
    }
    // A compositing manager owns _NET_WM_CM_S<screen>; the default screen is the one we draw on.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_x.screenNumber());
    const x11::Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_x.get(), xcb_get_selection_owner(m_x.get(), m_x.atom(name.constData())), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void X11Workspace::setInputRegion(quintptr windowId, const QRect& region)
{
    if (!m_x.isValid() || windowId == 0) {
        return;
    }
    xcb_connection_t* c = m_x.get();
    const auto window = xcb_window_t(windowId);
    if (region.isEmpty()) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_NONE);
    } else {
        const xcb_rectangle_t rectangle{int16_t(region.x()), int16_t(region.y()), uint16_t(region.width()),
                                        uint16_t(region.height())};
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 1,
                             &rectangle);
    }
    xcb_flush(c);
}

void X11Workspace::takeKeyboardFocus(quintptr windowId)
{
    // Qt's connection, so the request follows the window's input hint Qt has just changed.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || windowId == 0) {
        return;
    }
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(windowId), XCB_CURRENT_TIME);
    // A round trip: the server has moved the focus before the caller goes on.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool X11Workspace::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

int X11Workspace::addActivationObserver(ActivationHandler handler)
{
    if (!m_events) {
        auto events = std::make_unique<x11::Connection>();
        if (!events->isValid()) {
            return 0;
        }
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(events->get(), events->root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(events->get());
        m_eventNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(events->get()), QSocketNotifier::Read);
        QObject::connect(m_eventNotifier.get(), &QSocketNotifier::activated, m_eventNotifier.get(),
                         [this] { readActivationEvents(); });
        m_events = std::move(events);
        m_lastActiveProcess = activeProcessId();
    }
    m_activationObservers.insert(++m_nextActivationObserver, std::move(handler));
    return m_nextActivationObserver;
}

void X11Workspace::removeActivationObserver(int token)
{
    m_activationObservers.remove(token);
}

void X11Workspace::readActivationEvents()
{
    bool activeWindowChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_events->get())) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == m_activeWindow) {
            activeWindowChanged = true;
        }
        free(event);
    }
    if (!activeWindowChanged) {
        return;
    }
    // A switch between windows of one process is no new application.
    const std::optional<RunningApplication> front = frontmostApplication();
    const std::optional<qint64> process = front ? std::optional<qint64>(front->processId) : std::nullopt;
    if (process == m_lastActiveProcess) {
        return;
    }
    m_lastActiveProcess = process;
    for (const ActivationHandler& handler : QMap(m_activationObservers)) {  // handlers may unsubscribe
        handler(front);
    }
}

}  // namespace lexiward
