#pragma once

#include <QString>

namespace lexiward {

/**
 * Whether `executable` is the installed Lexiward: it lives in the install prefix's program
 * folder. Anything the desktop is told to start later (at login, from a keyboard shortcut) must
 * be that copy, never a build in a temporary folder or a path someone else could create later.
 */
[[nodiscard]] bool isInstalledCopy(const QString& executable);

}  // namespace lexiward
