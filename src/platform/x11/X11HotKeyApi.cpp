#include "platform/x11/X11HotKeyApi.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

Q_LOGGING_CATEGORY(lcX11HotKey, "com.lexiward.Lexiward.Shortcut.X11", QtInfoMsg)

namespace lexiward {

namespace {

// Stored key codes → keysyms (letters, Return, Tab, Space, Escape).
std::optional<xcb_keysym_t> keysymFor(quint32 keyCode)
{
    static const QMap<quint32, xcb_keysym_t> table = [] {
        QMap<quint32, xcb_keysym_t> t{{36, 0xff0d}, {48, 0xff09}, {49, 0x20}, {53, 0xff1b}};
        const char* letters = "asdfhgzxcv?bqweryt";  // key codes 0–17 (10 is not a letter)
        for (quint32 code = 0; letters[code]; ++code) {
            if (letters[code] != '?') {
                t.insert(code, xcb_keysym_t(letters[code]));
            }
        }
        const std::pair<quint32, char> more[] = {{31, 'o'}, {32, 'u'}, {34, 'i'}, {35, 'p'}, {37, 'l'},
                                                 {38, 'j'}, {40, 'k'}, {45, 'n'}, {46, 'm'}};
        for (const auto& [code, letter] : more) {
            t.insert(code, xcb_keysym_t(letter));
        }
        return t;
    }();
    const auto it = table.find(keyCode);
    return it == table.end() ? std::nullopt : std::optional<xcb_keysym_t>(*it);
}

constexpr quint32 kSuper = 256, kShift = 512, kAlt = 2048, kControl = 4096;

}  // namespace

X11HotKeyApi::X11HotKeyApi()
{
    if (!m_x.isValid()) {
        return;
    }
    m_x.selectKeyboardChanges();
    readModifierMapping();
    m_heldVariants = lockVariants();
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(m_x.get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11HotKeyApi::drain);
}

X11HotKeyApi::~X11HotKeyApi()
{
    for (const Registration& r : std::as_const(m_registered)) {
        ungrab(r.grab);
    }
    if (m_x.isValid()) {
        xcb_flush(m_x.get());
    }
}

void X11HotKeyApi::readModifierMapping()
{
    xcb_connection_t* c = m_x.get();
    const x11::Keymap keys = m_x.keymap();
    const auto codesOf = [&keys](std::initializer_list<xcb_keysym_t> syms) {
        QList<xcb_keycode_t> codes;
        for (const xcb_keysym_t sym : syms) {
            if (const xcb_keycode_t code = keys.keycodeFor(sym)) {
                codes.append(code);
            }
        }
        return codes;
    };
    const QList<xcb_keycode_t> alt = codesOf({0xffe9, 0xffea}), super = codesOf({0xffeb, 0xffec}),
                               numLock = codesOf({0xff7f}), scrollLock = codesOf({0xff14});
    m_alt = m_super = m_numLock = m_scrollLock = 0;
    const x11::Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (mods) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
        const int per = mods->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            const auto bit = uint16_t(1u << modifier);
            for (int i = 0; i < per; ++i) {
                const xcb_keycode_t code = codes[modifier * per + i];
                if (code == 0) {
                    continue;
                }
                if (modifier >= 3) {  // Mod1–Mod5; Shift, Lock and Control are fixed
                    if (alt.contains(code)) m_alt |= bit;
                    if (super.contains(code)) m_super |= bit;
                    if (numLock.contains(code)) m_numLock |= bit;
                    if (scrollLock.contains(code)) m_scrollLock |= bit;
                }
            }
        }
    }
    if (!m_alt) m_alt = XCB_MOD_MASK_1;
    if (!m_super) m_super = XCB_MOD_MASK_4;
}

QList<uint16_t> X11HotKeyApi::lockVariants() const
{
    QList<uint16_t> locks{XCB_MOD_MASK_LOCK};
    for (uint16_t bit : {m_numLock, m_scrollLock}) {
        if (bit && !locks.contains(bit)) {
            locks.append(bit);
        }
    }
    QList<uint16_t> variants{0};
    for (uint16_t lock : locks) {
        const qsizetype n = variants.size();
        for (qsizetype i = 0; i < n; ++i) {
            variants.append(uint16_t(variants[i] | lock));
        }
    }
    return variants;
}

std::optional<X11HotKeyApi::Grab> X11HotKeyApi::translate(quint32 keyCode, quint32 modifiers)
{
    const std::optional<xcb_keysym_t> keysym = keysymFor(keyCode);
    if (!keysym || (modifiers & ~(kSuper | kShift | kAlt | kControl)) != 0) {
        return std::nullopt;
    }
    Grab grab;
    grab.keycode = m_x.keymap().physicalKeyFor(*keysym);
    if (modifiers & kControl) grab.modifiers |= XCB_MOD_MASK_CONTROL;
    if (modifiers & kShift) grab.modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers & kAlt) grab.modifiers |= m_alt;
    if (modifiers & kSuper) grab.modifiers |= m_super;
    return grab;
}

int X11HotKeyApi::grab(const Grab& grab)
{
    xcb_connection_t* c = m_x.get();
    QList<uint16_t> done;
    for (uint16_t variant : lockVariants()) {
        const uint16_t mods = grab.modifiers | variant;
        std::unique_ptr<xcb_generic_error_t, x11::FreeDeleter> error(xcb_request_check(
            c, xcb_grab_key_checked(c, 1, m_x.root(), mods, grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        if (error) {
            // Undo the variants already grabbed: a half-held combination would fire only with some locks.
            for (uint16_t held : done) {
                xcb_ungrab_key(c, grab.keycode, m_x.root(), held);
            }
            xcb_flush(c);
            return error->error_code;
        }
        done.append(mods);
    }
    return kNoErr;
}

void X11HotKeyApi::ungrab(const Grab& grab)
{
    if (!m_x.isValid() || grab.keycode == 0) {
        return;
    }
    for (uint16_t variant : m_heldVariants) {
        xcb_ungrab_key(m_x.get(), grab.keycode, m_x.root(), grab.modifiers | variant);
    }
    xcb_flush(m_x.get());
}

HotKeyApi::Result X11HotKeyApi::installEventHandler(EventCallback callback)
{
    if (!m_x.isValid()) {
        return {kStatusNoConnection, 0};
    }
    m_callback = std::move(callback);
    m_handler = ++m_next;
    return {kNoErr, m_handler};
}

void X11HotKeyApi::removeEventHandler(Handle handler)
{
    if (handler != 0 && handler == m_handler) {
        m_callback = nullptr;
        m_handler = 0;
    }
}

HotKeyApi::Result X11HotKeyApi::registerHotKey(quint32 keyCode, quint32 modifiers, HotKeyIdentifier identifier)
{
    if (!m_x.isValid()) {
        return {kStatusNoConnection, 0};
    }
    const std::optional<Grab> wanted = translate(keyCode, modifiers);
    if (!wanted) {
        return {kStatusUnknownCombination, 0};
    }
    if (wanted->keycode == 0) {
        qCWarning(lcX11HotKey, "key %u is on no key of this keymap", keyCode);
        return {kStatusNoKeyCode, 0};
    }
    if (const int status = grab(*wanted); status != kNoErr) {
        qCWarning(lcX11HotKey, "grabbing key code %d (modifiers %#x) failed: X error %d", int(wanted->keycode),
                  unsigned(wanted->modifiers), status);
        return {status, 0};
    }
    qCInfo(lcX11HotKey, "grabbed key code %d (modifiers %#x)", int(wanted->keycode), unsigned(wanted->modifiers));
    const Handle handle = ++m_next;
    m_registered.insert(handle, {keyCode, modifiers, identifier, *wanted, true});
    // The grab's reply may have brought events into xcb's queue behind the socket notifier's back.
    QMetaObject::invokeMethod(this, &X11HotKeyApi::drain, Qt::QueuedConnection);
    return {kNoErr, handle};
}

void X11HotKeyApi::unregisterHotKey(Handle hotKey)
{
    const auto it = m_registered.find(hotKey);
    if (it == m_registered.end()) {
        return;
    }
    ungrab(it->grab);
    if (m_down == hotKey) {
        m_down.reset();
    }
    m_registered.erase(it);
}

void X11HotKeyApi::regrabAll()
{
    // The new grabs go in before the stale ones come out, and a combination that stays is left
    // alone: the server announces a keyboard change whenever another device starts typing, often
    // on the first key of the chord itself, and a key pressed while its grab was out would go to
    // the focused application instead.
    const QSet<quint32> held = heldCombinations();
    readModifierMapping();
    const QList<uint16_t> variants = lockVariants();
    for (Registration& r : m_registered) {
        const std::optional<Grab> now = translate(r.keyCode, r.modifiers);
        if (!now || now->keycode == 0) {
            r.grab = {};
            r.held = false;
            qCWarning(lcX11HotKey, "keymap changed: key %u is on no key now, the shortcut is not held", r.keyCode);
            continue;
        }
        const bool unchanged = r.held && now->keycode == r.grab.keycode && now->modifiers == r.grab.modifiers &&
                               variants == m_heldVariants;
        r.grab = *now;
        if (unchanged) {
            continue;
        }
        // A combination taken meanwhile stays unheld until the next registration or keyboard change.
        const int status = grab(r.grab);
        r.held = status == kNoErr;
        if (!r.held) {
            qCWarning(lcX11HotKey, "keymap changed: grabbing key code %d again failed: X error %d", int(r.grab.keycode),
                      status);
        } else {
            qCInfo(lcX11HotKey, "keymap changed: grabbed key code %d again", int(r.grab.keycode));
        }
    }
    m_heldVariants = variants;
    const QSet<quint32> stale = held - heldCombinations();
    for (const quint32 combination : stale) {
        xcb_ungrab_key(m_x.get(), xcb_keycode_t(combination >> 16), m_x.root(), uint16_t(combination & 0xffff));
    }
    xcb_flush(m_x.get());
    if (m_keyboardChanged) {
        m_keyboardChanged();
    }
    // Waiting for the replies above reads whatever else the socket held (often the chord's own
    // keys, right behind the keyboard change) into xcb's queue, where the socket notifier never
    // sees it: the press would wait for the next event to reach this connection.
    drain();
}

QSet<quint32> X11HotKeyApi::heldCombinations() const
{
    QSet<quint32> combinations;
    for (const Registration& r : m_registered) {
        if (r.held) {
            for (const uint16_t variant : m_heldVariants) {
                combinations.insert(quint32(r.grab.keycode) << 16 | uint16_t(r.grab.modifiers | variant));
            }
        }
    }
    return combinations;
}

void X11HotKeyApi::drain()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x.get())) {
        handle(event);
        free(event);
    }
}

void X11HotKeyApi::handle(xcb_generic_event_t* event)
{
    if (m_x.isKeyboardChange(event)) {
        // One keymap change can come as several events: grab again once they are all read.
        if (!m_regrabPending) {
            m_regrabPending = true;
            QTimer::singleShot(0, this, [this] {
                m_regrabPending = false;
                regrabAll();
            });
        }
        return;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return;
    }
    const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const uint16_t ignored = uint16_t(XCB_MOD_MASK_LOCK | m_numLock | m_scrollLock);
    const uint16_t state = key->state & uint16_t(~ignored) & 0xff;
    if (type == XCB_KEY_RELEASE) {
        // The release of the key that was pressed, wherever a keyboard change since has put the
        // combination: the grab that took the press holds the key until it is let go.
        if (!m_down || key->detail != m_downKeycode) {
            return;
        }
    } else {
        std::optional<Handle> match;
        for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it) {
            if (it->grab.keycode == key->detail && it->grab.modifiers == state) {
                match = it.key();
                break;
            }
        }
        if (!match) {
            return;
        }
        if (m_releasePending && key->time == m_releaseTime) {
            m_releasePending = false;  // auto-repeat: a release and a press at the same instant
        }
        m_down = match;
        m_downKeycode = key->detail;
        return;
    }
    // Wait one turn of the loop: auto-repeat sends a press with this release's time right after it.
    m_releasePending = true;
    m_releaseTime = key->time;
    const Handle handle = *m_down;
    QTimer::singleShot(0, this, [this, handle] {
        drain();
        if (!m_releasePending || m_down != handle) {
            return;
        }
        m_releasePending = false;
        m_down.reset();
        if (const auto it = m_registered.constFind(handle); it != m_registered.cend()) {
            deliver(it->identifier);
        }
    });
}

void X11HotKeyApi::onKeyboardChanged(std::function<void()> callback)
{
    m_keyboardChanged = std::move(callback);
}

void X11HotKeyApi::deliver(const HotKeyIdentifier& identifier)
{
    if (m_callback) {
        const Event event{identifier};
        (void)m_callback(&event);
    }
}

}  // namespace lexiward
