#pragma once

// Finds a terminal's view (the accessible of role "terminal") of a process on the accessibility
// bus, for tests that click on its words or check where a capture is placed.

#include <atspi/atspi.h>

#include <QRect>

#include <functional>
#include <optional>

namespace lexiward::test {

/** The view's extents as the application reports them for the screen (under Wayland: in its window). */
inline std::optional<QRect> terminalViewExtents(qint64 processId)
{
    std::optional<QRect> area;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const std::function<void(AtspiAccessible*, int)> search = [&](AtspiAccessible* object, int depth) {
        if (area || depth > 12) {
            return;
        }
        if (atspi_accessible_get_role(object, nullptr) == ATSPI_ROLE_TERMINAL) {
            if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
                if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                    area = QRect(r->x, r->y, r->width, r->height);
                    g_free(r);
                }
                g_object_unref(component);
            }
            return;
        }
        const gint children = atspi_accessible_get_child_count(object, nullptr);
        for (gint i = 0; i < children && !area; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr)) {
                search(child, depth + 1);
                g_object_unref(child);
            }
        }
    };
    const gint applications = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (gint a = 0; a < applications && !area; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (app && atspi_accessible_get_process_id(app, nullptr) == guint(processId)) {
            search(app, 0);
        }
        if (app) {
            g_object_unref(app);
        }
    }
    if (desktop) {
        g_object_unref(desktop);
    }
    return area;
}

}  // namespace lexiward::test
