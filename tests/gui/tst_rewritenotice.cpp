#include "popup/RewriteNotice.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace lexiward;

// "Rewritten — Undo": where it goes beside the selection, that it never takes the focus, that its
// Undo runs once and that it leaves by itself.
class TestRewriteNotice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void placement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 1280, 800);
        // A 150 × 30 notice, 6 below the selection, at its left edge.
        QTest::newRow("below") << QRectF(200, 300, 400, 16) << QPoint(200, 322);
        QTest::newRow("above at the screen's foot") << QRectF(200, 780, 400, 16) << QPoint(200, 744);
        QTest::newRow("pulled in at the right edge") << QRectF(1250, 300, 20, 16) << QPoint(1130, 322);
        QTest::newRow("pulled in at the left edge") << QRectF(-40, 300, 100, 16) << QPoint(0, 322);
    }

    void placement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(QPoint, expected);
        QCOMPARE(RewriteNotice::placement(anchor, QSize(150, 30), QRect(0, 0, 1280, 800)), expected);
    }

    void undoRunsOnceAndTheNoticeLeaves()
    {
        RewriteNotice notice;
        QVERIFY(notice.windowHandle());
        QVERIFY(notice.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(notice.testAttribute(Qt::WA_ShowWithoutActivating));
        QCOMPARE(notice.undoButton()->focusPolicy(), Qt::NoFocus);

        int undos = 0;
        notice.showBeside(QRectF(100, 100, 200, 16), [&undos] { ++undos; });
        QVERIFY(notice.isVisible());
        QTest::mouseClick(notice.undoButton(), Qt::LeftButton);
        QCOMPARE(undos, 1);
        QVERIFY(!notice.isVisible());
        notice.undoButton()->click();  // hidden: nothing left to undo
        QCOMPARE(undos, 1);

        // Left alone, it goes by itself, and its Undo with it.
        notice.setShownFor(std::chrono::milliseconds(10));
        notice.showBeside(QRectF(100, 100, 200, 16), [&undos] { ++undos; });
        QTRY_VERIFY(!notice.isVisible());
        notice.undoButton()->click();
        QCOMPARE(undos, 1);
    }
};

QTEST_MAIN(TestRewriteNotice)
#include "tst_rewritenotice.moc"
