#include "platform/atspi/AtspiActiveWindow.h"
#include "platform/xdg/ProcessInfo.h"

#include <atspi/atspi.h>

#include <QLoggingCategory>
#include <QScopeGuard>

#include <cstring>

namespace lexiward {

Q_LOGGING_CATEGORY(lcActiveWindow, "lexiward.platform.activewindow")

namespace {

const char* const kEvents[] = {"window:activate", "window:deactivate", "object:state-changed:active"};
constexpr qsizetype kRecentLimit = 64;

// One listener for the whole process, never deregistered: libatspi shares the registry's event
// registration between the listeners of one connection, so removing one listener of a type can
// silence the others (a second tracker's end stopped every window event of the first).
QList<AtspiActiveWindow*>& instances()
{
    static QList<AtspiActiveWindow*> list;
    return list;
}

void onEvent(AtspiEvent* event, void*)
{
    for (AtspiActiveWindow* tracker : QList(instances())) {
        tracker->deliver(event);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

bool registerListenerOnce()
{
    static const bool registered = [] {
        auto* listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
        bool ok = true;
        for (const char* type : kEvents) {
            ok = atspi_event_listener_register(listener, type, nullptr) && ok;
        }
        if (!ok) {
            qCWarning(lcActiveWindow) << "the accessibility bus refused the window events";
        }
        return ok;  // the listener stays for the life of the process
    }();
    return registered;
}

QString takeString(gchar* text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

// A top-level object: a child of its application (frames, dialogs, and Qt's plain widget windows,
// which report the role "filler").
bool isTopLevel(AtspiAccessible* object)
{
    AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
    if (!parent) {
        return false;
    }
    const bool application = atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION;
    g_object_unref(parent);
    return application;
}

}  // namespace

AtspiActiveWindow::AtspiActiveWindow()
{
    atspi_init();
    m_valid = registerListenerOnce();
    instances().append(this);
}

AtspiActiveWindow::~AtspiActiveWindow()
{
    instances().removeAll(this);
    if (m_activeObject) {
        g_object_unref(m_activeObject);
    }
}

std::optional<AtspiActiveWindow::Window> AtspiActiveWindow::active()
{
    if (m_active && !process::isAlive(m_active->processId)) {
        setActive(nullptr);  // its application died without deactivating it
    }
    if (m_activeObject && (!m_sinceCheck.isValid() || m_sinceCheck.elapsed() >= kRescanInterval.count())) {
        // A window closed without deactivating. Asked now and then only: a frozen application
        // would hold every question up to the call timeout.
        m_sinceCheck.start();
        AtspiStateSet* states = atspi_accessible_get_state_set(static_cast<AtspiAccessible*>(m_activeObject));
        const bool defunct = !states || atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
        if (states) {
            g_object_unref(states);
        }
        if (defunct) {
            setActive(nullptr);
        }
    }
    if (!m_activeObject && (!m_sinceScan.isValid() || m_sinceScan.elapsed() >= kRescanInterval.count())) {
        scan();
    }
    return m_active;
}

std::optional<AtspiActiveWindow::Window> AtspiActiveWindow::searchActive()
{
    m_sinceScan.invalidate();  // active() searches now if it knows no window
    return active();
}

void AtspiActiveWindow::scan()
{
    m_sinceScan.start();
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) {
        return;
    }
    const auto unrefDesktop = qScopeGuard([desktop] { g_object_unref(desktop); });
    const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; a < applications && !m_activeObject; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) {
            continue;
        }
        const gint windows = atspi_accessible_get_child_count(app, nullptr);
        for (gint w = 0; w < windows && !m_activeObject; ++w) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
            if (!window) {
                continue;
            }
            AtspiStateSet* states = atspi_accessible_get_state_set(window);
            if (states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE)) {
                setActive(window);
                qCInfo(lcActiveWindow) << "active window found by a search of the desktop, process"
                                       << (m_active ? m_active->processId : 0);
            }
            if (states) {
                g_object_unref(states);
            }
            g_object_unref(window);
        }
        g_object_unref(app);
    }
}

void AtspiActiveWindow::deliver(void* rawEvent)
{
    auto* event = static_cast<AtspiEvent*>(rawEvent);  // freed by the caller
    if (!event->source || !event->type) {
        return;
    }
    bool activated = false;
    if (std::strcmp(event->type, "window:activate") == 0) {
        activated = true;
    } else if (std::strcmp(event->type, "window:deactivate") == 0) {
        activated = false;
    } else if (std::strncmp(event->type, "object:state-changed:active", 27) == 0) {
        if (!isTopLevel(event->source)) {
            return;
        }
        activated = event->detail1 != 0;
    } else {
        return;
    }
    if (activated) {
        if (event->source != m_activeObject) {
            setActive(event->source);
        }
    } else if (event->source == m_activeObject) {
        // Another application's activation may already have arrived: only the active one clears.
        setActive(nullptr);
    }
}

void AtspiActiveWindow::setActive(void* rawObject)
{
    auto* object = static_cast<AtspiAccessible*>(rawObject);
    if (object) {
        g_object_ref(object);
    }
    if (m_activeObject) {
        g_object_unref(m_activeObject);
    }
    m_activeObject = object;
    std::optional<Window> window;
    if (object) {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(object, &error);
        if (error) {
            g_error_free(error);
        } else {
            window = Window{qint64(pid), takeString(atspi_accessible_get_name(object, nullptr)), {}};
            if (AtspiAccessible* app = atspi_accessible_get_application(object, nullptr)) {
                window->applicationName = takeString(atspi_accessible_get_name(app, nullptr));
                g_object_unref(app);
            }
            remember(window->processId);
        }
    }
    if (window == m_active) {
        return;
    }
    m_active = window;
    qCDebug(lcActiveWindow) << "active window of process" << (window ? window->processId : 0);
    if (m_onChange) {
        m_onChange(m_active);
    }
}

void AtspiActiveWindow::remember(qint64 processId)
{
    m_recent.removeAll(processId);
    m_recent.prepend(processId);
    if (m_recent.size() > kRecentLimit) {
        m_recent.removeLast();
    }
}

QString AtspiActiveWindow::applicationName(qint64 processId)
{
    QString name;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) {
        return name;
    }
    const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; a < applications && name.isEmpty(); ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) {
            continue;
        }
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(app, &error);
        if (error) {
            g_error_free(error);
        } else if (qint64(pid) == processId) {
            name = takeString(atspi_accessible_get_name(app, nullptr));
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return name;
}

}  // namespace lexiward
