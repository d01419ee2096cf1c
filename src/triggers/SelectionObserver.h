#pragma once

#include "platform/AccessibilityApi.h"
#include "platform/EventMonitors.h"
#include "platform/Workspace.h"
#include "triggers/SelectionSignature.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointF>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace lexiward {

class AccessibilityManager;
class AppCapabilityManager;
class AppState;
class DiscoveryTrigger;
class UserDefaults;

/**
 * Notices fresh selections in the frontmost application and shows the "Rewrite" button beside
 * them. Three sources: the accessibility events of the frontmost process (focus, selection and
 * text changes), a poll every kPollInterval, and a mouse drag longer than the drag threshold
 * for applications that report nothing. Runs while accessibility is trusted and Lexiward is
 * not paused; re-targets itself when another application becomes active and whenever a setting
 * changes. GUI thread only.
 *
 * The poll runs for as long as Lexiward does, so it must stay cheap: the focused element is
 * kept from focus events (or from one search of the application's tree when nothing is known;
 * a search that finds nothing is repeated on a doubling wait, from kFirstSearchWait to
 * kLongestSearchWait) and a tick only checks that it still has focus before reading its selection.
 */
class SelectionObserver final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};
    /** After a search for the focused element finds nothing, the next waits this long, doubling up to kLongestSearchWait. */
    static constexpr std::chrono::milliseconds kFirstSearchWait{250};
    static constexpr std::chrono::milliseconds kLongestSearchWait{4000};
    static constexpr qreal kDefaultDragThreshold = 5;

    struct Services {
        AppState& state;
        UserDefaults& defaults;
        AppCapabilityManager& capabilities;
        AccessibilityManager& accessibility;
        Workspace& workspace;
        EventMonitors& monitors;
        DiscoveryTrigger& trigger;
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
        /** Lexiward's own process: never observed or asked (it would wait on itself for every answer). */
        qint64 ownProcessId = QCoreApplication::applicationPid();
    };

    /** The process-wide observer, driving DiscoveryTriggerController::shared(). */
    static SelectionObserver& shared();

    /** Subscribes to trust, pause and settings changes (evaluated once at once) and to activations. */
    explicit SelectionObserver(Services services, QObject* parent = nullptr);
    ~SelectionObserver() override;
    SelectionObserver(const SelectionObserver&) = delete;
    SelectionObserver& operator=(const SelectionObserver&) = delete;

    /** Installs the mouse monitors and the poll and observes the frontmost application; re-targets when started. */
    void start();
    /** Hides the button and removes every observer, monitor and timer. */
    void stop();

    /** One poll tick: shows the button for a new selection, hides it when the selection went away. */
    void pollAXSelection();

    [[nodiscard]] bool isStarted() const { return m_isStarted; }
    [[nodiscard]] const std::optional<SelectionSignature>& lastSelectionSignature() const { return m_lastSelectionSignature; }
    /** The process whose accessibility events are observed now. */
    [[nodiscard]] std::optional<qint64> observedProcess() const { return m_observedProcess; }
    [[nodiscard]] qreal dragThreshold() const { return m_dragThreshold; }
    [[nodiscard]] static qreal calculateDistance(const QPointF& from, const QPointF& to);

private:
    void subscriptionFired();
    void setupAXObserver(const std::optional<RunningApplication>& application);
    void removeAXObserver();
    void handleAccessibilityEvent(AccessibilityEvent event, const ElementRef& source);
    void updateFocusedElement(const ElementRef& element);
    void handleAXSelectionChange(const ElementRef& element);
    void showTrigger(const QString& text, const std::optional<QRectF>& bounds, const ElementRef& element,
                     const std::optional<QString>& bundleIdentifier);
    void handleMouse(bool down);
    void removeMouseMonitors();
    /** The frontmost application when Lexiward may act there. */
    [[nodiscard]] std::optional<RunningApplication> enabledFrontmostApplication();
    /** The focused element of `processId` for a poll tick: the kept one if it still has focus, else searched. */
    [[nodiscard]] ElementRef focusedElementForPoll(qint64 processId);
    void forgetFocusedElement();
    [[nodiscard]] bool isSecureField(const ElementRef& element);
    [[nodiscard]] static bool sameElement(const ElementRef& a, const ElementRef& b);

    AppState& m_state;
    AppCapabilityManager& m_capabilities;
    AccessibilityManager& m_accessibility;
    AccessibilityApi& m_api;
    Workspace& m_workspace;
    EventMonitors& m_monitors;
    DiscoveryTrigger& m_trigger;
    std::function<std::chrono::steady_clock::time_point()> m_now;
    qint64 m_ownProcess = 0;

    bool m_isStarted = false;
    qreal m_dragThreshold = kDefaultDragThreshold;
    QTimer m_poll;
    EventMonitors::Token m_mouseDownMonitor = 0;
    EventMonitors::Token m_mouseUpMonitor = 0;
    int m_activationObserver = 0;
    std::optional<QPointF> m_mouseDownLocation;
    std::optional<SelectionSignature> m_lastSelectionSignature;
    std::optional<qint64> m_observedProcess;

    // The focused element as last known: from a focus event, a selection event of a focused
    // element, or a search. `m_focusKnown` with a null element means the search found nothing;
    // the tree is searched again at once after a focus event, another application or a click,
    // and otherwise once `m_searchWait` has passed, which doubles with every empty search (an
    // application that sends no focus events still gets its keyboard selections noticed).
    ElementRef m_focusedElement;
    bool m_focusedIsSecure = false;
    bool m_focusKnown = false;
    qint64 m_focusProcess = 0;
    std::chrono::milliseconds m_searchWait{0};
    std::chrono::steady_clock::time_point m_nextSearch;
    bool m_freshTarget = false;  // the next tick also hides when no selection was recorded
};

}  // namespace lexiward
