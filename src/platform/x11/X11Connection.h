#pragma once

#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lexiward::x11 {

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

    /** A property's bytes and type, or nothing (absent window, absent property). */
    struct Property {
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 0;
        QByteArray data;
    };
    [[nodiscard]] std::optional<Property> property(xcb_window_t window, xcb_atom_t name, bool deleteAfter = false);
    [[nodiscard]] std::optional<xcb_window_t> windowProperty(xcb_window_t window, xcb_atom_t name);
    [[nodiscard]] std::optional<uint32_t> cardinalProperty(xcb_window_t window, xcb_atom_t name);

    /**
     * Waits for an event `accept` takes, up to `timeout`; events it does not take go to
     * `others` (may be empty). Returns the taken event (free()d by the caller) or null.
     */
    xcb_generic_event_t* waitFor(const std::function<bool(xcb_generic_event_t*)>& accept,
                                 std::chrono::milliseconds timeout,
                                 const std::function<void(xcb_generic_event_t*)>& others = {});

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    int m_screenNumber = 0;
};

struct FreeDeleter {
    void operator()(void* p) const { free(p); }  // xcb replies and events are malloc()ed
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace lexiward::x11
