#include "selection/KnownApplications.h"

#include "selection/AppIds.h"

namespace lexiward {

RunningApplication KnownApplications::named(RunningApplication application)
{
    if (application.bundleIdentifier.isEmpty() && !application.desktopIds.isEmpty()) {
        application.bundleIdentifier =
            AppIds::resolve(application.desktopIds, [&] { return m_platform.desktopFileOf(application); });
    }
    return application;
}

std::optional<RunningApplication> KnownApplications::frontmostApplication()
{
    std::optional<RunningApplication> front = m_platform.frontmostApplication();
    return front ? std::optional(named(*front)) : std::nullopt;
}

std::optional<RunningApplication> KnownApplications::findFrontmostApplication()
{
    std::optional<RunningApplication> front = m_platform.findFrontmostApplication();
    return front ? std::optional(named(*front)) : std::nullopt;
}

QList<RunningApplication> KnownApplications::runningApplications()
{
    QList<RunningApplication> running = m_platform.runningApplications();
    for (RunningApplication& application : running) {
        application = named(application);
    }
    return running;
}

int KnownApplications::addActivationObserver(ActivationHandler handler)
{
    return m_platform.addActivationObserver(
        [this, handler = std::move(handler)](const std::optional<RunningApplication>& application) {
            handler(application ? std::optional(named(*application)) : std::nullopt);
        });
}

QList<RunningApplication> runningApplications(Workspace& workspace, const QString& bundleIdentifier)
{
    QList<RunningApplication> matching;
    for (const RunningApplication& application : workspace.runningApplications()) {
        if (application.bundleIdentifier == bundleIdentifier) {
            matching.append(application);
        }
    }
    return matching;
}

}  // namespace lexiward
