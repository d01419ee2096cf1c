#pragma once

#include <QString>

namespace lexiward {

/**
 * The one table from the ids a Linux desktop shows for an application (desktop-file id, GTK or
 * Flatpak application id, window class, program name) to the id Lexiward keeps for it: the
 * application groups' ids (Chromium and the other Chrome-family browsers join Chrome, Firefox ESR
 * joins Firefox, every LibreOffice module joins LibreOffice) and one denylisted id per password
 * manager. Window-system backends pass every id they read through it.
 */
struct AppIds final {
    /** Lexiward's id for `linuxId` (case and a ".desktop" suffix ignored), or `linuxId` unchanged. */
    [[nodiscard]] static QString knownId(const QString& linuxId);
};

}  // namespace lexiward
