#pragma once

// X11 clipboard owners that misbehave the way real ones do, each on a connection and a thread of
// its own, for the fault tests in the private desktop session.

#include <xcb/xcb.h>

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <poll.h>

namespace lexiward {

class HostileX11Owner {
public:
    enum class Mode {
        honest,             // answers every offered target at once (INCR above 256 KiB)
        endless,            // INCR whose chunks never stop coming
        slow,               // INCR at one byte every 100 ms
        frozenAfterTargets, // lists its targets, then never answers again
        wrongType,          // answers a text target with 32-bit integers
        incrNeverFinishes,  // announces INCR and sends nothing more
    };

    /** Owns CLIPBOARD with `bytes` offered under `target` (an atom name) and behaves as `mode` says. */
    HostileX11Owner(Mode mode, const QByteArray& target, const QByteArray& bytes)
        : m_mode(mode), m_bytes(bytes)
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = intern("CLIPBOARD");
        m_targets = intern("TARGETS");
        m_incr = intern("INCR");
        m_target = intern(target.constData());
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
        m_thread = std::thread([this] { run(); });
    }
    ~HostileX11Owner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }
    HostileX11Owner(const HostileX11Owner&) = delete;
    HostileX11Owner& operator=(const HostileX11Owner&) = delete;

    [[nodiscard]] bool owns() const { return m_owns; }
    [[nodiscard]] xcb_window_t window() const { return m_window; }
    /** Requests for its data it has seen (TARGETS excluded). */
    [[nodiscard]] int dataRequests() const { return m_dataRequests; }

    static constexpr int kChunk = 256 * 1024;

private:
    struct Transfer {
        xcb_window_t requestor = XCB_NONE;
        xcb_atom_t property = XCB_NONE;
        qsizetype sent = 0;
        bool active = false;
        bool waitingForDelete = false;
        std::chrono::steady_clock::time_point due;
    };

    xcb_atom_t intern(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        free(reply);
        return atom;
    }

    void run()
    {
        while (!m_stop) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) {
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(e));
                } else if (type == XCB_PROPERTY_NOTIFY) {
                    const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
                    if (m_transfer.active && p->window == m_transfer.requestor && p->atom == m_transfer.property &&
                        p->state == XCB_PROPERTY_DELETE) {
                        m_transfer.waitingForDelete = false;
                    }
                }
                free(e);
            }
            continueTransfer();
            xcb_flush(m_c);
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
    }

    void notify(const xcb_selection_request_event_t& request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = request.time;
        n.requestor = request.requestor;
        n.selection = request.selection;
        n.target = request.target;
        n.property = property;
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == m_targets) {
            const xcb_atom_t atoms[] = {m_targets, m_target};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2, atoms);
            notify(request, property);
            return;
        }
        if (request.target != m_target) {
            notify(request, XCB_NONE);
            return;
        }
        ++m_dataRequests;
        const bool incremental = m_mode == Mode::endless || m_mode == Mode::slow ||
                                 m_mode == Mode::incrNeverFinishes ||
                                 (m_mode == Mode::honest && m_bytes.size() > kChunk);
        switch (m_mode) {
        case Mode::frozenAfterTargets: return;  // never answers
        case Mode::wrongType: {
            const uint32_t numbers[] = {1, 2, 3};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 3,
                                numbers);
            notify(request, property);
            return;
        }
        default: break;
        }
        if (!incremental) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, m_target, 8,
                                uint32_t(m_bytes.size()), m_bytes.constData());
            notify(request, property);
            return;
        }
        const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_c, request.requestor, XCB_CW_EVENT_MASK, &watch);
        const uint32_t size = uint32_t(std::max<qsizetype>(1, m_bytes.size()));
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1, &size);
        notify(request, property);
        m_transfer = Transfer{request.requestor, property, 0, m_mode != Mode::incrNeverFinishes, true,
                              std::chrono::steady_clock::now()};
    }

    void continueTransfer()
    {
        Transfer& t = m_transfer;
        if (!t.active || t.waitingForDelete || std::chrono::steady_clock::now() < t.due) {
            return;
        }
        QByteArray chunk;
        if (m_mode == Mode::endless) {
            chunk = QByteArray(kChunk, 'x');
        } else if (m_mode == Mode::slow) {
            chunk = m_bytes.mid(t.sent % m_bytes.size(), 1);
            t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        } else {
            chunk = m_bytes.mid(t.sent, kChunk);
        }
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, m_target, 8, uint32_t(chunk.size()),
                            chunk.constData());
        t.sent += chunk.size();
        t.waitingForDelete = true;
        if (chunk.isEmpty()) {
            t.active = false;  // the empty chunk ends it
        }
    }

    Mode m_mode;
    QByteArray m_bytes;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_target = XCB_NONE;
    bool m_owns = false;
    Transfer m_transfer;
    std::atomic<int> m_dataRequests{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace lexiward
