#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace lexiward {

/**
 * The desktop's own page for the applications that start at login (where a registration
 * waiting for approval would be allowed). Known per desktop; absent where the desktop has
 * none or its tool is not installed, and then Settings offers no button.
 */
class StartupApplicationsSettings final {
public:
    struct Command {
        QString program;  // absolute path of the installed tool
        QStringList arguments;
    };
    /** Absolute path of an installed program by name, or empty. */
    using ExecutableFinder = std::function<QString(const QString& name)>;

    /** For `currentDesktop` (XDG_CURRENT_DESKTOP: names separated by colons, most specific first). */
    [[nodiscard]] static std::optional<Command> forDesktop(const QString& currentDesktop,
                                                           const ExecutableFinder& findExecutable);
    /** For this session's desktop and PATH. */
    [[nodiscard]] static std::optional<Command> forThisSession();
    /** Starts the tool detached; false when there is none or it cannot start. */
    static bool open();
};

}  // namespace lexiward
