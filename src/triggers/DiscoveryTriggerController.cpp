#include "triggers/DiscoveryTriggerController.h"

#include "platform/Platform.h"
#include "popup/FloatingWindow.h"
#include "popup/PopupController.h"
#include "popup/ScreenCoordinates.h"
#include "selection/AppCapabilityManager.h"
#include "selection/SelectionEngine.h"
#include "triggers/DiscoveryTriggerPlacement.h"
#include "triggers/DiscoveryTriggerView.h"

#include <QPointer>

namespace lexiward {

DiscoveryTriggerController& DiscoveryTriggerController::shared()
{
    static DiscoveryTriggerController* const instance = new DiscoveryTriggerController(
        *Platform::current().workspace, *Platform::current().eventMonitors,
        [](bool forceClipboard) { return SelectionEngine::shared().capture(forceClipboard); },
        [](const CapturedText& capture) { PopupController::shared().show(capture); });
    return *instance;
}

DiscoveryTriggerController::DiscoveryTriggerController(Workspace& workspace, EventMonitors& monitors,
                                                       CaptureSelection capture, OpenPopup openPopup, QObject* parent)
    : QObject(parent),
      m_workspace(workspace),
      m_monitors(monitors),
      m_capture(std::move(capture)),
      m_openPopup(std::move(openPopup))
{
}

DiscoveryTriggerController::~DiscoveryTriggerController()
{
    removeDismissMonitors();
}

void DiscoveryTriggerController::createWindow()
{
    m_window = std::make_unique<DiscoveryTriggerView>();
    // The card's kind of window: above other windows, no frame, never focused, not in the task list.
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setWindowTitle(QStringLiteral("Rewrite"));
    FloatingWindow::prepare(*m_window);
    QPointer<DiscoveryTriggerController> weak(this);
    connect(m_window.get(), &QAbstractButton::clicked, this, [weak] {
        if (weak) {
            weak->triggerRewrite();
        }
    });
}

void DiscoveryTriggerController::show(const QPointF& anchor, const std::optional<CapturedText>& capture, bool isAX)
{
    m_currentCapture = capture;
    m_isAXCapture = isAX;
    m_dismissed = false;
    if (!m_window) {
        createWindow();
    }
    const QList<ScreenInfo> screens = m_workspace.screens();
    if (const std::optional<QRectF> frame = DiscoveryTriggerPlacement::frame(anchor, screens)) {
        m_frame = *frame;
        const QRectF topLeft = ScreenCoordinates::toTopLeft(*frame, screens.first().frame.height());
        m_window->move(qRound(topLeft.x()), qRound(topLeft.y()));
    }  // without any screen the button keeps its last place
    // Without a compositing manager the window's transparent margin would show black: clip the
    // window to the pill there (the soft shadow goes; the outline stays).
    if (m_workspace.hasCompositor()) {
        m_window->clearMask();
    } else {
        m_window->setMask(m_window->pillRegion());
    }
    if (!m_window->isVisible()) {
        // Every desktop and above, like the card. Asked while unmapped, as window properties the
        // window manager reads when it maps the window; a button already shown keeps its state
        // (hiding drops it, so each new showing asks again).
        m_workspace.keepOnEveryDesktop(m_window->winId());
    }
    if (m_shortcutText) {
        m_window->setShortcutText(m_shortcutText());
    }
    m_window->show();  // without activating: the application with the selection keeps the focus
    m_window->raise();
    m_window->update();
    installDismissMonitors();
}

void DiscoveryTriggerController::hide()
{
    removeDismissMonitors();
    if (m_window) {
        m_window->hide();
    }
    m_currentCapture.reset();
}

bool DiscoveryTriggerController::isVisible() const
{
    return m_window && m_window->isVisible();
}

bool DiscoveryTriggerController::contains(const QPointF& point) const
{
    return isVisible() && m_frame.contains(point);
}

void DiscoveryTriggerController::installDismissMonitors()
{
    removeDismissMonitors();
    QPointer<DiscoveryTriggerController> weak(this);
    m_outsideClickMonitor = m_monitors.addLeftMouseDownMonitor([weak] {
        if (weak && weak->m_window && !weak->m_frame.contains(weak->m_workspace.mouseLocation())) {
            weak->hide();
        }
    });
    m_escapeMonitor = m_monitors.addKeyDownMonitor([weak](int keyCode) {
        if (weak && keyCode == kEscapeKeyCode) {
            weak->hide();
            weak->m_dismissed = true;
        }
    });
}

void DiscoveryTriggerController::removeDismissMonitors()
{
    for (EventMonitors::Token* token : {&m_outsideClickMonitor, &m_escapeMonitor}) {
        if (*token != 0) {
            m_monitors.removeMonitor(*token);
            *token = 0;
        }
    }
}

void DiscoveryTriggerController::triggerRewrite()
{
    const std::optional<CapturedText> capture = m_currentCapture;
    const bool isAX = m_isAXCapture;
    std::optional<QString> bundle = capture ? capture->sourceBundleIdentifier : std::nullopt;
    if (!bundle) {
        if (const std::optional<RunningApplication> front = m_workspace.frontmostApplication();
            front && !front->bundleIdentifier.isEmpty()) {
            bundle = front->bundleIdentifier;
        }
    }
    const bool clipboardFirst = AppCapabilityManager::isClipboardFirst(bundle);
    hide();
    if (isAX && capture && !clipboardFirst) {
        m_openPopup(*capture);  // the clipboard is not touched
        return;
    }
    // A copy in the application that is still frontmost: the button never activated Lexiward.
    if (const std::optional<CapturedText> copied = m_capture(true)) {
        m_openPopup(*copied);
    }
}

}  // namespace lexiward
