#include "popup/ScreenCoordinates.h"

#include <QTest>

using namespace lexiward;

class TestPlacement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placement_data();
    void placement();
    void screenForAPoint();
};

namespace {

// One 1440 × 900 display with a 24-point panel at the top, in window-system coordinates.
const ScreenInfo kMain{QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 876)};
// A second display to the right, its panel at the bottom.
const ScreenInfo kRight{QRectF(1440, 0, 1920, 1080), QRectF(1440, 40, 1920, 1040)};

}  // namespace

void TestPlacement::placement_data()
{
    QTest::addColumn<QList<ScreenInfo>>("screens");
    QTest::addColumn<QRectF>("anchor");  // accessibility coordinates: top-left origin, y down
    QTest::addColumn<QRectF>("expected");  // window-system coordinates
    const QList<ScreenInfo> one{kMain};
    const QList<ScreenInfo> two{kMain, kRight};
    // Anchor top at y=400 (from the top), 16 high: in window-system terms its top edge is 500.
    QTest::newRow("middle: above, 20 left") << one << QRectF(600, 400, 80, 16) << QRectF(580, 514, 430, 300);
    // Within 326 of the visible top: below the selection.
    QTest::newRow("near the top: below") << one << QRectF(600, 100, 80, 16) << QRectF(580, 470, 430, 300);
    // Near the bottom, fitting neither way: clamped 12 above the bottom.
    QTest::newRow("bottom clamp") << QList<ScreenInfo>{{QRectF(0, 0, 1440, 500), QRectF(0, 0, 1440, 476)}}
                                  << QRectF(600, 300, 80, 16) << QRectF(580, 12, 430, 300);
    QTest::newRow("right edge") << one << QRectF(1400, 400, 30, 16) << QRectF(1440 - 430 - 12, 514, 430, 300);
    QTest::newRow("left edge") << one << QRectF(5, 400, 30, 16) << QRectF(12, 514, 430, 300);
    QTest::newRow("a point (no bounds: the mouse)") << one << QRectF(700, 450, 0, 0) << QRectF(680, 464, 430, 300);
    QTest::newRow("second screen clamps to its frame")
        << two << QRectF(3340, 500, 30, 16) << QRectF(1440 + 1920 - 430 - 12, 414, 430, 300);
    // Straddling both screens, its centre on the second: the second screen decides.
    QTest::newRow("straddling: the centre's screen")
        << two << QRectF(1400, 850, 100, 20) << QRectF(1440 + 12, 64, 430, 300);
    QTest::newRow("screen too small: left and bottom margins")
        << QList<ScreenInfo>{{QRectF(0, 0, 300, 200), QRectF(0, 0, 300, 200)}} << QRectF(100, 100, 10, 10)
        << QRectF(12, 12, 430, 300);
}

void TestPlacement::placement()
{
    QFETCH(QList<ScreenInfo>, screens);
    QFETCH(QRectF, anchor);
    QFETCH(QRectF, expected);
    const std::optional<QRectF> frame = PopupPlacement::frame(anchor, screens, screens.first().frame.height());
    QVERIFY(frame);
    QCOMPARE(*frame, expected);
}

void TestPlacement::screenForAPoint()
{
    const QList<ScreenInfo> two{kMain, kRight};
    QCOMPARE(ScreenCoordinates::screenContaining(two, {100, 100}, std::nullopt), std::optional(kMain));
    QCOMPARE(ScreenCoordinates::screenContaining(two, {1440.5, 10}, std::nullopt), std::optional(kMain));  // 1 grown
    QCOMPARE(ScreenCoordinates::screenContaining(two, {1441, 10}, std::nullopt), std::optional(kRight));
    // Outside every frame: a fallback that meets a screen, else the nearest.
    QCOMPARE(ScreenCoordinates::screenContaining(two, {2000, 1200}, QRectF(1900, 1000, 200, 300)),
             std::optional(kRight));
    QCOMPARE(ScreenCoordinates::screenContaining(two, {-50, 950}, std::nullopt), std::optional(kMain));
    QCOMPARE(ScreenCoordinates::screenContaining({}, {0, 0}, std::nullopt), std::nullopt);
    QCOMPARE(PopupPlacement::frame(QRectF(0, 0, 1, 1), {}, 900), std::nullopt);
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
