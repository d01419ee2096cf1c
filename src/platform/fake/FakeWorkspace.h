#pragma once

#include "platform/Workspace.h"

#include <QHash>
#include <QMap>
#include <QStringList>

namespace lexiward {

/** Applications, activation and screens as a test arranges them. */
class FakeWorkspace final : public Workspace {
public:
    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    QList<RunningApplication> runningApplications() override { return running; }
    QString desktopFileOf(const RunningApplication& application) override
    {
        ++desktopFilesAsked;
        return desktopFiles.value(application.desktopIds.names.value(0));
    }
    bool activate(const RunningApplication& application) override
    {
        activations.append(application.bundleIdentifier);
        if (activationWorks) {
            activateApplication(application);
        }
        return activationWorks;
    }
    bool isActive(const RunningApplication& application) override
    {
        return frontmost && frontmost->processId == application.processId;
    }
    QPointF mouseLocation() override { return mouse; }
    QList<ScreenInfo> screens() override { return displays; }
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }

    void keepOnEveryDesktop(quintptr windowId) override { everyDesktopWindows.append(windowId); }
    bool hasCompositor() override { return compositor; }
    int addActivationObserver(ActivationHandler handler) override
    {
        m_activationObservers.insert(++m_nextObserver, std::move(handler));
        return m_nextObserver;
    }
    void removeActivationObserver(int token) override { m_activationObservers.remove(token); }

    /** Another application becomes frontmost and the observers hear of it. */
    void activateApplication(const std::optional<RunningApplication>& application)
    {
        frontmost = application;
        for (const auto& handler : QMap(m_activationObservers)) {
            handler(application);
        }
    }
    [[nodiscard]] int activationObservers() const { return int(m_activationObservers.size()); }

    std::optional<RunningApplication> frontmost;
    QList<RunningApplication> running;
    QHash<QString, QString> desktopFiles;  // first name → desktop-file id
    int desktopFilesAsked = 0;
    bool activationWorks = true;
    QStringList activations;
    QPointF mouse;
    QList<quintptr> everyDesktopWindows;
    bool compositor = false;
    QList<ScreenInfo> displays{{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 776)}};
    QList<QUrl> opened;

private:
    QMap<int, ActivationHandler> m_activationObservers;
    int m_nextObserver = 0;
};

}  // namespace lexiward
