#include "popup/PopupController.h"

#include "platform/DeviceCoordinates.h"
#include "platform/Platform.h"
#include "popup/DiffTextView.h"
#include "popup/FloatingWindow.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "popup/ScreenCoordinates.h"
#include "rewrite/RewriteClient.h"
#include "selection/AppCapabilityManager.h"
#include "selection/SelectionEngine.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QLineEdit>
#include <QPointer>
#include <QWindow>

namespace lexiward {

namespace {
constexpr int kEscapeKeyCode = 53;
}

PopupController& PopupController::shared()
{
    static PopupController* const instance = [] {
        const Platform& platform = Platform::current();
        auto* controller = new PopupController(AppState::sharedRewriteClient(), SelectionEngine::shared(),
                                               *platform.pasteboard, *platform.workspace, *platform.eventMonitors);
        controller->setNearbyTextSource([](const CapturedText& capture) -> std::optional<NearbyContext> {
            const bool switchedOn = UserDefaults::standard().boolValue(NearbyText::kSwitchKey);
            if (!switchedOn) {
                return std::nullopt;  // off (the default): nothing is read
            }
            const NearbyText::Policy policy{
                switchedOn,
                AppCapabilityManager::shared().isEnabled(capture.sourceBundleIdentifier, AppState::shared().isPaused())};
            std::optional<NearbyContext> context = NearbyText(*Platform::current().accessibility).read(capture, policy);
            qInfo("Nearby text: %lld characters go with the selection", context ? qlonglong(context->text.size()) : 0LL);
            return context;
        });
        return controller;
    }();
    return *instance;
}

PopupController::PopupController(RewriteClient& client, TextInjector& injector, Pasteboard& pasteboard,
                                 Workspace& workspace, EventMonitors& monitors, QObject* parent)
    : QObject(parent),
      m_model(std::make_unique<PopupViewModel>(client, injector, pasteboard)),
      m_workspace(workspace),
      m_monitors(monitors)
{
    // One diff and one layout per displayed frame at most, however fast the provider streams.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal hertz = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
    m_model->setUpdateInterval(std::chrono::milliseconds(std::max(1, int(1000.0 / hertz))));
    m_card = std::make_unique<PopupCardView>(*m_model);
    m_card->setWindowTitle(QStringLiteral("Lexiward"));
    FloatingWindow::prepare(*m_card);  // placement works before the first show

    QPointer<PopupController> weak(this);
    m_model->setCloseAction([weak] {
        if (weak) {
            weak->removeDismissMonitors();
            weak->orderOut();
        }
    });
    m_model->setResignKeyWindow([weak] {
        if (weak) {
            weak->giveKeyboardBack();
        }
    });
    connect(m_model.get(), &PopupViewModel::showReviseInputChanged, this, [this] {
        if (m_model->showReviseInput()) {
            takeKeyboard(m_keyboard == Keyboard::card ? Keyboard::card : Keyboard::revise, m_card->reviseField());
        } else if (m_keyboard == Keyboard::revise) {
            giveKeyboardBack();
        } else if (m_keyboard == Keyboard::card && m_card->reviseField()->hasFocus()) {
            m_card->diffView()->setFocus(Qt::OtherFocusReason);  // the field is gone: the keyboard stays in the card
        }
    });
}

PopupController::~PopupController()
{
    removeDismissMonitors();
}

void PopupController::show(const CapturedText& capture)
{
    m_capturedText = capture;
    m_source = m_workspace.frontmostApplication();
    m_model->configure(capture, m_nearbyText ? m_nearbyText(capture) : std::nullopt);
    present(capture);
}

void PopupController::apply(const CapturedText& capture, std::function<void(const CapturedText&)> applied)
{
    if (m_card->isVisible()) {
        // An earlier card's session ends here: its view would otherwise show this one unseen.
        removeDismissMonitors();
        orderOut();
    }
    m_capturedText = capture;
    m_source = m_workspace.frontmostApplication();
    QPointer<PopupController> weak(this);
    m_model->configureAndApply(capture, m_nearbyText ? m_nearbyText(capture) : std::nullopt,
                               [weak, capture, applied = std::move(applied)](PopupViewModel::ApplyOutcome outcome) {
                                   if (!weak) {
                                       return;
                                   }
                                   if (outcome == PopupViewModel::ApplyOutcome::applied) {
                                       if (applied) {
                                           applied(capture);
                                       }
                                   } else {
                                       weak->present(capture);
                                   }
                               });
}

void PopupController::present(const CapturedText& capture)
{
    // The soft shadow needs a compositing manager; without one its translucent room would show
    // as a dark frame, so the card is then edged with a hairline instead.
    const bool shadowed = m_workspace.hasCompositor();
    if (shadowed != m_card->isShadowed()) {
        m_card->setShadowed(shadowed);
        // Clicks on the shadow belong to the windows below it.
        m_workspace.setInputRegion(m_card->winId(), shadowed ? m_card->cardRect() : QRect());
    }
    if (capture.bounds) {
        // The accessibility bus counts device pixels; the card is placed in Qt's logical ones.
        position(DeviceCoordinates::toLogical(*capture.bounds, m_workspace.screens()));
    } else if (const QList<ScreenInfo> screens = m_workspace.screens(); !screens.isEmpty()) {
        // The flip back is y = main display height - y', whatever the main display's place in
        // window-system coordinates (it does not sit at y' = 0 when a monitor is above it).
        const QPointF mouse = m_workspace.mouseLocation();
        position(QRectF(mouse.x(), screens.first().frame.height() - mouse.y(), 0, 0));
    }
    m_workspace.keepOnEveryDesktop(m_card->winId());  // every desktop, above full-screen windows
    m_card->setReviewHint(QStringLiteral("Press %1 again to review it.").arg(m_reviewKeys()));
    m_card->show();  // shown without activating: the source application keeps the focus
    m_card->raise();
    installDismissMonitors();
}

void PopupController::prepare()
{
    m_card->ensurePolished();
    (void)m_card->grab();  // rendered off screen once: glyphs, shapes and the style's pixmaps cached
}

void PopupController::position(const QRectF& anchor)
{
    const QList<ScreenInfo> screens = m_workspace.screens();
    if (screens.isEmpty()) {
        return;  // no screen to place on: the card keeps its last place
    }
    const qreal mainHeight = screens.first().frame.height();
    const std::optional<QRectF> frame = PopupPlacement::frame(anchor, screens, mainHeight);
    if (!frame) {
        return;
    }
    const QRectF topLeft = ScreenCoordinates::toTopLeft(*frame, mainHeight);
    m_card->move(QPoint(qRound(topLeft.x()), qRound(topLeft.y())) - m_card->cardRect().topLeft());
}

void PopupController::installDismissMonitors()
{
    removeDismissMonitors();
    QPointer<PopupController> weak(this);
    m_outsideClickMonitor = m_monitors.addLeftMouseDownMonitor([weak] {
        if (weak && weak->m_card->isVisible() && !weak->cardOnScreen().contains(QCursor::pos())) {
            weak->removeDismissMonitors();
            weak->orderOut();
        }
    });
    m_escapeMonitor = m_monitors.addKeyDownMonitor([weak](int keyCode) {
        // Escape typed into the card itself (the revise field) is the card's own business.
        if (weak && keyCode == kEscapeKeyCode && !weak->m_card->isActiveWindow()) {
            weak->removeDismissMonitors();
            weak->orderOut();
        }
    });
}

QRect PopupController::cardOnScreen() const
{
    const QRect card = m_card->cardRect();
    return {m_card->mapToGlobal(card.topLeft()), card.size()};
}

void PopupController::removeDismissMonitors()
{
    for (EventMonitors::Token* token : {&m_outsideClickMonitor, &m_escapeMonitor}) {
        if (*token != 0) {
            m_monitors.removeMonitor(*token);
            *token = 0;
        }
    }
}

void PopupController::orderOut()
{
    giveKeyboardBack();
    m_card->hide();
}

bool PopupController::focusCard()
{
    if (!m_card->isVisible()) {
        return false;
    }
    takeKeyboard(Keyboard::card, m_model->showReviseInput() ? static_cast<QWidget*>(m_card->reviseField())
                                                            : m_card->diffView());
    return true;
}

bool PopupController::isShownFor(const CapturedText& capture) const
{
    return m_card->isVisible() && m_capturedText && m_capturedText->text == capture.text &&
           m_capturedText->sourceBundleIdentifier == capture.sourceBundleIdentifier;
}

void PopupController::takeKeyboard(Keyboard why, QWidget* focus)
{
    if (!m_card->isVisible()) {
        return;
    }
    if (QWindow* window = m_card->windowHandle()) {
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    }
    m_keyboard = why;
    // The keyboard at once: the window manager's activation comes a moment later (KWin's can come
    // after the user's first key, which would then land in the source application).
    m_workspace.takeKeyboardFocus(m_card->winId());
    m_card->activateWindow();
    m_card->raise();
    focus->setFocus(Qt::OtherFocusReason);
}

void PopupController::giveKeyboardBack()
{
    if (m_keyboard == Keyboard::none) {
        return;
    }
    m_keyboard = Keyboard::none;
    if (QWindow* window = m_card->windowHandle()) {
        window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    }
    if (m_source) {
        m_workspace.activate(*m_source);
    }
}

}  // namespace lexiward
