#include "platform/x11/XTestKeySynthesizer.h"

// Qt first: Xlib defines macros (Status, Bool) that break Qt headers included after it.
#include <QDeadlineTimer>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>

namespace lexiward {

XTestKeySynthesizer::XTestKeySynthesizer()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    m_display = display;
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_display) {
        XCloseDisplay(m_display);
    }
}

bool XTestKeySynthesizer::waitForModifierRelease()
{
    static constexpr std::array<KeySym, 10> kModifiers{XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Shift_L,
                                                       XK_Shift_R,   XK_Super_L,   XK_Super_R, XK_Meta_L, XK_Meta_R};
    std::array<KeyCode, kModifiers.size()> codes{};
    for (size_t k = 0; k < kModifiers.size(); ++k) {
        codes[k] = XKeysymToKeycode(m_display, kModifiers[k]);
    }
    const QDeadlineTimer deadline(kModifierReleaseTimeout, Qt::PreciseTimer);
    for (;;) {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        bool held = false;
        for (const KeyCode code : codes) {
            held = held || (code != 0 && (keys[code / 8] & (1 << (code % 8))));
        }
        if (!held) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
}

bool XTestKeySynthesizer::postChord(unsigned long keysym)
{
    if (!m_display) {
        return false;
    }
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode key = XKeysymToKeycode(m_display, keysym);
    if (control == 0 || key == 0) {
        return false;
    }
    waitForModifierRelease();
    bool posted = XTestFakeKeyEvent(m_display, control, True, CurrentTime) != 0;
    posted = XTestFakeKeyEvent(m_display, key, True, CurrentTime) != 0 && posted;
    posted = XTestFakeKeyEvent(m_display, key, False, CurrentTime) != 0 && posted;
    posted = XTestFakeKeyEvent(m_display, control, False, CurrentTime) != 0 && posted;
    XSync(m_display, False);
    return posted;
}

bool XTestKeySynthesizer::postCopy()
{
    return postChord(XK_c);
}

bool XTestKeySynthesizer::postPaste()
{
    return postChord(XK_v);
}

}  // namespace lexiward
