// The card in each of its states, rendered offscreen; the pictures are saved for review.
#include "platform/fake/FakePasteboard.h"
#include "popup/CardButtons.h"
#include "popup/CardPalette.h"
#include "popup/DiffTextView.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "rewrite/RewriteClient.h"
#include "support/AppStateFixture.h"
#include "support/DiffFormatting.h"
#include "support/FakeProviderStreamer.h"
#include "support/FakeTextInjector.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace lexiward;
using State = PopupCardView::ContentState;

class TestPopupCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void colours();
    void diffRuns();
    void states();
    void manualPasteAndPasteSent();
    void tabsAndKeyboard();

private:
    void render(const QString& name);

    std::unique_ptr<AppStateFixture> m_fixture;
    std::shared_ptr<FakeProviderStreamer> m_streamer;
    std::unique_ptr<RewriteClient> m_client;
    FakeTextInjector m_injector;
    FakePasteboard m_pasteboard;
    std::unique_ptr<PopupViewModel> m_model;
    std::unique_ptr<PopupCardView> m_card;
};

void TestPopupCard::init()
{
    m_fixture = std::make_unique<AppStateFixture>();
    m_fixture->useProvider(LLMProvider::openAI);
    m_fixture->state().setApiKey(u"sk-test"_qs);
    m_streamer = std::make_shared<FakeProviderStreamer>();
    m_client = std::make_unique<RewriteClient>(m_fixture->state(), m_streamer);
    m_injector = FakeTextInjector();
    m_model = std::make_unique<PopupViewModel>(*m_client, m_injector, m_pasteboard);
    m_card = std::make_unique<PopupCardView>(*m_model);
    m_card->show();
}

void TestPopupCard::cleanup()
{
    m_card.reset();
    m_model.reset();
    m_client.reset();
    m_fixture.reset();
}

void TestPopupCard::render(const QString& name)
{
    const QString dir = QStringLiteral(LEXIWARD_ARTIFACT_DIR);
    QDir().mkpath(dir);
    QCoreApplication::processEvents();
    const QImage image = m_card->grab().toImage();
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(430, 300));
    QVERIFY(image.save(dir + u"/card-"_qs + name + u".png"_qs));
}

void TestPopupCard::colours()
{
    QCOMPARE(card::colorFromHex(u"#008c80"_qs), QColor(0x00, 0x8c, 0x80));
    QCOMPARE(card::colorFromHex(u"80ff0000"_qs), QColor(255, 0, 0, 128));
    QCOMPARE(card::colorFromHex(u"#abc"_qs), QColor(0xaa, 0xbb, 0xcc));
    QCOMPARE(card::colorFromHex(u"12345"_qs), QColor(1, 1, 0, 1));
}

void TestPopupCard::diffRuns()
{
    const auto text = [](const DiffTokens& tokens) {
        QStringList parts;
        for (const DiffTextView::Run& run : DiffTextView::buildRuns(tokens)) {
            parts.append(QString::number(int(run.kind)) + u':' + run.text);
        }
        return parts.join(u'|');
    };
    // same, ins, del, same: one space between the inserted and the deleted word.
    QCOMPARE(text({S(u"Hello"_qs), I(u"dear"_qs), D(u"old"_qs), S(u"friend"_qs)}),
             u"0:Hello|1:dear|0: |2:old|0:friend"_qs);
    QCOMPARE(text({I(u"a"_qs), I(u"b"_qs)}), u"1:a|1:b"_qs);
    QCOMPARE(text({I(u"a"_qs), D(u"  "_qs)}), u"1:a|2:  "_qs);  // white space alone gets no space
    QCOMPARE(text({D(u"x"_qs), I(u"y"_qs)}), u"2:x|0: |1:y"_qs);
}

void TestPopupCard::states()
{
    m_model->configure(CapturedText{u"we was late to the meeting"_qs, CaptureMethod::accessibility, {}, {}, {}});
    QCOMPARE(m_card->contentState(), State::loading);
    QCOMPARE(m_card->stateLabel(), u"Lexiward rewriting"_qs);
    for (CardButton* button : {m_card->primaryButton(), m_card->reviseButton(), m_card->regenerateButton(),
                               m_card->copyButton()}) {
        QVERIFY(!button->isEnabled());
    }
    QVERIFY(!m_card->tabsSection()->isEnabled());
    render(u"loading"_qs);

    m_streamer->last().deliver(u"We were late"_qs);
    QCOMPARE(m_card->contentState(), State::streaming);
    QVERIFY(!m_card->primaryButton()->isEnabled());  // still streaming
    render(u"streaming"_qs);

    m_streamer->last().deliver(u"We were late to the meeting."_qs);
    m_streamer->last().finish();
    QCOMPARE(m_card->contentState(), State::ready);
    QCOMPARE(m_card->stateLabel(), u"Lexiward rewrite ready"_qs);
    for (CardButton* button : {m_card->primaryButton(), m_card->reviseButton(), m_card->regenerateButton(),
                               m_card->copyButton()}) {
        QVERIFY(button->isEnabled());
    }
    QVERIFY(m_card->tabsSection()->isEnabled());
    QCOMPARE(m_card->diffView()->plainText(), u"we We was were late to the meeting meeting."_qs);
    render(u"ready"_qs);

    QTest::mouseClick(m_card->reviseButton(), Qt::LeftButton);
    QVERIFY(m_model->showReviseInput());
    QVERIFY(m_card->reviseRow()->isVisible());
    QCOMPARE(m_card->contentState(), State::revising);
    QTest::keyClicks(m_card->reviseField(), u"more formal"_qs);
    QCOMPARE(m_model->reviseText(), u"more formal"_qs);
    render(u"revise"_qs);

    m_model->selectTab(u"concise"_qs);  // a tab closes the row and requests that tone
    QVERIFY(!m_card->reviseRow()->isVisible());
    m_streamer->last().finish(RewriteError(RewriteError::rateLimit, u"OpenAI"_qs));
    QCOMPARE(m_card->contentState(), State::error);
    QCOMPARE(m_card->stateLabel(), u"Lexiward rewrite error"_qs);
    QVERIFY(!m_card->primaryButton()->isEnabled());
    QVERIFY(!m_card->copyButton()->isEnabled());
    render(u"error"_qs);
    const qsizetype requests = m_streamer->streams.size();
    const auto retry = m_card->findChild<QPushButton*>();
    QVERIFY(retry && retry->text() == u"Retry");
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(m_streamer->streams.size(), requests + 1);
}

void TestPopupCard::manualPasteAndPasteSent()
{
    const std::pair<InjectionResult, QString> cases[] = {
        {InjectionResult::unconfirmed, u"Copied \u2014 Press Ctrl+V"_qs},
        {InjectionResult::pasteSentUnconfirmable, u"Paste sent \u2014 verify the field"_qs},
    };
    for (const auto& [result, text] : cases) {
        int closes = 0;
        m_model->setCloseAction([&closes] { ++closes; });
        m_model->configure(CapturedText{u"hello"_qs, CaptureMethod::clipboard, {}, {}, u"org.example"_qs});
        m_streamer->last().deliver(u"Hello."_qs);
        m_streamer->last().finish();
        m_injector.scriptedResult = result;
        QTest::mouseClick(m_card->primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(m_card->primaryButton()->text(), text);
        render(result == InjectionResult::unconfirmed ? u"manual-paste"_qs : u"paste-sent"_qs);
        QTest::mouseClick(m_card->primaryButton(), Qt::LeftButton);  // now a close button
        QCOMPARE(closes, 1);
        QCOMPARE(m_injector.calls.size(), 1);
        m_injector.calls.clear();
    }
}

void TestPopupCard::tabsAndKeyboard()
{
    m_model->configure(CapturedText{u"hi"_qs, CaptureMethod::clipboard, {}, {}, {}});
    m_streamer->last().finish();
    QCOMPARE(m_card->tabButtons().size(), 4);
    QVERIFY(m_card->tabButtons().first()->isSelectedTab());
    QTest::mouseClick(m_card->tabButtons()[2], Qt::LeftButton);
    QCOMPARE(m_model->selectedTab(), u"friendly"_qs);
    QCOMPARE(m_model->rewriteTitle(), u"Warmer tone, same content"_qs);
    m_streamer->last().deliver(u"Hi!"_qs);
    m_streamer->last().finish();

    // Every control can be reached with Tab, and has a name a screen reader can say.
    m_card->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_card.get()));
    QSet<QString> reached;
    m_card->primaryButton()->setFocus(Qt::TabFocusReason);
    for (int k = 0; k < 20; ++k) {
        if (QWidget* focused = QApplication::focusWidget()) {
            QVERIFY2(!focused->accessibleName().isEmpty(), focused->metaObject()->className());
            reached.insert(focused->accessibleName());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (const char16_t* name : {u"Accept", u"Revise with AI", u"Regenerate", u"Copy", u"Improve", u"Expand", u"Close"}) {
        QVERIFY2(reached.contains(QString::fromUtf16(name)), qPrintable(QString::fromUtf16(name)));
    }
}

QTEST_MAIN(TestPopupCard)
#include "tst_popupcard.moc"
