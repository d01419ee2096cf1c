// The card window on a real desktop: the window manager shows it (mapped, not iconic or hidden,
// its pixels on the screen), it never takes the source's focus, Escape and outside clicks hide
// it, and the revise field takes typing. Run under openbox and under KWin on X11.
#include "platform/fake/FakePasteboard.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Workspace.h"
#include "popup/CardButtons.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "popup/PopupViewModel.h"
#include "popup/ScreenCoordinates.h"
#include "rewrite/RewriteClient.h"
#include "selection/KnownApplications.h"
#include "support/AppStateFixture.h"
#include "support/FakeTextInjector.h"
#include "support/TargetEditor.h"
#include "support/WindowOnScreen.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <xcb/xtest.h>

using namespace lexiward;

class TestPopup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cardNeverTakesTheSourceFocus();
    void escapeInTheSourceHidesButKeepsTheSession();
    void clickOutsideHides();
    void reviseFieldTakesTyping();
    void reviseFieldTakesTheFirstKeyAfterTheClick();
    void shadowWhereACompositorRuns();
    void cleanupTestCase();

private:
    void showFor(const QString& text);
    /** The window manager shows the card and the screen holds its pixels (its Accept button). */
    void verifyCardSeen();
    static void xdotool(const QStringList& arguments) { QProcess::execute(u"xdotool"_qs, arguments); }
    static WId inputFocus()
    {
        QProcess process;
        process.start(u"xdotool"_qs, {u"getwindowfocus"_qs});
        process.waitForFinished(5000);
        return process.readAllStandardOutput().trimmed().toULongLong();
    }
    /** The process owning the window with the X input focus. */
    static qint64 inputFocusPid()
    {
        QProcess query;
        query.start(u"xdotool"_qs, {u"getwindowfocus"_qs, u"getwindowpid"_qs});
        query.waitForFinished();
        return query.readAllStandardOutput().trimmed().toLongLong();
    }

    std::unique_ptr<X11Workspace> m_workspace;

    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<X11EventMonitors> m_monitors;
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    FakePasteboard m_pasteboard;
    std::unique_ptr<PopupController> m_controller;
    std::unique_ptr<Editor> m_editor;
    int m_closes = 0;
};

void TestPopup::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
    }
    m_workspace = std::make_unique<X11Workspace>();
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_monitors = std::make_unique<X11EventMonitors>();
    QVERIFY(m_workspace->isValid() && m_monitors->isValid());
    m_fixture = std::make_unique<AppStateFixture>();  // the on-device demo: no network
    m_client = std::make_unique<RewriteClient>(m_fixture->state());
    m_controller = std::make_unique<PopupController>(*m_client, m_injector, m_pasteboard, *m_applications, *m_monitors);
    m_editor = std::make_unique<Editor>(Toolkit::qt);
    QVERIFY(m_editor->ready());
    m_editor->set(u"plain"_qs, u"select some words here"_qs);
    m_editor->command(u"focus plain"_qs);
    QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == m_editor->pid(); }, 5000));
}

void TestPopup::cleanupTestCase()
{
    m_editor.reset();
    m_controller.reset();
}

void TestPopup::showFor(const QString& text)
{
    const QRect field = m_editor->geometry(u"plain"_qs);
    const CapturedText capture{text, CaptureMethod::accessibility, QRectF(field.x() + 40, field.y() + 4, 60, 16),
                               nullptr, m_applications->frontmostApplication()->bundleIdentifier};
    QElapsedTimer clock;
    clock.start();
    m_controller->show(capture);
    QVERIFY(QTest::qWaitForWindowExposed(&m_controller->card()));
    qInfo("show(for:) to the card on screen: %lld ms", static_cast<long long>(clock.elapsed()));
    QTRY_VERIFY2(test::windowState(m_controller->card()).shown(),
                 qPrintable(test::windowState(m_controller->card()).describe()));
}

void TestPopup::verifyCardSeen()
{
    auto& card = static_cast<PopupCardView&>(m_controller->card());
    const test::WindowState state = test::windowState(card);
    QVERIFY2(state.shown(), qPrintable(state.describe()));
    QTRY_VERIFY(!m_controller->viewModel().isStreaming());
    const QWidget* accept = card.primaryButton();
    const QRect area(accept->mapTo(&card, QPoint(0, 0)), accept->size());
    double difference = -1;
    // The window manager and the server paint on their own schedule.
    QTRY_VERIFY2((difference = test::screenDifference(card, area)) >= 0 && difference < 12,
                 qPrintable(u"screen vs. the card's Accept button: mean difference %1"_qs.arg(difference)));
}

void TestPopup::cardNeverTakesTheSourceFocus()
{
    showFor(u"some words"_qs);
    QWidget& card = m_controller->card();
    // Placed beside the selection as the placement rule says, in Qt's top-left coordinates.
    const QList<ScreenInfo> screens = m_workspace->screens();
    const qreal height = screens.first().frame.height();
    const QRectF expected =
        ScreenCoordinates::toTopLeft(*PopupPlacement::frame(*m_controller->capturedText()->bounds, screens, height), height);
    // (The card itself: where a compositing manager runs, the window has room for its shadow.)
    QTRY_COMPARE(m_controller->cardOnScreen().topLeft(), expected.topLeft().toPoint());

    QTest::qWait(300);
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));
    QCOMPARE(inputFocusPid(), m_editor->pid());
    QVERIFY(!card.isActiveWindow());
    verifyCardSeen();
    // A click on the card does not take the focus either.
    const QPoint inside = card.frameGeometry().topLeft() + QPoint(200, 20);
    xdotool({u"mousemove"_qs, QString::number(inside.x()), QString::number(inside.y()), u"click"_qs, u"1"_qs});
    QTest::qWait(300);
    QVERIFY(card.isVisible());
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));
    QCOMPARE(inputFocusPid(), m_editor->pid());
}

void TestPopup::escapeInTheSourceHidesButKeepsTheSession()
{
    m_fixture->state().setSelectedProvider(LLMProvider::demo);
    m_controller->viewModel().setCloseAction([this] { ++m_closes; });  // observe that close() is not called
    showFor(u"one two three four five six seven eight"_qs);
    const qint64 generation = m_controller->viewModel().generation();
    xdotool({u"key"_qs, u"Escape"_qs});
    QTRY_VERIFY(!m_controller->card().isVisible());
    QCOMPARE(m_closes, 0);
    QCOMPARE(m_controller->viewModel().generation(), generation);
    // The rewrite keeps streaming into the hidden card until the next capture.
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->viewModel().currentTargetText(),
                              u"One two three four five six seven eight."_qs, 5000);
}

void TestPopup::clickOutsideHides()
{
    showFor(u"words"_qs);
    const QRect field = m_editor->geometry(u"plain"_qs);
    xdotool({u"mousemove"_qs, QString::number(field.x() + 5), QString::number(field.y() + 5), u"click"_qs, u"1"_qs});
    QTRY_VERIFY(!m_controller->card().isVisible());
}

void TestPopup::reviseFieldTakesTyping()
{
    showFor(u"words"_qs);
    QTRY_VERIFY(!m_controller->viewModel().isStreaming());
    m_controller->viewModel().setShowReviseInput(true);
    QTRY_VERIFY(m_controller->card().isActiveWindow());
    // Qt calls the card active when it asks for the focus; the keys go where the X server has put it.
    QTRY_COMPARE(inputFocus(), m_controller->card().winId());
    xdotool({u"type"_qs, u"--delay"_qs, u"20"_qs, u"shorter please"_qs});
    QTRY_COMPARE(m_controller->viewModel().reviseText(), u"shorter please"_qs);
    m_controller->viewModel().setShowReviseInput(false);
    QTRY_COMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));  // focus given back
    QVERIFY(m_controller->card().isVisible());
    // Still shown with the editor active again (KWin hides utility windows of inactive
    // applications once activation settles).
    QTest::qWait(500);
    verifyCardSeen();
}

void TestPopup::reviseFieldTakesTheFirstKeyAfterTheClick()
{
    // A user clicks "Revise with AI" and types at once: the keys are the field's, none reaches the
    // editor, however late the window manager gets to activating the card.
    const QString editorText = m_editor->text(u"plain"_qs);
    showFor(u"words"_qs);
    QTRY_VERIFY(!m_controller->viewModel().isStreaming());
    m_controller->viewModel().setReviseText(QString());
    auto& card = static_cast<PopupCardView&>(m_controller->card());
    x11::Connection keyboard;
    QVERIFY(keyboard.isValid());
    // The keys go out the moment the field opens: faster than any user types after a click.
    const QMetaObject::Connection typing =
        connect(&m_controller->viewModel(), &PopupViewModel::showReviseInputChanged, this, [&] {
            if (!m_controller->viewModel().showReviseInput()) {
                return;
            }
            for (const uint8_t key : {uint8_t(32), uint8_t(45)}) {  // o, k
                xcb_test_fake_input(keyboard.get(), XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(keyboard.get(), XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            }
            xcb_flush(keyboard.get());
        });
    const auto stopTyping = qScopeGuard([&] { disconnect(typing); });
    // Clicked where the X server has the button.
    const QWidget* revise = card.reviseButton();
    const QPoint at = test::screenGeometry(card).topLeft() + revise->mapTo(&card, revise->rect().center());
    xdotool({u"mousemove"_qs, QString::number(at.x()), QString::number(at.y()), u"click"_qs, u"1"_qs});
    QTRY_VERIFY(m_controller->viewModel().showReviseInput());
    QTRY_COMPARE(m_controller->viewModel().reviseText(), u"ok"_qs);
    QCOMPARE(m_editor->text(u"plain"_qs), editorText);
    m_controller->viewModel().setShowReviseInput(false);
    QTRY_COMPARE(m_workspace->activeProcessId(), std::optional<qint64>(m_editor->pid()));  // focus given back
}

void TestPopup::shadowWhereACompositorRuns()
{
    if (qEnvironmentVariable("LEXIWARD_X11_WM") == u"kwin") {
        QSKIP("KWin composites by itself; this test starts and stops a compositing manager of its own");
    }
    m_controller->card().hide();
    QProcess compositor;
    compositor.start(u"xcompmgr"_qs, {});
    QVERIFY(compositor.waitForStarted());
    const auto stopCompositor = [&compositor] {
        compositor.terminate();
        compositor.waitForFinished(3000);
    };
    auto stop = qScopeGuard(stopCompositor);
    QVERIFY(QTest::qWaitFor([&] { return m_workspace->hasCompositor(); }, 5000));

    showFor(u"words"_qs);
    auto& card = static_cast<PopupCardView&>(m_controller->card());
    QVERIFY(card.isShadowed());
    // The card itself, not its shadow's room, sits where the placement rule puts it.
    const QList<ScreenInfo> screens = m_workspace->screens();
    const qreal height = screens.first().frame.height();
    const QRectF expected =
        ScreenCoordinates::toTopLeft(*PopupPlacement::frame(*m_controller->capturedText()->bounds, screens, height), height);
    // (Qt learns the place of a window mapped again from the server a moment after showing it.)
    QTRY_COMPARE(card.mapToGlobal(card.cardRect().topLeft()), expected.topLeft().toPoint());
    const QRect onScreen(card.mapToGlobal(card.cardRect().topLeft()), card.cardRect().size());

    // Drawn: below the card the screen is darker than further away. Read back from the screen.
    QTest::qWait(300);  // the compositor paints on its own schedule
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QDir().mkpath(QStringLiteral(LEXIWARD_ARTIFACT_DIR));
    screen.copy(card.frameGeometry().adjusted(-40, -40, 40, 40))
        .save(QStringLiteral(LEXIWARD_ARTIFACT_DIR "/card-shadow-composited.png"));
    const QPoint belowCard(onScreen.center().x(), onScreen.bottom() + 10);
    const QPoint farAway(onScreen.center().x(), card.frameGeometry().bottom() + 30);
    QVERIFY2(qGray(screen.pixel(belowCard)) + 8 < qGray(screen.pixel(farAway)),
             qPrintable(u"under the card %1, further down %2"_qs.arg(qGray(screen.pixel(belowCard))).arg(qGray(screen.pixel(farAway)))));

    // The shadow takes no clicks: the pointer there is over another window, and a click there
    // counts as outside the card.
    xdotool({u"mousemove"_qs, QString::number(belowCard.x()), QString::number(belowCard.y())});
    QTest::qWait(100);
    QVERIFY(QGuiApplication::topLevelAt(belowCard) != card.windowHandle());
    xdotool({u"click"_qs, u"1"_qs});
    QTRY_VERIFY(!card.isVisible());

    // Without the compositor the card is edged again, in a window of its own size.
    stop.dismiss();
    stopCompositor();
    QVERIFY(QTest::qWaitFor([&] { return !m_workspace->hasCompositor(); }, 5000));
    showFor(u"words"_qs);
    QVERIFY(!card.isShadowed());
    QCOMPARE(card.size(), QSize(PopupCardView::kWidth, PopupCardView::kHeight));
}

QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
