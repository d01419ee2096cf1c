// The card in each of its states, rendered offscreen; the pictures are saved for review.
#include "popup/CardButtons.h"
#include "popup/CardPalette.h"
#include "popup/DiffTextView.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "support/CardFixture.h"
#include "support/DiffFormatting.h"

#include <QDir>
#include <QLabel>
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
    void cutOffAnswer();
    void tabsAndKeyboard();

private:
    void render(const QString& name);

    std::unique_ptr<CardFixture> m_c;
};

void TestPopupCard::init()
{
    m_c = std::make_unique<CardFixture>();
}

void TestPopupCard::cleanup()
{
    m_c.reset();
}

void TestPopupCard::render(const QString& name)
{
    const QString dir = QStringLiteral(LEXIWARD_ARTIFACT_DIR);
    QDir().mkpath(dir);
    // A layout change asks its scroll area to lay out again on the following turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage image = m_c->card->grab().toImage();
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
    m_c->model->configure(CapturedText{u"we was late to the meeting"_qs, CaptureMethod::accessibility, {}, {}, {}});
    QCOMPARE(m_c->card->contentState(), State::loading);
    QCOMPARE(m_c->card->stateLabel(), u"Lexiward rewriting"_qs);
    for (CardButton* button : {m_c->card->primaryButton(), m_c->card->reviseButton(), m_c->card->regenerateButton(),
                               m_c->card->copyButton()}) {
        QVERIFY(!button->isEnabled());
    }
    for (TabButton* tab : m_c->card->tabButtons()) {
        QVERIFY(!tab->isEnabled());
    }
    render(u"loading"_qs);

    m_c->streamer->last().deliver(u"We were late"_qs);
    QCOMPARE(m_c->card->contentState(), State::streaming);
    QVERIFY(!m_c->card->primaryButton()->isEnabled());  // still streaming
    render(u"streaming"_qs);

    m_c->streamer->last().deliver(u"We were late to the meeting."_qs);
    m_c->streamer->last().finish();
    QCOMPARE(m_c->card->contentState(), State::ready);
    QCOMPARE(m_c->card->stateLabel(), u"Lexiward rewrite ready"_qs);
    for (CardButton* button : {m_c->card->primaryButton(), m_c->card->reviseButton(), m_c->card->regenerateButton(),
                               m_c->card->copyButton()}) {
        QVERIFY(button->isEnabled());
    }
    for (TabButton* tab : m_c->card->tabButtons()) {
        QVERIFY(tab->isEnabled());
    }
    QCOMPARE(m_c->card->diffView()->plainText(), u"we We was were late to the meeting meeting."_qs);
    render(u"ready"_qs);

    QTest::mouseClick(m_c->card->reviseButton(), Qt::LeftButton);
    QVERIFY(m_c->model->showReviseInput());
    QVERIFY(m_c->card->reviseRow()->isVisible());
    QCOMPARE(m_c->card->contentState(), State::revising);
    QTest::keyClicks(m_c->card->reviseField(), u"more formal"_qs);
    QCOMPARE(m_c->model->reviseText(), u"more formal"_qs);
    render(u"revise"_qs);

    m_c->model->selectTab(u"concise"_qs);  // a tab closes the row and requests that tone
    QVERIFY(!m_c->card->reviseRow()->isVisible());
    m_c->streamer->last().finish(RewriteError(RewriteError::rateLimit, u"OpenAI"_qs));
    QCOMPARE(m_c->card->contentState(), State::error);
    QCOMPARE(m_c->card->stateLabel(), u"Lexiward rewrite error"_qs);
    QVERIFY(!m_c->card->primaryButton()->isEnabled());
    QVERIFY(!m_c->card->copyButton()->isEnabled());
    render(u"error"_qs);
    const qsizetype requests = m_c->streamer->streams.size();
    QPushButton* retry = nullptr;
    for (QPushButton* button : m_c->card->findChildren<QPushButton*>()) {
        retry = button->text() == u"Retry" ? button : retry;
    }
    QVERIFY(retry);
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(m_c->streamer->streams.size(), requests + 1);
}

void TestPopupCard::cutOffAnswer()
{
    // The provider stopped at its length limit after half a sentence: the reason over the fragment,
    // Copy and Regenerate offered, Accept not.
    m_c->model->configure(CapturedText{u"we was late to the meeting because the train"_qs, CaptureMethod::accessibility,
                                       {}, {}, {}});
    m_c->streamer->last().deliver(u"We were late to the meeting because"_qs);
    const RewriteError cutOff = RewriteClient::stoppedError(StopReason::lengthLimit, u"OpenAI"_qs);
    m_c->streamer->last().finish(StreamFailure(cutOff));
    QCOMPARE(m_c->card->contentState(), State::partial);
    QCOMPARE(m_c->card->stateLabel(), u"Lexiward rewrite error"_qs);
    QVERIFY(!m_c->card->primaryButton()->isEnabled());
    QVERIFY(m_c->card->copyButton()->isEnabled());
    QVERIFY(m_c->card->regenerateButton()->isEnabled());
    const auto labels = m_c->card->findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) {
        return l->isVisible() && l->text() == cutOff.errorDescription();
    }));
    QCOMPARE(m_c->card->diffView()->plainText(), u"we We was were late to the meeting because the train"_qs);
    render(u"cut-off"_qs);

    // Accept does nothing even when asked directly; Copy takes the fragment.
    m_c->model->accept();
    QTest::mouseClick(m_c->card->primaryButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(m_c->injector.calls.isEmpty());
    QTest::mouseClick(m_c->card->copyButton(), Qt::LeftButton);
    QCOMPARE(m_c->pasteboard.writes.value(m_c->pasteboard.writes.size() - 1), u"We were late to the meeting because"_qs);
    QTest::mouseClick(m_c->card->regenerateButton(), Qt::LeftButton);
    QCOMPARE(m_c->card->contentState(), State::loading);
}

void TestPopupCard::manualPasteAndPasteSent()
{
    const std::pair<InjectionResult, QString> cases[] = {
        {InjectionResult::unconfirmed, u"Copied \u2014 Press Ctrl+V"_qs},
        {InjectionResult::pasteSentUnconfirmable, u"Paste sent \u2014 verify the field"_qs},
    };
    for (const auto& [result, text] : cases) {
        int closes = 0;
        m_c->model->setCloseAction([&closes] { ++closes; });
        m_c->model->configure(CapturedText{u"hello"_qs, CaptureMethod::clipboard, {}, {}, u"org.example"_qs});
        m_c->streamer->last().deliver(u"Hello."_qs);
        m_c->streamer->last().finish();
        m_c->injector.scriptedResult = result;
        QTest::mouseClick(m_c->card->primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(m_c->card->primaryButton()->text(), text);
        render(result == InjectionResult::unconfirmed ? u"manual-paste"_qs : u"paste-sent"_qs);
        QTest::mouseClick(m_c->card->primaryButton(), Qt::LeftButton);  // now a close button
        QCOMPARE(closes, 1);
        QCOMPARE(m_c->injector.calls.size(), 1);
        m_c->injector.calls.clear();
    }
}

void TestPopupCard::tabsAndKeyboard()
{
    m_c->model->configure(CapturedText{u"hi"_qs, CaptureMethod::clipboard, {}, {}, {}});
    m_c->streamer->last().finish();
    QCOMPARE(m_c->card->tabButtons().size(), 4);
    QVERIFY(m_c->card->tabButtons().first()->isSelectedTab());
    QTest::mouseClick(m_c->card->tabButtons()[2], Qt::LeftButton);
    QCOMPARE(m_c->model->selectedTab(), u"friendly"_qs);
    QCOMPARE(m_c->model->rewriteTitle(), u"Warmer tone, same content"_qs);
    m_c->streamer->last().deliver(u"Hi!"_qs);
    m_c->streamer->last().finish();

    // Every control can be reached with Tab, and has a name a screen reader can say; the tone tabs
    // are one stop, the selected tone, and the arrow keys move among them.
    m_c->card->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_c->card.get()));
    QSet<QString> reached;
    m_c->card->primaryButton()->setFocus(Qt::TabFocusReason);
    for (int k = 0; k < 20; ++k) {
        if (QWidget* focused = QApplication::focusWidget()) {
            QVERIFY2(!focused->accessibleName().isEmpty(), focused->metaObject()->className());
            reached.insert(focused->accessibleName());
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (const char16_t* name : {u"Rewrite", u"Accept", u"Revise with AI", u"Regenerate", u"Copy", u"Friendly", u"Close"}) {
        QVERIFY2(reached.contains(QString::fromUtf16(name)), qPrintable(QString::fromUtf16(name)));
    }
    QVERIFY(!reached.contains(u"Improve"_qs));
}

QTEST_MAIN(TestPopupCard)
#include "tst_popupcard.moc"
