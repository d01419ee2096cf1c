#pragma once

#include <QString>

namespace lexiward::process {

/** Whether the process exists and is neither a zombie (killed, not yet reaped) nor dead (from /proc). */
[[nodiscard]] bool isAlive(qint64 pid);
/** The Flatpak application id of a sandboxed process; empty outside a sandbox. */
[[nodiscard]] QString flatpakId(qint64 pid);

}  // namespace lexiward::process
