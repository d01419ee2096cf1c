#pragma once

#include <QString>

namespace lexiward {

/// The Name= of an application's installed desktop file (as its menu shows it), or empty.
[[nodiscard]] QString desktopEntryName(const QString& applicationId);

}  // namespace lexiward
