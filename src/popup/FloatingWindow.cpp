#include "popup/FloatingWindow.h"

#include <QByteArray>
#include <QWidget>
#include <QWindow>

namespace lexiward {

namespace {
// The X11 platform plugin's own window-type property and its "utility" value: the window keeps
// _NET_WM_WINDOW_TYPE_UTILITY through every later change of its flags, without WM_TRANSIENT_FOR.
const char* const kXcbWindowTypeProperty = "_q_xcb_wm_window_type";
constexpr int kXcbUtilityType = 0x20;
}  // namespace

void FloatingWindow::prepare(QWidget& widget)
{
    const Qt::WindowFlags flags =
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    widget.setWindowFlags(flags);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.winId();  // the native window exists from now on; move() before show() places it exactly
    if (QWindow* window = widget.windowHandle()) {
        window->setProperty(kXcbWindowTypeProperty, kXcbUtilityType);
        // The plugin applies the type when the flags change: change them and back (unmapped, so
        // nobody sees the intermediate state).
        window->setFlags(flags & ~Qt::WindowDoesNotAcceptFocus);
        window->setFlags(flags);
    }
}

}  // namespace lexiward
