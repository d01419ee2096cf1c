// Accept pastes only into the field it checked, on the real backends (AT-SPI, the X11 clipboard,
// XTest, EWMH) and the real card, inside the private desktop session. Two windows of one
// application: field A, whose accessibility write says yes and changes nothing (so the rewrite
// has to be pasted), and field B in the other window, which has the keyboard when Accept comes.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "popup/CardButtons.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "rewrite/RewriteClient.h"
#include "selection/AccessibilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/SelectionEngine.h"
#include "support/AppStateFixture.h"
#include "support/FakeProviderStreamer.h"
#include "support/TargetEditor.h"

#include <QTest>

using namespace lexiward;

class TestAcceptFocus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
            QSKIP("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L desktop");
        }
        m_workspace = std::make_unique<X11Workspace>();
        m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
        m_pasteboard = std::make_unique<X11Pasteboard>();
        m_keys = std::make_unique<XTestKeySynthesizer>();
        QVERIFY(m_workspace->isValid() && m_pasteboard->isValid() && m_keys->isValid());
        m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
        m_clipboard = std::make_unique<ClipboardManager>(*m_pasteboard, *m_keys);
        m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_workspace);
    }

    void acceptPastesOnlyIntoTheCheckedField()
    {
        Editor a(Toolkit::qt, {u"--ignore-accessible-writes"_qs});
        Editor b(Toolkit::qt);  // the same application: another window of it
        QVERIFY(a.ready() && b.ready());
        b.set(u"multi"_qs, u"chat box"_qs);
        a.set(u"plain"_qs, u"one two three"_qs);
        a.command(u"focus plain"_qs);
        a.command(u"select plain 4 7"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == a.pid(); }, 5000));
        // A freshly started editor joins the accessibility bus a moment after its window shows.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const ElementRef focused = m_api->focusedElement();
                return focused && m_accessibility->getSelectedText(focused) == std::optional(u"two"_qs);
            },
            5000));
        const std::optional<CapturedText> capture = m_engine->capture(false);
        QVERIFY(capture);
        QCOMPARE(capture->text, u"two"_qs);
        QCOMPARE(capture->method, CaptureMethod::accessibility);

        AppStateFixture fixture;
        fixture.useProvider(LLMProvider::openAI);
        fixture.state().setApiKey(u"sk-test"_qs);
        auto streamer = std::make_shared<FakeProviderStreamer>();
        RewriteClient client(fixture.state(), streamer);
        PopupViewModel model(client, *m_engine, *m_pasteboard);
        PopupCardView card(model);
        card.show();
        const auto rewrite = [&] {
            model.configure(*capture);
            streamer->last().deliver(u"zwei"_qs);
            streamer->last().finish();
            return QTest::qWaitFor([&] { return card.primaryButton()->isEnabled(); }, 5000);
        };

        // The user moved on to the other window before accepting: nothing is pasted anywhere,
        // and the card says the rewrite is on the clipboard.
        QVERIFY(rewrite());
        b.command(u"focus multi"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == b.pid(); }, 5000));
        QTest::mouseClick(card.primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(card.primaryButton()->text(), u"Copied \u2014 Press Ctrl+V"_qs);
        QVERIFY(card.isVisible());
        QCOMPARE(m_pasteboard->readString(), std::optional(u"zwei"_qs));
        QTest::qWait(300);  // a paste sent to B would have arrived by now
        QCOMPARE(b.text(u"multi"_qs), u"chat box"_qs);
        QCOMPARE(a.text(u"plain"_qs), u"one two three"_qs);

        // Back in A, its selection kept: Accept pastes there and reads it back.
        a.command(u"focus plain"_qs);
        QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == a.pid(); }, 5000));
        QTRY_COMPARE(m_accessibility->getSelectedText(capture->axElement), std::optional(u"two"_qs));
        QVERIFY(rewrite());
        QTest::mouseClick(card.primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(a.text(u"plain"_qs), u"one zwei three"_qs);
        QCOMPARE(b.text(u"multi"_qs), u"chat box"_qs);
    }

private:
    std::unique_ptr<X11Workspace> m_workspace;
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
};

QTEST_MAIN(TestAcceptFocus)
#include "tst_acceptfocus.moc"
