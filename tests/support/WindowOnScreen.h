#pragma once
// What a user sees of one of our X11 windows: whether the window manager shows it (mapped,
// WM_STATE Normal, not _NET_WM_STATE_HIDDEN) and the screen's pixels, read from the X server's
// screen or, under KWin on Wayland, from the compositor's own output.

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace lexiward::test {

struct WindowState {
    bool viewable = false;   // mapped, and every ancestor too
    bool normal = false;     // WM_STATE Normal (not Iconic or Withdrawn)
    bool hidden = false;     // _NET_WM_STATE_HIDDEN
    [[nodiscard]] bool shown() const { return viewable && normal && !hidden; }
    [[nodiscard]] QString describe() const
    {
        return QStringLiteral("viewable %1, WM_STATE normal %2, _NET_WM_STATE_HIDDEN %3").arg(viewable).arg(normal).arg(hidden);
    }
};

inline WindowState windowState(const QWidget& widget)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    WindowState state;
    if (!c) {
        return state;
    }
    const auto window = xcb_window_t(widget.winId());
    const auto atom = [c](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    };
    const auto property = [c, window](xcb_atom_t name) {
        return std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_ATOM_ANY, 0, 64), nullptr), &std::free);
    };
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
    state.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (const auto wmState = property(atom("WM_STATE")); wmState && wmState->format == 32 && wmState->value_len >= 1) {
        state.normal = static_cast<const uint32_t*>(xcb_get_property_value(wmState.get()))[0] == 1;
    }
    if (const auto net = property(atom("_NET_WM_STATE")); net && net->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(net.get()));
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        state.hidden = std::find(atoms, atoms + net->value_len, hidden) != atoms + net->value_len;
    }
    return state;
}

/** Where the X server has the window on the screen (root coordinates); empty when it cannot say. */
inline QRect screenGeometry(const QWidget& widget)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) {
        return {};
    }
    const auto window = xcb_window_t(widget.winId());
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!geometry) {
        return {};
    }
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr),
        &std::free);
    return origin ? QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height) : QRect();
}

/**
 * The screen's pixels in `area` (X11 screen coordinates). Under KWin on Wayland the X server
 * only knows its own windows, so the compositor's output is read (its ScreenShot2 interface,
 * which the test session opens to unprivileged callers). A null image where neither answers.
 */
inline QImage screenPixels(const QRect& area)
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        QDBusInterface kwin(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                            QStringLiteral("org.kde.KWin.ScreenShot2"));
        int fds[2];
        if (!kwin.isValid() || pipe(fds) != 0) {
            return {};
        }
        QDBusUnixFileDescriptor writeEnd(fds[1]);  // duplicates the descriptor
        ::close(fds[1]);
        const QDBusReply<QVariantMap> reply =
            kwin.call(QStringLiteral("CaptureArea"), area.x(), area.y(), uint(area.width()), uint(area.height()),
                      QVariantMap{{QStringLiteral("native-resolution"), true}}, QVariant::fromValue(writeEnd));
        writeEnd = QDBusUnixFileDescriptor();
        QFile in;
        in.open(fds[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        const QByteArray raw = reply.isValid() ? in.readAll() : QByteArray();
        if (!reply.isValid()) {
            qWarning("KWin screenshot: %s", qPrintable(reply.error().message()));
            return {};
        }
        const QVariantMap meta = reply.value();
        const int width = meta.value(QStringLiteral("width")).toInt();
        const int height = meta.value(QStringLiteral("height")).toInt();
        const int stride = meta.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(meta.value(QStringLiteral("format")).toInt());
        if (raw.size() < qsizetype(stride) * height) {
            return {};
        }
        return QImage(reinterpret_cast<const uchar*>(raw.constData()), width, height, stride, format).copy();
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage() : QImage();
}

/**
 * How far the screen differs from what `widget` draws in `area` (widget coordinates): the mean
 * difference per colour channel, 0–255; -1 when the screen could not be read.
 */
inline double screenDifference(QWidget& widget, const QRect& area)
{
    const QImage drawn = widget.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage seen =
        screenPixels(QRect(widget.mapToGlobal(area.topLeft()), area.size())).convertToFormat(QImage::Format_RGB32);
    if (seen.isNull() || seen.size() != drawn.size()) {
        return -1;
    }
    double sum = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = seen.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    }
    return sum / (3.0 * drawn.width() * drawn.height());
}

}  // namespace lexiward::test
