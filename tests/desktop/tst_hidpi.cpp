// The card beside a selection at other screen scales: Lexiward scaled by QT_SCALE_FACTOR or
// Xft.dpi, a GTK editor scaled by GDK_SCALE, two monitors at different scales. hidpi.sh sets each
// scale up before this process starts, as a desktop would, and names it in LEXIWARD_TEST_HIDPI.
// What is compared is what a user sees: the card's window as the X server has it (device pixels)
// against the selection's rectangle in device pixels.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "popup/PopupCardView.h"
#include "popup/PopupController.h"
#include "rewrite/RewriteClient.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "support/AppStateFixture.h"
#include "support/FakeTextInjector.h"
#include "support/TargetEditor.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)

namespace {

constexpr qreal kGap = 14, kLeftOffset = 20;

QString xrandrMonitors()
{
    QProcess xrandr;
    xrandr.start(u"xrandr"_qs, {u"--listmonitors"_qs});
    xrandr.waitForFinished();
    return QString::fromUtf8(xrandr.readAllStandardOutput());
}

// The RandR monitor holding a device point, as the X server has it.
QRect monitorAt(const QPoint& point)
{
    static const QRegularExpression line(uR"((\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+))"_qs);
    auto it = line.globalMatch(xrandrMonitors());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QRect monitor(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
        if (monitor.contains(point)) {
            return monitor;
        }
    }
    return {};
}

// A window's frame on the root window, in device pixels, read from the X server.
QRect deviceGeometry(quintptr windowId)
{
    x11::Connection x;
    const auto window = xcb_window_t(windowId);
    const x11::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), nullptr));
    const x11::Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), window, x.root(), 0, 0), nullptr));
    if (!geometry || !origin) {
        return {};
    }
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// The whole root window in device pixels, as the X server has it on screen.
QImage rootImage()
{
    x11::Connection x;
    const x11::Reply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), x.root()), nullptr));
    if (!root) {
        return {};
    }
    const x11::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        x.get(), xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 0, root->width, root->height, ~0u),
        nullptr));
    if (!image || image->depth != 24) {
        return {};
    }
    return QImage(xcb_get_image_data(image.get()), root->width, root->height, QImage::Format_RGB32).copy();
}

}  // namespace

class TestHiDpi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
            QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
        }
        m_mode = qEnvironmentVariable("LEXIWARD_TEST_HIDPI");
        if (m_mode.isEmpty()) {
            QSKIP("runs through tests/desktop/hidpi.sh, which sets the screen scale up");
        }
        m_workspace = std::make_unique<X11Workspace>();
        m_applications = std::make_unique<KnownApplications>(*m_workspace);
        m_monitors = std::make_unique<X11EventMonitors>();
        m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
        m_api->setWindowGeometry([this](qint64 processId) { return m_workspace->activeWindowGeometry(processId); });
        m_x11Pasteboard = std::make_unique<X11Pasteboard>();
        m_keys = std::make_unique<XTestKeySynthesizer>();
        m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
        m_clipboard = std::make_unique<ClipboardManager>(*m_x11Pasteboard, *m_keys);
        m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_applications);
        m_fixture = std::make_unique<AppStateFixture>();
        m_client = std::make_unique<RewriteClient>(m_fixture->state());
        m_controller = std::make_unique<PopupController>(*m_client, m_injector, m_pasteboard, *m_applications, *m_monitors);
    }
    void cleanupTestCase() { m_controller.reset(); }

    void cardBesideTheSelection_data()
    {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QPoint>("windowAt");   // where the editor's window goes, device pixels
        // How the editor counts on the bus: its device pixels per reported pixel, measured from the
        // corner of its screen (Qt keeps a screen's corner in place; GTK scales everything).
        QTest::addColumn<qreal>("reported");
        QTest::addColumn<QPointF>("screenCorner");
        QTest::addColumn<qreal>("scale");       // Lexiward's device pixels per logical pixel there
        QTest::addColumn<QString>("picture");   // a file name under the artifacts, or none
        // Windows at the top of the screen: at 2× a 1280 × 800 screen is 640 × 400 logical, and the
        // card (300 high, 14 away, 12 from the edge) fits below a selection up there.
        if (m_mode == u"qt2") {  // QT_SCALE_FACTOR=2, as Plasma's QT_SCREEN_SCALE_FACTORS=2
            QTest::newRow("Lexiward at 2×, a Qt editor at 2×")
                << Toolkit::qt << QPoint(100, 0) << 2.0 << QPointF() << 2.0 << u"hidpi-2x-qt.png"_qs;
            QTest::newRow("Lexiward at 2×, a GTK editor at 1×")
                << Toolkit::gtk << QPoint(100, 0) << 1.0 << QPointF() << 2.0 << u"hidpi-2x-gtk.png"_qs;
        } else if (m_mode == u"xft15") {  // Xft.dpi: 144, as GNOME's scaling sets it
            QTest::newRow("Xft.dpi 144, a Qt editor at 1.5×")
                << Toolkit::qt << QPoint(100, 0) << 1.5 << QPointF() << 1.5 << QString();
            QTest::newRow("Xft.dpi 144, a GTK editor") << Toolkit::gtk << QPoint(100, 0) << 1.0 << QPointF() << 1.5
                                                      << QString();
        } else if (m_mode == u"gdk2") {  // GDK_SCALE=2: GTK reports halved extents
            QTest::newRow("Lexiward at 1×, a GTK editor at 2×")
                << Toolkit::gtk << QPoint(100, 0) << 2.0 << QPointF() << 1.0 << u"hidpi-gtk-scaled.png"_qs;
        } else if (m_mode == u"monitors") {  // 360 device pixels at 1× on the left, 920 at 2× on the right
            QTest::newRow("a Qt editor on the right monitor, at 2×")
                << Toolkit::qt << QPoint(420, 0) << 2.0 << QPointF(360, 0) << 2.0 << u"hidpi-two-monitors.png"_qs;
        }
    }
    void cardBesideTheSelection()
    {
        QFETCH(Toolkit, toolkit);
        QFETCH(QPoint, windowAt);
        QFETCH(qreal, reported);
        QFETCH(QPointF, screenCorner);
        QFETCH(qreal, scale);
        QFETCH(QString, picture);

        Editor editor(toolkit);
        QVERIFY(editor.ready());
        editor.set(u"plain"_qs, u"hello wonderful world"_qs);
        editor.command(u"focus plain"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == editor.pid(); }, 5000));
        const QRect before = editor.geometry(u"plain"_qs);
        QProcess::execute(u"xdotool"_qs, {u"getactivewindow"_qs, u"windowmove"_qs, u"--sync"_qs,
                                          QString::number(windowAt.x()), QString::number(windowAt.y())});
        QTRY_VERIFY(editor.geometry(u"plain"_qs) != before);
        editor.command(u"select plain 6 15"_qs);

        // The selection in device pixels, independently: the bus's own rectangle at the editor's scale.
        const ElementRef focused = m_api->focusedElement();
        QVERIFY(focused);
        m_api->setWindowGeometry({});
        const std::optional<QRectF> onBus = m_api->boundsForRange(focused, TextRange{6, 9});
        m_api->setWindowGeometry([this](qint64 processId) { return m_workspace->activeWindowGeometry(processId); });
        QVERIFY(onBus && onBus->width() > 0);
        const QRect selection =
            QRectF(screenCorner + (onBus->topLeft() - screenCorner) * reported, onBus->size() * reported).toRect();

        const std::optional<CapturedText> capture = m_engine->capture(false);
        QVERIFY(capture && capture->bounds);
        QCOMPARE(capture->method, CaptureMethod::accessibility);
        m_controller->show(*capture);
        QWidget& card = m_controller->card();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QRect window;
        QTRY_VERIFY((window = deviceGeometry(card.winId())).isValid());

        const QRectF& bounds = *capture->bounds;
        const QString report = u"selection %1,%2 %3x%4, captured %9,%10 %11x%12, card %5,%6 %7x%8"_qs.arg(selection.x())
                                   .arg(selection.y()).arg(selection.width()).arg(selection.height()).arg(window.x())
                                   .arg(window.y()).arg(window.width()).arg(window.height()).arg(bounds.x())
                                   .arg(bounds.y()).arg(bounds.width()).arg(bounds.height());
        qInfo("%s", qPrintable(report));
        const auto near = [](qreal a, qreal b) { return std::abs(a - b) <= 2; };
        QVERIFY2(near(window.width(), PopupCardView::kWidth * scale) && near(window.height(), PopupCardView::kHeight * scale),
                 qPrintable(report));
        const bool above = near(window.y() + window.height(), selection.y() - kGap * scale);
        const bool below = near(window.y(), selection.y() + selection.height() + kGap * scale);
        QVERIFY2(above || below, qPrintable(report));
        const QRect monitor = monitorAt(selection.center());
        // 20 to the left of the selection, unless that would cross the monitor's right margin.
        const bool clampedRight = near(window.x() + window.width(), monitor.x() + monitor.width() - 12 * scale);
        QVERIFY2(near(window.x(), selection.x() - kLeftOffset * scale) || clampedRight, qPrintable(report));
        QVERIFY2(monitor.contains(window), qPrintable(report + u", monitor %1,%2 %3x%4"_qs.arg(monitor.x())
                                                          .arg(monitor.y()).arg(monitor.width()).arg(monitor.height())));

        if (!picture.isEmpty()) {
            // The screen as a user sees it, the selection outlined in red.
            QDir().mkpath(QStringLiteral(LEXIWARD_ARTIFACT_DIR));
            const QString path = QStringLiteral(LEXIWARD_ARTIFACT_DIR "/") + picture;
            QTest::qWait(200);
            QImage shot = rootImage();
            QVERIFY(!shot.isNull());
            QPainter painter(&shot);
            painter.setPen(QPen(Qt::red, 2));
            painter.drawRect(selection.adjusted(-2, -2, 2, 2));
            painter.end();
            shot.copy(window.united(selection).adjusted(-40, -40, 40, 40)).save(path);
        }
        m_controller->card().hide();
    }

private:
    QString m_mode;
    std::unique_ptr<X11Workspace> m_workspace;
    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<X11EventMonitors> m_monitors;
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_x11Pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
    std::unique_ptr<AppStateFixture> m_fixture;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    FakePasteboard m_pasteboard;
    std::unique_ptr<PopupController> m_controller;
};

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
