// The card from the keyboard and for a screen reader, offscreen: the focus order, the tone tabs
// as a tab list, Revise with Return and Escape, Escape closing the card, the change summary, and
// how many accessibility events a long streamed rewrite sends.
#include "popup/CardButtons.h"
#include "popup/DiffTextView.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "selection/NearbyText.h"
#include "support/CardFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMap>
#include <QTest>

using namespace lexiward;

namespace {

const QString kText = u"we was late to the meeting"_qs;

QList<QAccessible::Event>& recordedEvents()
{
    static QList<QAccessible::Event> events;
    return events;
}

void record(QAccessibleEvent* event)
{
    recordedEvents().append(event->type());
}

}  // namespace

class TestCardKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void changeSummary_data();
    void changeSummary();
    void tabOrderStartsAtTheRewrite_data();
    void tabOrderStartsAtTheRewrite();
    void toneTabsAreATabList();
    void reviseWithReturnAndEscape();
    void escapeClosesTheCard();
    void reviseFieldStartsEmptyOnEachCard();
    void longStreamSendsFewEvents();

private:
    void ready()
    {
        m_c->model->configure(CapturedText{kText, CaptureMethod::accessibility, {}, {}, {}});
        m_c->streamer->last().deliver(u"We were late to the meeting."_qs);
        m_c->streamer->last().finish();
    }
    /** The card holds the keyboard, as after the hot key pressed again. */
    void focusIn()
    {
        m_c->card->activateWindow();
        QApplication::setActiveWindow(m_c->card.get());
        QVERIFY(QTest::qWaitForWindowActive(m_c->card.get()));
        m_c->card->diffView()->setFocus(Qt::OtherFocusReason);
        QVERIFY(m_c->card->diffView()->hasFocus());
    }
    [[nodiscard]] QString focusName() const
    {
        QWidget* focused = QApplication::focusWidget();
        QAccessibleInterface* item = focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
        return item ? item->text(QAccessible::Name) : QString();
    }

    std::unique_ptr<CardFixture> m_c;
    int m_closes = 0;
};

void TestCardKeyboard::init()
{
    m_c = std::make_unique<CardFixture>();
    m_closes = 0;
    m_c->model->setCloseAction([this] { ++m_closes; });
}

void TestCardKeyboard::cleanup()
{
    QAccessible::installUpdateHandler(nullptr);
    m_c.reset();
}

void TestCardKeyboard::changeSummary_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("rewrite");
    QTest::addColumn<QString>("summary");
    QTest::newRow("same") << u"one two"_qs << u"one two"_qs << u"No changes"_qs;
    QTest::newRow("one replaced") << u"we was late"_qs << u"we were late"_qs << u"1 word replaced"_qs;
    QTest::newRow("replaced and removed") << u"a b c d e f"_qs << u"a x y z f"_qs << u"3 words replaced, 1 removed"_qs;
    QTest::newRow("added") << u"a b"_qs << u"a new b"_qs << u"1 word added"_qs;
    QTest::newRow("removed and added apart") << u"a b c"_qs << u"a c d e"_qs << u"1 word removed, 2 added"_qs;
}

void TestCardKeyboard::changeSummary()
{
    QFETCH(QString, original);
    QFETCH(QString, rewrite);
    QFETCH(QString, summary);
    m_c->model->configure(CapturedText{original, CaptureMethod::accessibility, {}, {}, {}});
    m_c->streamer->last().deliver(rewrite);
    m_c->streamer->last().finish();
    QCOMPARE(DiffTextView::changeSummary(m_c->model->diffTokens()), summary);
    QCOMPARE(m_c->card->diffView()->accessibleDescription(), summary);
}

void TestCardKeyboard::tabOrderStartsAtTheRewrite_data()
{
    QTest::addColumn<bool>("nearbyText");
    QTest::addColumn<QStringList>("order");
    // No scroll area, no unnamed stop; one stop for the four tones; Close last, then round again.
    QTest::newRow("selection alone") << false
                                     << QStringList{u"Rewrite"_qs, u"Accept"_qs, u"Revise with AI"_qs,
                                                    u"Regenerate"_qs, u"Copy"_qs, u"Improve"_qs,
                                                    u"Close"_qs, u"Rewrite"_qs, u"Accept"_qs};
    // The context line's button comes after the actions, not before the rewrite it sits above.
    QTest::newRow("with nearby text") << true
                                      << QStringList{u"Rewrite"_qs, u"Accept"_qs, u"Revise with AI"_qs,
                                                     u"Regenerate"_qs, u"Copy"_qs, u"Without context"_qs,
                                                     u"Improve"_qs, u"Close"_qs, u"Rewrite"_qs};
}

void TestCardKeyboard::tabOrderStartsAtTheRewrite()
{
    QFETCH(bool, nearbyText);
    QFETCH(QStringList, order);
    std::optional<NearbyContext> nearby;
    if (nearbyText) {
        nearby = NearbyContext{u"The line before. The line after."_qs};
    }
    m_c->model->configure(CapturedText{kText, CaptureMethod::accessibility, {}, {}, {}}, nearby);
    m_c->streamer->last().deliver(u"We were late to the meeting."_qs);
    m_c->streamer->last().finish();
    QCOMPARE(m_c->model->hasContext(), nearbyText);
    focusIn();
    QStringList seen;
    for (qsizetype k = 0; k < order.size(); ++k) {
        seen.append(focusName());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(seen, order);
}

void TestCardKeyboard::toneTabsAreATabList()
{
    ready();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_c->card->tabList());
    QCOMPARE(list->role(), QAccessible::PageTabList);
    QStringList tabs;
    for (int k = 0; k < list->childCount(); ++k) {
        QCOMPARE(list->child(k)->role(), QAccessible::PageTab);
        tabs.append(list->child(k)->text(QAccessible::Name));
    }
    QCOMPARE(tabs, (QStringList{u"Improve"_qs, u"Concise"_qs, u"Friendly"_qs, u"Expand"_qs}));

    // Right on the selected tab chooses the next tone; the keyboard stays on it while the new
    // rewrite streams (the other tabs are disabled, and arrows wait), and it is the list's stop.
    focusIn();
    TabButton* improve = m_c->card->tabButtons().first();
    improve->setFocus(Qt::TabFocusReason);
    QTest::keyClick(improve, Qt::Key_Right);
    QCOMPARE(m_c->model->selectedTab(), u"concise"_qs);
    QVERIFY(m_c->model->isStreaming());
    QCOMPARE(QApplication::focusWidget(), m_c->card->tabButtons().at(1));
    QVERIFY(m_c->card->tabButtons().at(1)->isEnabled());
    QVERIFY(!m_c->card->tabButtons().at(2)->isEnabled());
    QTest::keyClick(m_c->card->tabButtons().at(1), Qt::Key_Right);
    QCOMPARE(m_c->model->selectedTab(), u"concise"_qs);
    QCOMPARE(m_c->card->diffView()->accessibleName(), u"Rewriting"_qs);
    m_c->streamer->last().deliver(u"We were late."_qs);
    m_c->streamer->last().finish();
    QCOMPARE(m_c->card->diffView()->accessibleName(), u"Rewrite"_qs);
    QCOMPARE(m_c->card->tabButtons().at(1)->focusPolicy(), Qt::TabFocus);
    QCOMPARE(improve->focusPolicy(), Qt::NoFocus);
    // Left from the first tab wraps to the last.
    improve->setFocusPolicy(Qt::TabFocus);
    improve->setFocus(Qt::TabFocusReason);
    QTest::keyClick(improve, Qt::Key_Left);
    QCOMPARE(m_c->model->selectedTab(), u"expand"_qs);
}

void TestCardKeyboard::reviseWithReturnAndEscape()
{
    ready();
    focusIn();
    m_c->card->reviseButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_c->card->reviseButton(), Qt::Key_Return);
    QVERIFY(m_c->model->showReviseInput());
    QLineEdit* field = m_c->card->reviseField();
    field->setFocus(Qt::OtherFocusReason);  // the controller moves it there
    QTest::keyClicks(field, u"more formal"_qs);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(m_c->model->selectedTab(), u"custom"_qs);
    QVERIFY(m_c->streamer->last().request.prompt.contains(u"more formal"_qs));
    QVERIFY(!m_c->model->showReviseInput());
    m_c->streamer->last().finish();

    // Escape in the open field closes the row, not the card; the keyboard goes to Revise.
    m_c->model->setShowReviseInput(true);
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!m_c->model->showReviseInput());
    QCOMPARE(m_closes, 0);
    QCOMPARE(QApplication::focusWidget(), m_c->card->reviseButton());
}

void TestCardKeyboard::escapeClosesTheCard()
{
    ready();
    focusIn();
    QTest::keyClick(m_c->card->diffView(), Qt::Key_Escape);
    QCOMPARE(m_closes, 1);
}

void TestCardKeyboard::reviseFieldStartsEmptyOnEachCard()
{
    ready();
    m_c->model->setShowReviseInput(true);
    m_c->model->setReviseText(u"half an instruction"_qs);
    ready();  // the next selection's card
    QCOMPARE(m_c->model->reviseText(), QString());
    QCOMPARE(m_c->card->reviseField()->text(), QString());
}

void TestCardKeyboard::longStreamSendsFewEvents()
{
    // A 1,000-word rewrite streamed word by word, each word diffed and shown (no frame pacing,
    // the worst case): a screen reader queues every event, and above about 50 it drops events,
    // the card's own announcement among them.
    if (!qEnvironmentVariableIsEmpty("LEXIWARD_COUNT_ACCESSIBILITY_EVENTS")) {
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);  // the bridge connects to the bus from the loop
    }
    if (!QAccessible::isActive()) {
        // Offscreen, Qt sends no accessibility events at all; the desktop session's run counts them.
        QVERIFY(qEnvironmentVariableIsEmpty("LEXIWARD_COUNT_ACCESSIBILITY_EVENTS"));
        QSKIP("no accessibility bridge: counted in the desktop session (tst_cardevents)");
    }
    QStringList words;
    for (int k = 0; k < 1000; ++k) {
        words.append(u"word%1"_qs.arg(k % 37));
    }
    recordedEvents().clear();
    QAccessible::installUpdateHandler(record);
    m_c->model->configure(CapturedText{kText, CaptureMethod::accessibility, {}, {}, {}});
    QString streamed;
    qsizetype afterFirst = 0;
    for (const QString& word : std::as_const(words)) {
        streamed += (streamed.isEmpty() ? QString() : u" "_qs) + word;
        m_c->streamer->last().deliver(streamed);
        if (afterFirst == 0) {
            afterFirst = recordedEvents().size();
        }
    }
    const qsizetype whileStreaming = recordedEvents().size() - afterFirst;
    m_c->streamer->last().finish();
    QAccessible::installUpdateHandler(nullptr);

    QMap<int, int> byType;
    for (const QAccessible::Event type : std::as_const(recordedEvents())) {
        ++byType[int(type)];
    }
    QStringList counts;
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        counts.append(u"0x%1: %2"_qs.arg(it.key(), 0, 16).arg(it.value()));
    }
    qInfo("accessibility events for a 1,000-word stream: %lld (%s)", qlonglong(recordedEvents().size()),
          qPrintable(counts.join(u", "_qs)));
    // The 999 updates after the first send nothing; the card's start and end, a few dozen.
    QCOMPARE(whileStreaming, 0);
    QVERIFY2(recordedEvents().size() <= 45, qPrintable(counts.join(u", "_qs)));
    // Described once, when complete.
    QVERIFY(m_c->card->diffView()->accessibleDescription().endsWith(u"added"_qs));
}

QTEST_MAIN(TestCardKeyboard)
#include "tst_cardkeyboard.moc"
