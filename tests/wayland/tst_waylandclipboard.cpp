// The data-control clipboard backend on a real compositor (the private KWin session), against
// wl-clipboard as the native Wayland owner and reader.
#include "platform/wayland/DataControlPasteboard.h"
#include "wayland/WaylandPeers.h"

#include <QElapsedTimer>
#include <QTest>


using namespace lexiward;
using namespace std::chrono_literals;

namespace {

/** A PNG-like blob: binary with NULs, larger than a pipe's buffer, so the transfer takes several writes. */
QByteArray imageBytes()
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int k = 0; bytes.size() < 300 * 1024; ++k) {
        bytes.append(char(k * 7 % 256));
        bytes.append('\0');
    }
    return bytes;
}

std::optional<QByteArray> bytesOf(const std::optional<QList<PasteboardItem>>& items, const QString& type)
{
    for (const PasteboardItem& item : items.value_or(QList<PasteboardItem>{})) {
        for (const auto& [name, bytes] : item) {
            if (name == type) {
                return bytes;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

class TestWaylandClipboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QFAIL("needs a Wayland compositor with data control: the private KWin session of the wayland tests");
        }
        DataControlPasteboard probe;
        QVERIFY2(probe.isValid(), "the compositor offers no zwlr_data_control_manager_v1");
    }

    void snapshotAndRestoreByteForByte_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("utf-8 text") << u"text/plain;charset=utf-8"_qs << u"Grüße — ☕ 😀\nzweite Zeile"_qs.toUtf8();
        QTest::newRow("html") << u"text/html"_qs << QByteArray("<meta charset=\"utf-8\"><b>fett</b> &amp; <i>é</i>");
        QTest::newRow("image") << u"image/png"_qs << imageBytes();
    }

    void snapshotAndRestoreByteForByte()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        DataControlPasteboard pasteboard;
        const qint64 before = pasteboard.changeCount();
        WlCopy owner(type, bytes);
        QVERIFY(QTest::qWaitFor([&] { return pasteboard.changeCount() != before; }, 5000));

        QElapsedTimer clock;
        clock.start();
        const std::optional<QList<PasteboardItem>> snapshot = pasteboard.items();
        const qint64 snapshotMs = clock.elapsed();
        QVERIFY(snapshot);
        QCOMPARE(bytesOf(snapshot, type), std::optional(bytes));

        // Lexiward borrows the clipboard, the owner goes away, the snapshot goes back.
        QVERIFY(pasteboard.writePlainText(u"borrowed"_qs));
        QCOMPARE(pasteboard.readString(), std::optional(u"borrowed"_qs));
        owner.kill();
        clock.restart();
        pasteboard.writeItems(*snapshot);
        QCOMPARE(pasteWhileServing(pasteboard, type), std::optional(bytes));
        qInfo("%s: %lld bytes, snapshot %lld ms, restore and read back by another client %lld ms", qPrintable(type),
              qint64(bytes.size()), snapshotMs, qint64(clock.elapsed()));
    }

    void restoresEveryTypeOfOneItem()
    {
        // Several types on one clipboard, as a browser or office copy offers them.
        DataControlPasteboard pasteboard;
        const PasteboardItem item{{u"text/plain;charset=utf-8"_qs, u"fett & é"_qs.toUtf8()},
                                  {u"text/html"_qs, QByteArray("<b>fett</b> &amp; é")},
                                  {u"image/png"_qs, imageBytes()},
                                  {u"application/x-lexiward-test"_qs, QByteArray("\0\1\2", 3)}};
        pasteboard.writeItems({item});
        QStringList offered;
        auto lister = std::async(std::launch::async, [] { return wlTypes(); });
        while (lister.wait_for(0ms) != std::future_status::ready) {
            pasteboard.serveFor(10ms);
        }
        offered = lister.get();
        for (const auto& [type, bytes] : item) {
            QVERIFY2(offered.contains(type), qPrintable(type));
            QCOMPARE(pasteWhileServing(pasteboard, type), std::optional(bytes));
        }
    }

    void transientWriteIsMarkedForClipboardManagers()
    {
        DataControlPasteboard pasteboard;
        QVERIFY(pasteboard.writePlainText(u"rewrite"_qs));
        QCOMPARE(pasteWhileServing(pasteboard, u"x-kde-passwordManagerHint"_qs), std::optional(QByteArray("secret")));
        QCOMPARE(pasteWhileServing(pasteboard, u"text/plain;charset=utf-8"_qs), std::optional(QByteArray("rewrite")));
        QVERIFY(pasteboard.copyPlainText(u"kept"_qs));
        QVERIFY(!wlTypes().contains(u"x-kde-passwordManagerHint"_qs));
    }

    void countsChangesWhileTheCallerBlocks()
    {
        DataControlPasteboard pasteboard;
        const qint64 before = pasteboard.changeCount();
        {
            WlCopy owner(u"text/plain"_qs, "one");
            DataControlPasteboard observer;
            QVERIFY(QTest::qWaitFor([&] { return observer.readString() == u"one"_qs; }, 5000));
        }
        // No event loop ran for the pasteboard in between: the counter still moved.
        const qint64 afterOne = pasteboard.changeCount();
        QVERIFY(afterOne != before);
        QVERIFY(pasteboard.writePlainText(u"ours"_qs));
        QVERIFY(pasteboard.changeCount() != afterOne);  // our own write counts too
    }

    void frozenOwnerCostsOnlyTheTimeout()
    {
        DataControlPasteboard pasteboard;
        WlCopy owner(u"text/plain;charset=utf-8"_qs, "frozen");
        QVERIFY(QTest::qWaitFor([&] { return pasteboard.readString() == u"frozen"_qs; }, 5000));
        owner.stop();
        QElapsedTimer clock;
        clock.start();
        const std::optional<QList<PasteboardItem>> snapshot = pasteboard.items();
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < DataControlPasteboard::kSnapshotBudget.count() + 500, qPrintable(QString::number(elapsed)));
        QCOMPARE(snapshot, std::nullopt);  // not an empty clipboard: one that could not be read
        // Taking the clipboard over from a frozen owner still works.
        QVERIFY(pasteboard.writePlainText(u"taken over"_qs));
        QCOMPARE(pasteboard.readString(), std::optional(u"taken over"_qs));
        owner.kill();
    }

    void vanishedOwnerGivesAnEmptySnapshot()
    {
        DataControlPasteboard pasteboard;
        {
            WlCopy owner(u"text/plain;charset=utf-8"_qs, "short-lived");
            QVERIFY(QTest::qWaitFor([&] { return pasteboard.readString() == u"short-lived"_qs; }, 5000));
        }
        // The owner is gone with its data: nothing to snapshot, and no empty types pretending to be data.
        QVERIFY(QTest::qWaitFor([&] { return pasteboard.items() == QList<PasteboardItem>{}; }, 2000));
        QCOMPARE(pasteboard.readString(), std::nullopt);
        // Restoring that empty snapshot leaves the clipboard empty, even over our own write.
        QVERIFY(pasteboard.writePlainText(u"borrowed"_qs));
        pasteboard.writeItems({});
        DataControlPasteboard other;
        QCOMPARE(other.readString(), std::nullopt);
        QCOMPARE(other.items(), std::optional(QList<PasteboardItem>{}));
    }

    void writeWithoutACompositorIsReportedAsRefused()
    {
        // No compositor behind the socket: the text cannot be put anywhere, so say so.
        DataControlPasteboard pasteboard(u"lexiward-no-such-wayland-socket"_qs);
        QVERIFY(!pasteboard.isValid());
        QVERIFY(!pasteboard.writePlainText(u"lost"_qs));
        QCOMPARE(pasteboard.readString(), std::nullopt);
        QCOMPARE(pasteboard.items(), std::optional(QList<PasteboardItem>{}));
    }
};

QTEST_GUILESS_MAIN(TestWaylandClipboard)
#include "tst_waylandclipboard.moc"
