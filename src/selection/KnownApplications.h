#pragma once

#include "platform/Workspace.h"

namespace lexiward {

/**
 * The window system's workspace with every application it reports named the way Lexiward's
 * policy knows it (AppIds::resolve over what the desktop said), so the application groups, the
 * denylist and the per-application switches see one id per product whichever backend runs.
 * Everything else passes straight through. The only place ids are made: the platform reports,
 * this decides.
 */
class KnownApplications final : public Workspace {
public:
    explicit KnownApplications(Workspace& platform) : m_platform(platform) {}

    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> findFrontmostApplication() override;
    QList<RunningApplication> runningApplications() override;
    QString desktopFileOf(const RunningApplication& application) override { return m_platform.desktopFileOf(application); }
    bool activate(const RunningApplication& application) override { return m_platform.activate(application); }
    bool isActive(const RunningApplication& application) override { return m_platform.isActive(application); }
    QPointF mouseLocation() override { return m_platform.mouseLocation(); }
    QList<ScreenInfo> screens() override { return m_platform.screens(); }
    bool openUrl(const QUrl& url) override { return m_platform.openUrl(url); }
    void keepOnEveryDesktop(quintptr windowId) override { m_platform.keepOnEveryDesktop(windowId); }
    bool hasCompositor() override { return m_platform.hasCompositor(); }
    void setInputRegion(quintptr windowId, const QRect& region) override { m_platform.setInputRegion(windowId, region); }
    void takeKeyboardFocus(quintptr windowId) override { m_platform.takeKeyboardFocus(windowId); }
    int addActivationObserver(ActivationHandler handler) override;
    void removeActivationObserver(int token) override { m_platform.removeActivationObserver(token); }

    /** `application` with Lexiward's id; one that already has an id (or reports nothing) is kept as it is. */
    [[nodiscard]] RunningApplication named(RunningApplication application);

private:
    Workspace& m_platform;
};

/** The running applications Lexiward knows as `bundleIdentifier`, the most recently active first. */
[[nodiscard]] QList<RunningApplication> runningApplications(Workspace& workspace, const QString& bundleIdentifier);

}  // namespace lexiward
