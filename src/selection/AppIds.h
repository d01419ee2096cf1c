#pragma once

#include "platform/Workspace.h"

#include <QString>

#include <functional>

namespace lexiward {

/**
 * The one table from the ids a Linux desktop shows for an application (desktop-file id, GTK or
 * Flatpak application id, window class, program name) to the id Lexiward keeps for it: the
 * application groups' ids (Chromium and the other Chrome-family browsers join Chrome, Firefox ESR
 * joins Firefox, every LibreOffice module joins LibreOffice) and one denylisted id per password
 * manager. Every application the window system reports is named through it (KnownApplications).
 */
struct AppIds final {
    /** Lexiward's id for `linuxId` (case and a ".desktop" suffix ignored), or `linuxId` unchanged. */
    [[nodiscard]] static QString knownId(const QString& linuxId);
    /**
     * Lexiward's id for an application from what the desktop said of it: its declared id; else
     * the first of its names this table knows; else the desktop file those names match (asked
     * for only then: reading the desktop files costs); else its fallback name. Each through knownId().
     */
    [[nodiscard]] static QString resolve(const DesktopIds& ids, const std::function<QString()>& desktopFile);
};

}  // namespace lexiward
