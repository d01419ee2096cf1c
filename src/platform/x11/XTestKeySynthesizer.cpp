#include "platform/x11/XTestKeySynthesizer.h"

#include <xcb/xtest.h>

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>

#include <array>

Q_LOGGING_CATEGORY(lcXTest, "lexiward.platform.xtest")

namespace lexiward {

namespace {
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kLetterC = 'c';
constexpr xcb_keysym_t kLetterV = 'v';
}  // namespace

XTestKeySynthesizer::XTestKeySynthesizer()
{
    if (!m_x.isValid()) {
        return;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_x.get(), &xcb_test_id);
    m_valid = xtest && xtest->present;
    if (!m_valid) {
        return;
    }
    // Bind missing letters as soon as a keymap lacks them, not at the chord: an application
    // has then long read the new keymap when the chord comes.
    m_x.selectKeyboardChanges();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_x.get()), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
            changed = changed || m_x.isKeyboardChange(event);
            free(event);
        }
        if (changed) {
            bindMissingLetters();
        }
    });
    bindMissingLetters();
}

void XTestKeySynthesizer::bindMissingLetters()
{
    const x11::Keymap keys = m_x.keymap();
    for (const xcb_keysym_t letter : {kLetterC, kLetterV}) {
        if (keys.isValid() && keys.keycodeFor(letter) == 0) {
            (void)bindSpareKey(m_x.keymap(), letter);  // read again: the first binding took a spare key
        }
    }
}

bool XTestKeySynthesizer::waitForModifierRelease()
{
    // Control, Shift, Alt, Super and Meta, left and right.
    static constexpr std::array<xcb_keysym_t, 10> kModifiers{0xffe3, 0xffe4, 0xffe9, 0xffea, 0xffe1,
                                                             0xffe2, 0xffeb, 0xffec, 0xffe7, 0xffe8};
    const x11::Keymap keys = m_x.keymap();
    std::array<xcb_keycode_t, kModifiers.size()> codes{};
    for (size_t k = 0; k < kModifiers.size(); ++k) {
        codes[k] = keys.keycodeFor(kModifiers[k]);
    }
    xcb_connection_t* c = m_x.get();
    const QDeadlineTimer deadline(kModifierReleaseTimeout, Qt::PreciseTimer);
    for (;;) {
        const x11::Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
        bool held = false;
        for (const xcb_keycode_t code : codes) {
            held = held || (keymap && code != 0 && (keymap->keys[code / 8] & (1 << (code % 8))));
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

bool XTestKeySynthesizer::postChord(xcb_keysym_t keysym)
{
    if (!m_valid) {
        return false;
    }
    const x11::Keymap keys = m_x.keymap();
    const xcb_keycode_t control = keys.keycodeFor(kControlL);
    xcb_keycode_t key = keys.keycodeFor(keysym);
    if (key == 0) {
        key = bindSpareKey(keys, keysym);
    }
    if (control == 0 || key == 0) {
        qCWarning(lcXTest, "no key for the %s chord in this keymap", keysym == kLetterC ? "copy" : "paste");
        return false;
    }
    waitForModifierRelease();
    xcb_connection_t* c = m_x.get();
    const std::pair<uint8_t, xcb_keycode_t> steps[] = {
        {XCB_KEY_PRESS, control}, {XCB_KEY_PRESS, key}, {XCB_KEY_RELEASE, key}, {XCB_KEY_RELEASE, control}};
    bool posted = true;
    for (const auto& [type, code] : steps) {
        const std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(xcb_request_check(
            c, xcb_test_fake_input_checked(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)));
        posted = posted && !error;
    }
    return posted;
}

xcb_keycode_t XTestKeySynthesizer::bindSpareKey(const x11::Keymap& keys, xcb_keysym_t keysym)
{
    const xcb_keycode_t spare = keys.spareKeycode();
    if (spare == 0) {
        return 0;
    }
    xcb_connection_t* c = m_x.get();
    const xcb_keysym_t syms[2] = {keysym, keysym - ('a' - 'A')};  // the letter, and with Shift its capital
    const std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(
        xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, spare, 2, syms)));
    if (error) {
        qCWarning(lcXTest, "binding spare key code %d failed: X error %d", int(spare), int(error->error_code));
        return 0;
    }
    m_bound.append({spare, keysym});
    qCInfo(lcXTest, "the keymap has no key for the %s chord: bound spare key code %d", keysym == kLetterC ? "copy" : "paste",
           int(spare));
    return spare;
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_bound.isEmpty()) {
        return;
    }
    // Give back the spare keys that still carry our letters (a keymap loaded since may use them).
    const x11::Keymap keys = m_x.keymap();
    xcb_connection_t* c = m_x.get();
    for (const auto& [keycode, keysym] : std::as_const(m_bound)) {
        if (keys.keycodeFor(keysym) == keycode) {
            const xcb_keysym_t none[2] = {XCB_NO_SYMBOL, XCB_NO_SYMBOL};
            xcb_change_keyboard_mapping(c, 1, keycode, 2, none);
        }
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // sent before the connection closes
}

bool XTestKeySynthesizer::postCopy()
{
    return postChord(kLetterC);
}

bool XTestKeySynthesizer::postPaste()
{
    return postChord(kLetterV);
}

}  // namespace lexiward
