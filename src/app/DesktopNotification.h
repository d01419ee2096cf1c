#pragma once

#include <QString>

namespace lexiward {

/**
 * Shows a desktop notification through org.freedesktop.Notifications on the session bus, without
 * waiting for the answer. False when there is no session bus.
 */
bool postDesktopNotification(const QString& summary, const QString& body);

}  // namespace lexiward
