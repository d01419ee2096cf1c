// Device pixels (what the accessibility bus and the X server count) to Qt's logical pixels, on
// screens of different scales.
#include "platform/DeviceCoordinates.h"

#include <QTest>

using namespace lexiward;

class TestDeviceCoordinates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rectangles_data()
    {
        QTest::addColumn<QList<ScreenInfo>>("screens");  // window-system coordinates, as Workspace gives them
        QTest::addColumn<QRectF>("device");
        QTest::addColumn<QRectF>("logical");
        // 2560 × 1600 device pixels at 2×: 1280 × 800 logical.
        const QList<ScreenInfo> twice{{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800), 2}};
        QTest::newRow("1×: unchanged") << QList<ScreenInfo>{{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800), 1}}
                                      << QRectF(600, 400, 80, 16) << QRectF(600, 400, 80, 16);
        QTest::newRow("2×: halved") << twice << QRectF(2000, 1200, 80, 32) << QRectF(1000, 600, 40, 16);
        QTest::newRow("1.5×") << QList<ScreenInfo>{{QRectF(0, 0, 1280, 800), QRectF(0, 0, 1280, 800), 1.5}}
                              << QRectF(1200, 900, 90, 30) << QRectF(800, 600, 60, 20);
        // Two monitors side by side, 640 device pixels each, the right one at 2×: Qt keeps its
        // corner at 640 and makes it 320 × 400 logical (its frame in window-system terms sits
        // 400 up from the main display's bottom).
        const QList<ScreenInfo> mixed{{QRectF(0, 0, 640, 800), QRectF(0, 0, 640, 800), 1},
                                      {QRectF(640, 400, 320, 400), QRectF(640, 400, 320, 400), 2}};
        QTest::newRow("left monitor at 1×") << mixed << QRectF(100, 500, 50, 20) << QRectF(100, 500, 50, 20);
        QTest::newRow("right monitor at 2×") << mixed << QRectF(840, 300, 60, 20) << QRectF(740, 150, 30, 10);
        // Off every screen: by the nearest one.
        QTest::newRow("beyond the right edge") << mixed << QRectF(1400, 100, 20, 20) << QRectF(1020, 50, 10, 10);
        QTest::newRow("no screens: unchanged") << QList<ScreenInfo>{} << QRectF(5, 6, 7, 8) << QRectF(5, 6, 7, 8);
    }
    void rectangles()
    {
        QFETCH(QList<ScreenInfo>, screens);
        QFETCH(QRectF, device);
        QFETCH(QRectF, logical);
        QCOMPARE(DeviceCoordinates::toLogical(device, screens), logical);
        QCOMPARE(DeviceCoordinates::toLogical(device.topLeft(), screens), logical.topLeft());
    }
};

QTEST_MAIN(TestDeviceCoordinates)
#include "tst_devicecoordinates.moc"
