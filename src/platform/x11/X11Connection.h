#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct xkb_keymap;

namespace lexiward::x11 {

/** A snapshot of the server's keyboard mapping, for finding the key that types a symbol. */
class Keymap {
public:
    /** The key that types `keysym` without Shift: in the active group first, then in any other; 0 when none. */
    [[nodiscard]] xcb_keycode_t keycodeFor(xcb_keysym_t keysym) const;
    /** The key where a US keyboard has a Latin letter (either case); 0 for anything else. */
    [[nodiscard]] xcb_keycode_t usPositionOf(xcb_keysym_t keysym) const;
    /**
     * keycodeFor(), else usPositionOf(): the key a user presses for a shortcut letter, whatever
     * the layout (Control–Alt–R is the key labelled R under a Cyrillic-only layout too).
     */
    [[nodiscard]] xcb_keycode_t physicalKeyFor(xcb_keysym_t keysym) const
    {
        const xcb_keycode_t key = keycodeFor(keysym);
        return key ? key : usPositionOf(keysym);
    }
    /** physicalKeyFor() as a Linux input (evdev) code, what Wayland compositors take; 0 when none. */
    [[nodiscard]] uint32_t evdevCodeFor(xcb_keysym_t keysym) const
    {
        const xcb_keycode_t key = physicalKeyFor(keysym);
        return key > 8 ? uint32_t(key) - 8 : 0;  // X key codes are evdev codes + 8
    }
    /** A key code no key of the keymap uses (the highest), to bind a missing symbol to; 0 when none. */
    [[nodiscard]] xcb_keycode_t spareKeycode() const;
    [[nodiscard]] bool isValid() const { return m_keymap != nullptr; }

private:
    friend class Connection;
    std::shared_ptr<xkb_keymap> m_keymap;
    uint32_t m_activeGroup = 0;
};

/** A private connection to the X server, apart from Qt's, so Lexiward can wait on it while blocking. */
class Connection final {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] bool isValid() const { return m_connection != nullptr; }
    [[nodiscard]] xcb_connection_t* get() const { return m_connection; }
    [[nodiscard]] xcb_window_t root() const { return m_root; }
    [[nodiscard]] int screenNumber() const { return m_screenNumber; }

    [[nodiscard]] xcb_atom_t atom(const char* name);
    [[nodiscard]] QByteArray atomName(xcb_atom_t atom);

    /**
     * A property's bytes and type, or nothing (absent window, absent property). A property
     * larger than `maxBytes` (when given) is not read: `tooLarge`, no data, and deleted when
     * `deleteAfter` asks for that.
     */
    struct Property {
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 0;
        QByteArray data;
        bool tooLarge = false;
    };
    [[nodiscard]] std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool deleteAfter = false,
                                                   qsizetype maxBytes = -1);
    [[nodiscard]] std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t name);
    [[nodiscard]] std::optional<uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t name);

    /**
     * The keyboard mapping as it is now (keymap and active group). Read anew on each call: a
     * layout switch changes the active group without any event here. Turning XKB on for this
     * connection stops the core MappingNotify; a caller that follows keymap changes selects
     * XKB's own events (selectKeyboardChanges()).
     */
    [[nodiscard]] Keymap keymap();
    /** Asks for XKB's keymap-change events; isKeyboardChange() recognises them. */
    void selectKeyboardChanges();
    /** A core MappingNotify for the keyboard, or an XKB new-keyboard or map event. */
    [[nodiscard]] bool isKeyboardChange(const xcb_generic_event_t* event) const;

    /**
     * Waits for an event `accept` takes, up to `timeout`; events it does not take go to
     * `others` (may be empty). Returns the taken event (free()d by the caller) or null.
     */
    xcb_generic_event_t* waitFor(const std::function<bool(xcb_generic_event_t*)>& accept,
                                 std::chrono::milliseconds timeout,
                                 const std::function<void(xcb_generic_event_t*)>& others = {});

private:
    bool useXkb();

    xcb_connection_t* m_connection = nullptr;
    int m_xkb = 0;  // 0 not tried, 1 on, -1 the server has none
    uint8_t m_xkbEventBase = 0;
    xcb_window_t m_root = XCB_NONE;
    int m_screenNumber = 0;
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }  // xcb replies and events are malloc()ed
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace lexiward::x11
