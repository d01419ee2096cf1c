// The "Rewrite" button over a fake workspace and fake monitors (offscreen): its window, where it
// goes, what dismisses it, what a click opens, and how it looks (pictures saved for review).
#include "platform/fake/FakeEventMonitors.h"
#include "platform/fake/FakeWorkspace.h"
#include "triggers/DiscoveryTriggerController.h"
#include "triggers/DiscoveryTriggerView.h"

#include <QAccessible>
#include <QDir>
#include <QEnterEvent>
#include <QPainter>
#include <QTest>
#include <QWindow>

using namespace lexiward;

class TestDiscoveryTrigger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void windowNeverTakesFocus();
    void screenReadersHearTheShortcutAndCanPress();
    void placedAtTheAnchorInsideTheVisibleFrame();
    void dismissedByOutsideClickAndEscape();
    void clickOpensTheCard_data();
    void clickOpensTheCard();
    void pictures();

private:
    CapturedText axCapture(const QString& source = u"org.gnome.gedit"_qs)
    {
        return CapturedText{u"selected words"_qs, CaptureMethod::accessibility, QRectF(200, 300, 80, 16), nullptr,
                            source};
    }

    FakeWorkspace m_workspace;
    FakeEventMonitors m_monitors;
    std::unique_ptr<DiscoveryTriggerController> m_controller;
    QList<bool> m_captures;            // forceClipboard of each capture asked for
    std::optional<CapturedText> m_copied;  // what a copy yields
    QList<CapturedText> m_opened;
};

void TestDiscoveryTrigger::init()
{
    m_workspace = FakeWorkspace();
    m_workspace.displays = {{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)}};
    m_workspace.frontmost = RunningApplication{u"org.gnome.gedit"_qs, 4100, false};
    m_captures.clear();
    m_opened.clear();
    m_copied.reset();
    m_controller = std::make_unique<DiscoveryTriggerController>(
        m_workspace, m_monitors,
        [this](bool force) {
            m_captures.append(force);
            return m_copied;
        },
        [this](const CapturedText& capture) { m_opened.append(capture); });
}

void TestDiscoveryTrigger::cleanup()
{
    m_controller.reset();
    QCOMPARE(m_monitors.installed(), 0);
}

void TestDiscoveryTrigger::windowNeverTakesFocus()
{
    QVERIFY(!m_controller->window());  // created on the first show
    m_controller->show(QPointF(600, 500), axCapture(), true);
    DiscoveryTriggerView* view = m_controller->window();
    QVERIFY(view);
    QVERIFY(view->isVisible());
    QCOMPARE(view->size(), QSize(90, 30));
    const Qt::WindowFlags flags = view->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    // A utility window of its own, not a tool window transient for Qt's hidden leader (which
    // KWin hides while another application is active).
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
    QVERIFY(view->windowHandle());
    QCOMPARE(view->windowHandle()->property("_q_xcb_wm_window_type").toInt(), 0x20);
    QVERIFY(view->testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(view->focusPolicy(), Qt::NoFocus);

    // Screen readers announce a notification named "Rewrite" that names the shortcut.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), u"Rewrite"_qs);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    QCOMPARE(accessible->text(QAccessible::Description),
             u"Press Control\u2013Alt\u2013Space to rewrite the selection."_qs);

    // On every desktop, asked before it is mapped; once per showing (hiding drops the state).
    const QList<quintptr> once{quintptr(view->winId())};
    QCOMPARE(m_workspace.everyDesktopWindows, once);
    m_controller->show(QPointF(640, 520), axCapture(), true);  // moved while shown
    QCOMPARE(m_workspace.everyDesktopWindows, once);

    m_controller->hide();
    QVERIFY(!m_controller->isVisible());
    QCOMPARE(m_controller->window(), view);  // kept for the next showing
    m_controller->show(QPointF(600, 500), axCapture(), true);
    QCOMPARE(m_workspace.everyDesktopWindows, (QList<quintptr>{once.first(), once.first()}));
    m_controller->hide();
}

void TestDiscoveryTrigger::screenReadersHearTheShortcutAndCanPress()
{
    m_controller->setShortcutText([] { return u"Super+R"_qs; });
    m_controller->show(QPointF(600, 500), axCapture(), true);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_controller->window());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description), u"Press Super+R to rewrite the selection."_qs);
    // Pressed as a button: the card opens with the kept capture.
    QAccessibleActionInterface* actions = accessible->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{u"Super+R"_qs});
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().text, u"selected words"_qs);
}

void TestDiscoveryTrigger::placedAtTheAnchorInsideTheVisibleFrame()
{
    // Top-left corner at the anchor: window-system (600, 500) is Qt's y = 900 - 500.
    m_controller->show(QPointF(600, 500), axCapture(), true);
    QCOMPARE(m_controller->window()->pos(), QPoint(600, 400));
    QVERIFY(m_controller->contains(QPointF(640, 480)));
    QVERIFY(!m_controller->contains(QPointF(640, 520)));

    // Shown again while visible: moved, capture replaced, monitors not doubled.
    m_controller->show(QPointF(1430, 890), std::nullopt, false);
    QCOMPARE(m_controller->window()->pos(), QPoint(1440 - 90 - 12, 900 - (876 - 12)));
    QVERIFY(!m_controller->currentCapture());
    QVERIFY(!m_controller->isAXCapture());
    QCOMPARE(m_monitors.installed(), 2);

    // No screen: the button stays where it was.
    m_workspace.displays.clear();
    m_controller->show(QPointF(10, 10), std::nullopt, false);
    QCOMPARE(m_controller->window()->pos(), QPoint(1338, 36));
}

void TestDiscoveryTrigger::dismissedByOutsideClickAndEscape()
{
    m_controller->show(QPointF(600, 500), axCapture(), true);
    m_workspace.mouse = QPointF(620, 485);  // on the button
    m_monitors.clickOutside();
    QVERIFY(m_controller->isVisible());
    m_monitors.pressKey(1000 + 38);  // another key
    QVERIFY(m_controller->isVisible());

    m_workspace.mouse = QPointF(100, 100);
    m_monitors.clickOutside();
    QVERIFY(!m_controller->isVisible());
    QVERIFY(!m_controller->currentCapture());
    QCOMPARE(m_monitors.installed(), 0);

    m_controller->show(QPointF(600, 500), axCapture(), true);
    m_monitors.pressKey(DiscoveryTriggerController::kEscapeKeyCode);
    QVERIFY(!m_controller->isVisible());
    QCOMPARE(m_monitors.installed(), 0);
    QVERIFY(m_opened.isEmpty());
}

void TestDiscoveryTrigger::clickOpensTheCard_data()
{
    QTest::addColumn<bool>("withCapture");
    QTest::addColumn<bool>("isAX");
    QTest::addColumn<QString>("source");    // the capture's application, or the frontmost one
    QTest::addColumn<bool>("copyWorks");
    QTest::addColumn<bool>("copies");       // capture(forceClipboard: true) asked for
    QTest::addColumn<bool>("opens");
    QTest::newRow("accessibility capture: used as it is") << true << true << u"org.gnome.gedit"_qs << true << false
                                                          << true;
    QTest::newRow("clipboard-first source: copied") << true << true << u"com.tinyspeck.slackmacgap"_qs << true << true
                                                    << true;
    QTest::newRow("no capture (drag): copied") << false << false << u"org.gnome.gedit"_qs << true << true << true;
    QTest::newRow("no capture, Teams frontmost: copied") << false << false << u"com.microsoft.teams2"_qs << true
                                                         << true << true;
    QTest::newRow("nothing copied: nothing opens") << false << false << u"org.gnome.gedit"_qs << false << true
                                                   << false;
}

void TestDiscoveryTrigger::clickOpensTheCard()
{
    QFETCH(bool, withCapture);
    QFETCH(bool, isAX);
    QFETCH(QString, source);
    QFETCH(bool, copyWorks);
    QFETCH(bool, copies);
    QFETCH(bool, opens);
    m_workspace.frontmost = RunningApplication{source, 4300, false};
    const CapturedText copied{u"copied words"_qs, CaptureMethod::clipboard, std::nullopt, nullptr, source};
    if (copyWorks) {
        m_copied = copied;
    }
    m_controller->show(QPointF(600, 500), withCapture ? std::optional(axCapture(source)) : std::nullopt, isAX);
    QTest::mouseClick(m_controller->window(), Qt::LeftButton, {}, QPoint(45, 15));

    QVERIFY(!m_controller->isVisible());  // hidden before the card opens
    QCOMPARE(m_monitors.installed(), 0);
    QCOMPARE(m_captures, copies ? QList<bool>{true} : QList<bool>{});
    QCOMPARE(m_opened.size(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(m_opened.constFirst().text, copies ? u"copied words"_qs : u"selected words"_qs);
        QCOMPARE(m_opened.constFirst().method, copies ? CaptureMethod::clipboard : CaptureMethod::accessibility);
    }
}

void TestDiscoveryTrigger::pictures()
{
    m_controller->show(QPointF(600, 500), axCapture(), true);
    DiscoveryTriggerView* view = m_controller->window();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    const QDir artifacts(QStringLiteral(LEXIWARD_ARTIFACT_DIR));
    QVERIFY(artifacts.mkpath(u"."_qs));

    // Each picture on a light backdrop, enlarged 4× for review.
    const auto render = [&](const QString& name) -> QImage {
        const QImage button = view->grab().toImage();
        QImage sheet(button.size() + QSize(20, 20), QImage::Format_ARGB32);
        sheet.fill(QColor(0xee, 0xee, 0xee));
        QPainter(&sheet).drawImage(10, 10, button);
        const QImage large = sheet.scaled(sheet.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation);
        if (!large.save(artifacts.filePath(u"discovery-trigger-%1.png"_qs.arg(name)))) {
            return {};
        }
        return button;
    };
    const QPoint background = view->pillRect().topLeft().toPoint() + QPoint(4, view->pillRect().height() / 2 + 4);

    QVERIFY(!view->isHovered());
    const QImage normal = render(u"normal"_qs);
    QVERIFY(!normal.isNull());
    QCOMPARE(normal.pixelColor(background).rgb(), QColor(Qt::white).rgb());

    QEnterEvent enter(QPointF(45, 15), QPointF(45, 15), QPointF(645, 415));
    QCoreApplication::sendEvent(view, &enter);
    QVERIFY(view->isHovered());
    const QImage hovered = render(u"hovered"_qs);
    QVERIFY(!hovered.isNull());
    QCOMPARE(hovered.pixelColor(background).rgb(), QColor(0x00, 0x8c, 0x80).rgb());

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    QVERIFY(!view->isHovered());
}

QTEST_MAIN(TestDiscoveryTrigger)
#include "tst_discoverytrigger.moc"
