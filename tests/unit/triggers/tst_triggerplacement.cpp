// Where the "Rewrite" button goes for an anchor: at it, pulled inside the visible frame.
#include "triggers/DiscoveryTriggerPlacement.h"

#include <QTest>

using namespace lexiward;

class TestTriggerPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frame_data();
    void frame();
    void noScreenNoFrame();
};

void TestTriggerPlacement::frame_data()
{
    QTest::addColumn<QList<ScreenInfo>>("screens");
    QTest::addColumn<QPointF>("anchor");
    QTest::addColumn<QPointF>("origin");  // bottom-left of the button, window-system coordinates

    // A 1440 × 900 display with a 24-point panel at the top: visible frame y 0..876.
    const QList<ScreenInfo> one{{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)}};
    QTest::newRow("top-left corner at the anchor") << one << QPointF(600, 500) << QPointF(600, 470);
    QTest::newRow("near the right edge: whole button inside, 12 from the edge")
        << one << QPointF(1420, 500) << QPointF(1440 - 90 - 12, 470);
    QTest::newRow("near the top: no higher than 42 below the visible top")
        << one << QPointF(600, 890) << QPointF(600, 876 - 30 - 12);
    QTest::newRow("near the bottom-left: held 12 inside") << one << QPointF(3, 20) << QPointF(12, 12);

    const QList<ScreenInfo> narrow{{QRectF(0, 0, 100, 900), QRectF(0, 0, 100, 876)}};
    QTest::newRow("visible frame narrower than 114: pinned to the left margin")
        << narrow << QPointF(80, 500) << QPointF(12, 470);

    const QList<ScreenInfo> two{{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)},
                                {QRectF(1440, 0, 1280, 800), QRectF(1440, 0, 1280, 800)}};
    QTest::newRow("second screen: its own visible frame")
        << two << QPointF(2700, 300) << QPointF(1440 + 1280 - 90 - 12, 270);
    QTest::newRow("outside every screen: the nearest one") << two << QPointF(3000, 900) << QPointF(2618, 758);
}

void TestTriggerPlacement::frame()
{
    QFETCH(QList<ScreenInfo>, screens);
    QFETCH(QPointF, anchor);
    QFETCH(QPointF, origin);
    const std::optional<QRectF> frame = DiscoveryTriggerPlacement::frame(anchor, screens);
    QVERIFY(frame);
    QCOMPARE(frame->topLeft(), origin);
    QCOMPARE(frame->size(), QSizeF(90, 30));
}

void TestTriggerPlacement::noScreenNoFrame()
{
    QVERIFY(!DiscoveryTriggerPlacement::frame(QPointF(10, 10), {}));
}

QTEST_GUILESS_MAIN(TestTriggerPlacement)
#include "tst_triggerplacement.moc"
