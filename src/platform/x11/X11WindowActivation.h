#pragma once

#include <QString>

class QWindow;

namespace lexiward::x11 {

/**
 * Brings one of Lexiward's windows to the front with the keyboard focus when the user asked
 * for it (the tray menu, a second launch, a URL). Window managers with focus-stealing
 * prevention refuse an activation without a recent user time, so this passes the time of the
 * launch's startup id when there is one (and completes that startup notification), else the X
 * server's current time. Does nothing without an X11 display.
 */
void activateWindow(QWindow* window, const QString& startupId = {});

/** The time a startup id carries ("..._TIME1234"), or 0. */
[[nodiscard]] quint32 startupIdTime(const QString& startupId);

}  // namespace lexiward::x11
