// The card window's logic over a fake workspace and fake monitors (offscreen).
#include "platform/fake/FakeEventMonitors.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "popup/PopupViewModel.h"
#include "rewrite/RewriteClient.h"
#include "support/AppStateFixture.h"
#include "support/FakeTextInjector.h"

#include <QTest>

using namespace lexiward;

class TestPopupController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void placesBesideTheSelectionOrThePointer();
    void monitorsComeAndGoWithTheCard();
    void pointerPlacementWithAMonitorAboveTheMain();
    void cardIsOnEveryDesktop();
    void preparingAheadShowsNothing();

private:
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    FakePasteboard m_pasteboard;
    FakeWorkspace m_workspace;
    FakeEventMonitors m_monitors;
    std::unique_ptr<PopupController> m_controller;
};

void TestPopupController::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
    m_client = std::make_unique<RewriteClient>(m_fixture->state());
    m_workspace = FakeWorkspace();
    m_workspace.displays = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)}};
    m_controller = std::make_unique<PopupController>(*m_client, m_injector, m_pasteboard, m_workspace, m_monitors);
}

void TestPopupController::cleanup()
{
    m_controller.reset();
    m_client.reset();
    m_fixture.reset();
}

void TestPopupController::placesBesideTheSelectionOrThePointer()
{
    // Selection in the middle: 20 left of it, lower edge 14 above its top (y=400 from the top).
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::accessibility, QRectF(600, 400, 80, 16), {}, {}});
    QCOMPARE(m_controller->card().pos(), QPoint(580, 900 - 514 - 300));

    // No bounds: at the pointer (window-system coordinates, y up).
    m_workspace.mouse = QPointF(700, 450);
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::clipboard, std::nullopt, {}, {}});
    QCOMPARE(m_controller->card().pos(), QPoint(680, 900 - 464 - 300));

    // No screen at all: the card stays where it was.
    m_workspace.displays.clear();
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::accessibility, QRectF(10, 10, 5, 5), {}, {}});
    QCOMPARE(m_controller->card().pos(), QPoint(680, 900 - 464 - 300));
}

void TestPopupController::monitorsComeAndGoWithTheCard()
{
    const CapturedText capture{u"some text"_qs, CaptureMethod::accessibility, QRectF(600, 400, 80, 16), {}, {}};
    m_controller->show(capture);
    QVERIFY(m_controller->card().isVisible());
    QCOMPARE(m_monitors.installed(), 2);
    m_controller->show(capture);  // shown again: the pair is replaced, not doubled
    QCOMPARE(m_monitors.installed(), 2);

    m_monitors.pressKey(1000 + 38);  // another key: nothing
    QVERIFY(m_controller->card().isVisible());
    const qint64 generation = m_controller->viewModel().generation();
    m_monitors.pressKey(53);  // Escape in another application
    QVERIFY(!m_controller->card().isVisible());
    QCOMPARE(m_monitors.installed(), 0);
    QCOMPARE(m_controller->viewModel().generation(), generation);  // the session was not closed

    m_controller->show(capture);
    m_controller->viewModel().close();  // the session's close hides the card and its monitors
    QVERIFY(!m_controller->card().isVisible());
    QCOMPARE(m_monitors.installed(), 0);
}

void TestPopupController::pointerPlacementWithAMonitorAboveTheMain()
{
    // X11 root: a second monitor at (0, 0), the main one below it at (0, 1080), both 1920 x 1080.
    // Window-system coordinates flip about the main display's height: y' = 1080 - y.
    m_workspace.displays = {{QRectF(0, -1080, 1920, 1080), QRectF(0, -1080, 1920, 1056)},
                            {QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}};
    m_workspace.mouse = QPointF(500, 1080 - 1500);  // the pointer at root (500, 1500), on the main display
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::clipboard, std::nullopt, {}, {}});
    // 20 left of the pointer, the card's lower edge 14 above it, on the main display.
    QCOMPARE(m_controller->card().pos(), QPoint(480, 1500 - 14 - 300));

    // A selection's bounds on the main display land there too.
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::accessibility, QRectF(600, 1700, 80, 16), {}, {}});
    QCOMPARE(m_controller->card().pos(), QPoint(580, 1700 - 14 - 300));
}

void TestPopupController::cardIsOnEveryDesktop()
{
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::clipboard, std::nullopt, {}, {}});
    const auto card = quintptr(m_controller->card().winId());
    QCOMPARE(m_workspace.everyDesktopWindows, QList<quintptr>{card});
    m_controller->viewModel().close();
    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::clipboard, std::nullopt, {}, {}});
    QCOMPARE(m_workspace.everyDesktopWindows, (QList<quintptr>{card, card}));  // again: hiding drops the state
}

void TestPopupController::preparingAheadShowsNothing()
{
    // Done after start-up so the first press is as fast as the rest: no window, no session, no
    // monitors, and the first show afterwards is an ordinary one.
    const qint64 generation = m_controller->viewModel().generation();
    m_controller->prepare();
    QVERIFY(!m_controller->card().isVisible());
    QCOMPARE(m_monitors.installed(), 0);
    QCOMPARE(m_controller->viewModel().generation(), generation);

    m_controller->show(CapturedText{u"text"_qs, CaptureMethod::accessibility, QRectF(600, 400, 80, 16), {}, {}});
    QVERIFY(m_controller->card().isVisible());
    QCOMPARE(m_controller->card().pos(), QPoint(580, 900 - 514 - 300));
    QCOMPARE(m_monitors.installed(), 2);
}

QTEST_MAIN(TestPopupController)
#include "tst_popupcontroller.moc"
