#pragma once

#include "platform/EventMonitors.h"
#include "platform/Workspace.h"
#include "selection/CapturedText.h"
#include "selection/NearbyText.h"

#include <QObject>
#include <QRectF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace lexiward {

class Pasteboard;
class PopupCardView;
class PopupViewModel;
class RewriteClient;
class TextInjector;

/**
 * Owns the one floating card window: a frameless tool window above other applications that
 * never takes focus when shown or clicked (the source application stays active), except while
 * the "Revise with AI" field is open, when it takes the keyboard and then gives it back to the
 * source, and once the user asks for it from the keyboard (focusCard(): the hot key again),
 * when it keeps the keyboard until Accept, Close or Escape hands it back to the source. Places
 * the card beside the selection (or the pointer) inside the right screen's visible frame, and
 * hides it on a click outside it or Escape pressed in another application.
 */
class PopupController final : public QObject {
    Q_OBJECT
public:
    static PopupController& shared();

    PopupController(RewriteClient& client, TextInjector& injector, Pasteboard& pasteboard, Workspace& workspace,
                    EventMonitors& monitors, QObject* parent = nullptr);
    ~PopupController() override;

    /**
     * Builds the card's style, layout and fonts ahead of its first show (done after start-up),
     * so the first press costs what the others do.
     */
    void prepare();
    /** Configures the session for the capture and shows the card beside it. */
    void show(const CapturedText& capture);
    /**
     * Rewrite and apply: the same session without the card (PopupViewModel::configureAndApply).
     * A write confirmed by a read calls `applied` with the capture and shows nothing; every
     * other outcome shows the card as show() does, in the state the session ended in.
     */
    void apply(const CapturedText& capture, std::function<void(const CapturedText&)> applied);
    /**
     * What is read around a capture to go with it (installed by the program: the user's switch,
     * the application's, the field). Unset, or answering nothing, the card sends the selection alone.
     */
    using NearbyTextSource = std::function<std::optional<NearbyContext>(const CapturedText& capture)>;
    void setNearbyTextSource(NearbyTextSource source) { m_nearbyText = std::move(source); }
    /**
     * Places the card beside an anchor in accessibility coordinates (top-left origin, y down), in
     * Qt's logical pixels: show() converts the capture's device pixels first.
     */
    void position(const QRectF& anchor);
    void installDismissMonitors();
    void removeDismissMonitors();
    /**
     * Moves the keyboard into the shown card, onto the rewrite, for a keyboard or screen-reader
     * user; false when no card is shown.
     */
    bool focusCard();
    /** The card is shown for this selection: the same text from the same application. */
    [[nodiscard]] bool isShownFor(const CapturedText& capture) const;
    /** The card is shown and holds the keyboard. */
    [[nodiscard]] bool hasKeyboard() const { return m_keyboard != Keyboard::none; }
    /** The keys that focusCard() answers to, for the card's announcement ("Control–Alt–Space"). */
    void setReviewKeys(std::function<QString()> keys) { m_reviewKeys = std::move(keys); }
    /** The card itself on the screen, without the room of its shadow. */
    [[nodiscard]] QRect cardOnScreen() const;

    [[nodiscard]] PopupViewModel& viewModel() { return *m_model; }
    [[nodiscard]] PopupCardView& card() { return *m_card; }
    [[nodiscard]] const std::optional<CapturedText>& capturedText() const { return m_capturedText; }

private:
    /** Shows the card for the session configured for `capture`. */
    void present(const CapturedText& capture);
    void orderOut();
    enum class Keyboard { none, revise, card };

    void takeKeyboard(Keyboard why, QWidget* focus);
    void giveKeyboardBack();

    std::unique_ptr<PopupViewModel> m_model;
    std::unique_ptr<PopupCardView> m_card;
    Workspace& m_workspace;
    EventMonitors& m_monitors;
    std::optional<CapturedText> m_capturedText;
    NearbyTextSource m_nearbyText;
    std::optional<RunningApplication> m_source;
    EventMonitors::Token m_outsideClickMonitor = 0;
    EventMonitors::Token m_escapeMonitor = 0;
    // Why the card holds the keyboard: for the instruction field only (a click on Revise; closing
    // the field gives it back), or because the user came in from the keyboard (kept until the card
    // is done with).
    Keyboard m_keyboard = Keyboard::none;
    std::function<QString()> m_reviewKeys = [] { return QStringLiteral("Control\u2013Alt\u2013Space"); };
};

}  // namespace lexiward
