#include "triggers/SelectionObserver.h"

#include "platform/DeviceCoordinates.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "selection/CapturedText.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "triggers/DiscoveryTrigger.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace lexiward {

namespace {
const QString kSecureTextField = QStringLiteral("AXSecureTextField");
}

SelectionObserver::SelectionObserver(Services services, QObject* parent)
    : QObject(parent),
      m_state(services.state),
      m_capabilities(services.capabilities),
      m_accessibility(services.accessibility),
      m_api(services.accessibility.api()),
      m_workspace(services.workspace),
      m_monitors(services.monitors),
      m_trigger(services.trigger),
      m_now(std::move(services.now)),
      m_ownProcess(services.ownProcessId)
{
    m_poll.setInterval(kPollInterval);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &SelectionObserver::pollAXSelection);

    // Trust, pause and any setting, delivered later on the GUI thread; primed once so the
    // observer follows the current state from the start.
    connect(&m_state, &AppState::isAccessibilityTrustedChanged, this, &SelectionObserver::subscriptionFired,
            Qt::QueuedConnection);
    connect(&m_state, &AppState::isPausedChanged, this, &SelectionObserver::subscriptionFired, Qt::QueuedConnection);
    connect(&services.defaults, &UserDefaults::changed, this, &SelectionObserver::subscriptionFired,
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &SelectionObserver::subscriptionFired, Qt::QueuedConnection);

    QPointer<SelectionObserver> weak(this);
    m_activationObserver = m_workspace.addActivationObserver([weak](const std::optional<RunningApplication>& app) {
        if (weak && weak->m_isStarted) {
            weak->setupAXObserver(app);
        }
    });
}

SelectionObserver::~SelectionObserver()
{
    stop();
    if (m_activationObserver != 0) {
        m_workspace.removeActivationObserver(m_activationObserver);
    }
}

void SelectionObserver::subscriptionFired()
{
    if (m_state.isPaused() || !m_state.isAccessibilityTrusted()) {
        m_trigger.hide();
        stop();
    } else {
        start();
    }
}

void SelectionObserver::start()
{
    if (m_isStarted) {
        setupAXObserver(m_workspace.frontmostApplication());
        return;
    }
    removeMouseMonitors();
    QPointer<SelectionObserver> weak(this);
    m_mouseDownMonitor = m_monitors.addLeftMouseDownMonitor([weak] {
        if (weak) {
            weak->handleMouse(true);
        }
    });
    m_mouseUpMonitor = m_monitors.addLeftMouseUpMonitor([weak] {
        if (weak) {
            weak->handleMouse(false);
        }
    });
    m_isStarted = true;
    m_poll.start();
    setupAXObserver(m_workspace.frontmostApplication());
}

void SelectionObserver::stop()
{
    if (!m_isStarted) {
        return;
    }
    m_trigger.hide();
    removeAXObserver();
    forgetFocusedElement();
    removeMouseMonitors();
    m_poll.stop();
    m_lastSelectionSignature.reset();
    m_mouseDownLocation.reset();
    m_isStarted = false;
}

void SelectionObserver::removeMouseMonitors()
{
    for (EventMonitors::Token* token : {&m_mouseDownMonitor, &m_mouseUpMonitor}) {
        if (*token != 0) {
            m_monitors.removeMonitor(*token);
            *token = 0;
        }
    }
}

void SelectionObserver::removeAXObserver()
{
    if (m_observedProcess) {
        m_api.stopObserving();
        m_observedProcess.reset();
    }
}

void SelectionObserver::setupAXObserver(const std::optional<RunningApplication>& application)
{
    m_lastSelectionSignature.reset();
    removeAXObserver();
    if (!application || application->processId == 0) {
        forgetFocusedElement();
        return;
    }
    // Lexiward's own windows are never a place to rewrite in; asking our own process over the
    // bus would block this thread until the call timed out, on every event and poll.
    if (application->processId == m_ownProcess) {
        forgetFocusedElement();
        m_trigger.hide();
        return;
    }
    const std::optional<QString> bundle =
        application->bundleIdentifier.isEmpty() ? std::nullopt : std::optional<QString>(application->bundleIdentifier);
    if (!m_capabilities.isEnabled(bundle, m_state.isPaused())) {
        forgetFocusedElement();
        m_trigger.hide();
        return;
    }
    if (m_focusProcess != application->processId) {
        forgetFocusedElement();  // the kept element belongs to another application
    }
    QPointer<SelectionObserver> weak(this);
    if (!m_api.observe(application->processId, [weak](AccessibilityEvent event, const ElementRef& source) {
            if (weak) {
                weak->handleAccessibilityEvent(event, source);
            }
        })) {
        return;
    }
    m_observedProcess = application->processId;
    // The focused element's selection is looked at on the next tick rather than here: a focus
    // event usually arrives first and spares the search of a large tree. That tick shows the
    // button for a selection or hides it for none, as a selection event would.
    m_freshTarget = true;
}

void SelectionObserver::handleAccessibilityEvent(AccessibilityEvent event, const ElementRef& source)
{
    if (!source) {
        return;
    }
    if (event == AccessibilityEvent::focusChanged) {
        updateFocusedElement(source);
        return;
    }
    // Selection and text events come from every element of the process; only the focused
    // element's count (a log view scrolling in the background must not hide the button).
    if (!sameElement(source, m_focusedElement)) {
        if (m_focusKnown && m_focusedElement) {
            return;
        }
        if (!m_api.isFocused(source)) {
            return;
        }
        updateFocusedElement(source);
        return;
    }
    handleAXSelectionChange(source);
}

void SelectionObserver::updateFocusedElement(const ElementRef& element)
{
    m_focusedElement = element;
    m_focusedIsSecure = isSecureField(element);
    m_focusKnown = true;
    m_focusProcess = m_observedProcess.value_or(0);
    handleAXSelectionChange(element);
}

void SelectionObserver::forgetFocusedElement()
{
    m_focusedElement = nullptr;
    m_focusedIsSecure = false;
    m_focusKnown = false;
    m_focusProcess = 0;
    m_searchWait = std::chrono::milliseconds{0};
}

bool SelectionObserver::isSecureField(const ElementRef& element)
{
    return m_api.role(element) == kSecureTextField || m_api.subrole(element) == kSecureTextField;
}

bool SelectionObserver::sameElement(const ElementRef& a, const ElementRef& b)
{
    return a && b && a->identity() == b->identity();
}

std::optional<RunningApplication> SelectionObserver::enabledFrontmostApplication()
{
    std::optional<RunningApplication> front = m_workspace.frontmostApplication();
    if (front && front->processId == m_ownProcess) {
        return std::nullopt;
    }
    const std::optional<QString> bundle =
        front && !front->bundleIdentifier.isEmpty() ? std::optional<QString>(front->bundleIdentifier) : std::nullopt;
    if (!m_capabilities.isEnabled(bundle, m_state.isPaused())) {
        return std::nullopt;
    }
    return front;
}

void SelectionObserver::handleAXSelectionChange(const ElementRef& element)
{
    const std::optional<RunningApplication> front = enabledFrontmostApplication();
    if (!front) {
        return;  // the button and the signature stay as they are
    }
    m_freshTarget = false;  // the focused element has been looked at: the next tick compares as usual
    // Password fields are never read, whichever path noticed them.
    const bool secure = sameElement(element, m_focusedElement) ? m_focusedIsSecure : isSecureField(element);
    const std::optional<QString> text = secure ? std::nullopt : m_accessibility.getSelectedText(element);
    if (!text || text->isEmpty()) {
        m_lastSelectionSignature.reset();
        m_trigger.hide();
        return;
    }
    const std::optional<QRectF> bounds = m_accessibility.getSelectionBounds(element);
    SelectionSignature signature{*text, bounds, front->processId};
    // Sent away with Escape: a notification of that same selection is late news of it (a slow
    // application announces the selection, or its window's focus, after the key), not a new
    // selection. A changed or cleared selection brings the button back.
    if (m_trigger.wasDismissed() && signature == m_lastSelectionSignature) {
        return;
    }
    m_lastSelectionSignature = std::move(signature);
    showTrigger(*text, bounds, element, front->bundleIdentifier);
}

ElementRef SelectionObserver::focusedElementForPoll(qint64 processId)
{
    std::chrono::milliseconds lastWait{0};
    if (m_focusKnown && m_focusProcess == processId) {
        if (!m_focusedElement) {
            if (m_now() < m_nextSearch) {
                return nullptr;  // searched already and found nothing: wait for an event, a click or the back-off
            }
            lastWait = m_searchWait;
        } else if (m_api.isFocused(m_focusedElement)) {
            return m_focusedIsSecure ? nullptr : m_focusedElement;
        }
    }
    // Nothing known (or the kept element lost focus unannounced, or the wait is over): search once.
    forgetFocusedElement();
    m_focusedElement = m_api.focusedElement();
    m_focusedIsSecure = m_focusedElement && isSecureField(m_focusedElement);
    m_focusKnown = true;
    m_focusProcess = processId;
    if (!m_focusedElement) {
        // A whole-tree search is the poll's one costly step: back off while it keeps finding nothing.
        m_searchWait = lastWait.count() == 0 ? kFirstSearchWait : std::min(lastWait * 2, kLongestSearchWait);
        m_nextSearch = m_now() + m_searchWait;
    }
    return m_focusedIsSecure ? nullptr : m_focusedElement;
}

void SelectionObserver::pollAXSelection()
{
    if (!m_isStarted) {
        return;
    }
    const bool fresh = std::exchange(m_freshTarget, false);
    const std::optional<RunningApplication> front = enabledFrontmostApplication();
    const ElementRef element = front ? focusedElementForPoll(front->processId) : nullptr;
    const std::optional<QString> text = element ? m_accessibility.getSelectedText(element) : std::nullopt;
    if (!text || text->isEmpty()) {
        if (m_lastSelectionSignature || fresh) {
            m_lastSelectionSignature.reset();
            m_trigger.hide();
        }
        return;
    }
    const std::optional<QRectF> bounds = m_accessibility.getSelectionBounds(element);
    SelectionSignature signature{*text, bounds, front->processId};
    if (signature == m_lastSelectionSignature && !fresh) {
        return;
    }
    m_lastSelectionSignature = std::move(signature);
    showTrigger(*text, bounds, element, front->bundleIdentifier);
}

void SelectionObserver::showTrigger(const QString& text, const std::optional<QRectF>& bounds,
                                    const ElementRef& element, const std::optional<QString>& bundleIdentifier)
{
    const std::optional<QString> bundle =
        bundleIdentifier && !bundleIdentifier->isEmpty() ? bundleIdentifier : std::nullopt;
    QPointF anchor = m_workspace.mouseLocation();
    if (bounds) {
        const QList<ScreenInfo> screens = m_workspace.screens();
        const qreal mainHeight = screens.isEmpty() ? 0 : screens.first().frame.height();
        const QRectF logical = DeviceCoordinates::toLogical(*bounds, screens);  // bounds are device pixels
        anchor = QPointF(logical.x() + logical.width(), mainHeight - logical.y());
    }
    if (AppCapabilityManager::isClipboardFirst(bundle)) {
        m_trigger.show(anchor, std::nullopt, false);  // the click copies through the clipboard
        return;
    }
    m_trigger.show(anchor, CapturedText{text, CaptureMethod::accessibility, bounds, element, bundle}, true);
}

qreal SelectionObserver::calculateDistance(const QPointF& from, const QPointF& to)
{
    return std::hypot(to.x() - from.x(), to.y() - from.y());
}

void SelectionObserver::handleMouse(bool down)
{
    if (!enabledFrontmostApplication()) {
        m_mouseDownLocation.reset();
        return;
    }
    // Clicks in Lexiward's own windows do not reach here (the monitors skip them); the button is
    // checked as well, since hiding it on the press would swallow its click.
    const QPointF location = m_workspace.mouseLocation();
    if (m_trigger.contains(location)) {
        return;
    }
    if (down) {
        m_mouseDownLocation = location;
        m_trigger.hide();
        // A click may have moved the focus somewhere no event announced.
        if (m_focusKnown && !m_focusedElement) {
            forgetFocusedElement();
        }
        return;
    }
    if (!m_mouseDownLocation) {
        return;
    }
    const QPointF start = *std::exchange(m_mouseDownLocation, std::nullopt);
    if (calculateDistance(start, location) <= m_dragThreshold) {
        return;
    }
    // An event or the poll already placed the button at this selection while the button was
    // down: keep that showing and its capture rather than trading it for a copy at the pointer.
    if (m_trigger.isVisible()) {
        return;
    }
    m_trigger.show(location, std::nullopt, false);
}

}  // namespace lexiward
