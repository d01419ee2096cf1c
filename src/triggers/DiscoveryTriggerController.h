#pragma once

#include "platform/EventMonitors.h"
#include "platform/Workspace.h"
#include "triggers/DiscoveryTrigger.h"

#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace lexiward {

class DiscoveryTriggerView;

/**
 * Owns the floating "Rewrite" button: a frameless tool window above other applications that
 * never takes focus (the application with the selection stays active, also when it is
 * clicked). Placed with its top-left corner at the anchor the observer gives, it goes away on a
 * click elsewhere, Escape in any application or the observer's word. A click opens the card
 * with the observer's accessibility capture, or copies the selection first.
 */
class DiscoveryTriggerController final : public QObject, public DiscoveryTrigger {
    Q_OBJECT
public:
    /** Captures the frontmost selection (the selection engine, with its application rules). */
    using CaptureSelection = std::function<std::optional<CapturedText>(bool forceClipboard)>;
    /** Opens the card for a capture. */
    using OpenPopup = std::function<void(const CapturedText& capture)>;

    static constexpr int kEscapeKeyCode = 53;

    /** The process-wide button, opening PopupController::shared() through SelectionEngine::shared(). */
    static DiscoveryTriggerController& shared();

    DiscoveryTriggerController(Workspace& workspace, EventMonitors& monitors, CaptureSelection capture,
                               OpenPopup openPopup, QObject* parent = nullptr);
    ~DiscoveryTriggerController() override;

    void show(const QPointF& anchor, const std::optional<CapturedText>& capture, bool isAX) override;
    void hide() override;
    [[nodiscard]] bool isVisible() const override;
    [[nodiscard]] bool wasDismissed() const override { return m_dismissed; }
    [[nodiscard]] bool contains(const QPointF& point) const override;

    /** The click: the kept accessibility capture, or a copy, opens the card. */
    void triggerRewrite();
    void installDismissMonitors();
    void removeDismissMonitors();

    /** The shortcut the button names to a screen reader, read at each showing. */
    void setShortcutText(std::function<QString()> keys) { m_shortcutText = std::move(keys); }

    /** The button window; null until the first show. */
    [[nodiscard]] DiscoveryTriggerView* window() const { return m_window.get(); }
    [[nodiscard]] const std::optional<CapturedText>& currentCapture() const { return m_currentCapture; }
    [[nodiscard]] bool isAXCapture() const { return m_isAXCapture; }

private:
    void createWindow();

    Workspace& m_workspace;
    EventMonitors& m_monitors;
    CaptureSelection m_capture;
    OpenPopup m_openPopup;
    std::unique_ptr<DiscoveryTriggerView> m_window;
    std::function<QString()> m_shortcutText;
    QRectF m_frame;  // window-system coordinates
    std::optional<CapturedText> m_currentCapture;
    bool m_isAXCapture = false;
    bool m_dismissed = false;
    EventMonitors::Token m_outsideClickMonitor = 0;
    EventMonitors::Token m_escapeMonitor = 0;
};

}  // namespace lexiward
