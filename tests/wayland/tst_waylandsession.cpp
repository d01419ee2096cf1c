// The private Wayland session itself (scripts/wayland-session.sh): native Wayland Qt and GTK
// editors come up as Wayland clients, active, their accessible applications registered on the
// accessibility bus; under KWin, KWin manages their windows.
#include "platform/kwin/KWinScripting.h"
#include "support/TargetEditor.h"

#include <QTest>

#include <atspi/atspi.h>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::Toolkit)

namespace {

/** The names of the frames of the accessible application of `pid` (empty: not registered). */
QStringList accessibleFrames(qint64 pid)
{
    QStringList frames;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) {
            continue;
        }
        if (qint64(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            const int windows = atspi_accessible_get_child_count(app, nullptr);
            for (int w = 0; w < windows; ++w) {
                AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
                if (!window) {
                    continue;
                }
                gchar* name = atspi_accessible_get_name(window, nullptr);
                frames.append(QString::fromUtf8(name ? name : ""));
                g_free(name);
                g_object_unref(window);
            }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return frames;
}

}  // namespace

class TestWaylandSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariable("XDG_SESSION_TYPE") == u"wayland" && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
                 "run inside scripts/wayland-session.sh");
        atspi_init();
        m_underKWin = qEnvironmentVariable("LEXIWARD_WAYLAND_COMPOSITOR", u"kwin"_qs) == u"kwin";
        QVERIFY2(!m_underKWin || m_kwin.isAvailable(), "KWin's scripting interface does not answer");
    }

    void nativeEditorIsAManagedAccessibleWaylandWindow_data()
    {
        QTest::addColumn<Toolkit>("toolkit");
        QTest::addColumn<QString>("title");
        QTest::newRow("qt") << Toolkit::qt << u"Qt test editor"_qs;
        QTest::newRow("gtk") << Toolkit::gtk << u"GTK test editor"_qs;
    }

    void nativeEditorIsAManagedAccessibleWaylandWindow()
    {
        QFETCH(Toolkit, toolkit);
        QFETCH(QString, title);
        Editor editor(toolkit, {}, EditorDisplay::wayland);
        QVERIFY(editor.ready());
        QCOMPARE(editor.command(u"platform"_qs), u"wayland"_qs);

        QTRY_VERIFY_WITH_TIMEOUT(accessibleFrames(editor.pid()).contains(title), 10'000);
        if (!m_underKWin) {
            // Headless Mutter focuses a new Qt window, never a GTK one opened without an
            // activation token (which a launcher gives in a real GNOME session).
            if (toolkit == Toolkit::qt) {
                QTRY_COMPARE_WITH_TIMEOUT(editor.command(u"active"_qs), u"yes"_qs, 10'000);
            }
            return;
        }
        // KWin manages it and says the same.
        std::optional<KWinWindow> window;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto windows = m_kwin.windows();
                for (const KWinWindow& w : windows.value_or(QList<KWinWindow>())) {
                    if (w.processId == editor.pid()) {
                        window = w;
                    }
                }
                return window.has_value() && window->active;
            }(),
            10'000);
        QCOMPARE(window->caption, title);
        QVERIFY(window->bufferGeometry.width() >= 300 && window->bufferGeometry.height() >= 150);
        const auto active = m_kwin.activeWindow();
        QVERIFY(active && *active);
        QCOMPARE((*active)->processId, editor.pid());
        QCOMPARE(editor.command(u"active"_qs), u"yes"_qs);  // and the window was told so
    }

private:
    bool m_underKWin = true;
    KWinScripting m_kwin;
};

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "tst_waylandsession.moc"
