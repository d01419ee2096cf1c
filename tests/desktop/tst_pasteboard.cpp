// The X11 clipboard backend against owners that misbehave the way real ones do, on the real X
// server of the private desktop session.
#include "platform/x11/X11Pasteboard.h"

#include <xcb/xcb.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include <poll.h>

using namespace lexiward;
using namespace std::chrono_literals;

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

/**
 * Owns CLIPBOARD on a connection of its own and answers in order, the first request only after
 * `firstDelay` (an owner busy for a moment). It offers UTF8_STRING and STRING, nothing else.
 */
class SlowOwner {
public:
    SlowOwner(const QString& text, std::chrono::milliseconds firstDelay) : m_text(text), m_firstDelay(firstDelay)
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = intern(m_c, "CLIPBOARD");
        m_utf8 = intern(m_c, "UTF8_STRING");
        xcb_set_selection_owner(m_c, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
        m_thread = std::thread([this] { run(); });
    }
    ~SlowOwner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }
    [[nodiscard]] bool owns() const { return m_owns; }

private:
    void run()
    {
        std::deque<xcb_selection_request_event_t> queue;
        std::optional<std::chrono::steady_clock::time_point> firstDue;
        while (!m_stop) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    queue.push_back(*reinterpret_cast<xcb_selection_request_event_t*>(e));
                    if (!firstDue) {
                        firstDue = std::chrono::steady_clock::now() + m_firstDelay;
                    }
                }
                free(e);
            }
            while (!queue.empty() && std::chrono::steady_clock::now() >= *firstDue) {
                answer(queue.front());
                queue.pop_front();
            }
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&fd, 1, 5);
        }
    }
    void answer(const xcb_selection_request_event_t& request)
    {
        QByteArray bytes;
        xcb_atom_t property = request.property;
        if (request.target == m_utf8) {
            bytes = m_text.toUtf8();
        } else if (request.target == XCB_ATOM_STRING) {
            bytes = m_text.toLatin1();
        } else {
            property = XCB_NONE;
        }
        if (property != XCB_NONE) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                uint32_t(bytes.size()), bytes.constData());
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }

    QString m_text;
    std::chrono::milliseconds m_firstDelay;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_utf8 = XCB_NONE;
    bool m_owns = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

class TestPasteboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
            QFAIL("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
        }
    }

    void lateAnswerIsNotTakenForTheNextTarget()
    {
        // The UTF-8 answer comes after its timeout, just as the next target is asked for: its
        // bytes must not be read as that target's (UTF-8 read as Latin-1 is mojibake).
        X11Pasteboard pasteboard;
        QVERIFY(pasteboard.isValid());
        const QString text = u"café crème"_qs;
        SlowOwner owner(text, X11Pasteboard::kTargetTimeout + 150ms);
        QVERIFY(owner.owns());
        QCOMPARE(pasteboard.readString(), std::optional(text));
    }

    void promptOwnerIsReadAsUtf8()
    {
        X11Pasteboard pasteboard;
        const QString text = u"Grüße — ☕ 😀"_qs;
        SlowOwner owner(text, 0ms);
        QVERIFY(owner.owns());
        QCOMPARE(pasteboard.readString(), std::optional(text));
    }
};

QTEST_GUILESS_MAIN(TestPasteboard)
#include "tst_pasteboard.moc"
