// Every state of the card, offscreen: the card stays 430 × 300 with every control inside it,
// names and states are what a screen reader needs, and the pictures are saved for review.
#include "popup/CardButtons.h"
#include "popup/CardPalette.h"
#include "popup/DiffTextView.h"
#include "popup/ElidingLabel.h"
#include "popup/PopupCardView.h"
#include "popup/PopupViewModel.h"
#include "support/CardFixture.h"
#include "support/DiffFormatting.h"

#include <QAccessible>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace lexiward;

namespace {

using Setup = std::function<void(PopupViewModel&, FakeProviderStreamer&, FakeTextInjector&, PopupCardView&)>;

const QString kText = u"we was late to the meeting"_qs;

void start(PopupViewModel& model, CaptureMethod method = CaptureMethod::accessibility)
{
    model.configure(CapturedText{kText, method, {}, {}, {}});
}

void ready(PopupViewModel& model, FakeProviderStreamer& streamer, CaptureMethod method = CaptureMethod::accessibility)
{
    start(model, method);
    streamer.last().deliver(u"We were late to the meeting."_qs);
    streamer.last().finish();
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

Q_DECLARE_METATYPE(Setup)

class TestCardLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyState_data();
    void everyState();
    void multiLineDiff();
    void reviseOnColoursAreReadable();
    void screenReaderTexts();
    void halfSizesAreKept();

private:
    void save(const QString& name);

    std::unique_ptr<CardFixture> m_c;
};

void TestCardLayout::init()
{
    m_c = std::make_unique<CardFixture>();
}

void TestCardLayout::cleanup()
{
    m_c.reset();
}

void TestCardLayout::save(const QString& name)
{
    const QString dir = QStringLiteral(LEXIWARD_ARTIFACT_DIR);
    QDir().mkpath(dir);
    QVERIFY(m_c->card->grab().toImage().save(dir + u"/card-"_qs + name + u".png"_qs));
}

void TestCardLayout::everyState_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("cardName");
    QTest::addColumn<QString>("primaryTitle");
    QTest::addColumn<QString>("contentName");  // the accessible name of the shown content, if any

    const QString accept = u"Accept"_qs;
    QTest::newRow("loading") << Setup([](auto& m, auto&, auto&, auto&) { start(m); }) << u"Lexiward rewriting"_qs
                             << accept << u"Loading rewrite"_qs;
    QTest::newRow("streaming") << Setup([](auto& m, auto& s, auto&, auto&) {
        start(m);
        s.last().deliver(u"We were late"_qs);
    }) << u"Lexiward rewriting"_qs << accept << QString();
    QTest::newRow("ready") << Setup([](auto& m, auto& s, auto&, auto&) { ready(m, s); })
                           << u"Lexiward rewrite ready"_qs << accept << u"Rewrite ready"_qs;
    QTest::newRow("revise-open") << Setup([](auto& m, auto& s, auto&, auto&) {
        ready(m, s);
        m.setShowReviseInput(true);
        m.setReviseText(u"more formal"_qs);
    }) << u"Lexiward revise with AI"_qs << accept << u"Revise with AI \u2014 current draft"_qs;
    QTest::newRow("error") << Setup([](auto& m, auto& s, auto&, auto&) {
        start(m);
        s.last().finish(RewriteError(RewriteError::rateLimit, u"OpenAI"_qs));
    }) << u"Lexiward rewrite error"_qs << accept << u"Error: OpenAI rate limit reached. Try again shortly."_qs;
    QTest::newRow("manual-paste") << Setup([](auto& m, auto& s, auto& injector, auto&) {
        ready(m, s, CaptureMethod::clipboard);
        injector.scriptedResult = InjectionResult::unconfirmed;
        m.accept();
    }) << u"Lexiward rewrite ready"_qs << u"Copied \u2014 Press Ctrl+V"_qs << u"Rewrite ready"_qs;
    QTest::newRow("paste-sent") << Setup([](auto& m, auto& s, auto& injector, auto&) {
        ready(m, s, CaptureMethod::clipboard);
        injector.scriptedResult = InjectionResult::pasteSentUnconfirmable;
        m.accept();
    }) << u"Lexiward rewrite ready"_qs << u"Paste sent \u2014 verify the field"_qs << u"Rewrite ready"_qs;
    QTest::newRow("long-custom-title") << Setup([](auto& m, auto& s, auto&, auto&) {
        ready(m, s);
        m.setShowReviseInput(true);
        m.setReviseText(u"make it sound like a formal letter to the board of directors, with a greeting"_qs);
        m.submitRevise();
        s.last().deliver(u"Dear board, we were late to the meeting."_qs);
        s.last().finish();
    }) << u"Lexiward rewrite ready"_qs << accept << u"Rewrite ready"_qs;
}

void TestCardLayout::everyState()
{
    QFETCH(Setup, setup);
    QFETCH(QString, cardName);
    QFETCH(QString, primaryTitle);
    QFETCH(QString, contentName);

    setup(*m_c->model, *m_c->streamer, m_c->injector, *m_c->card);
    QTRY_COMPARE(m_c->card->primaryButton()->text(), primaryTitle);
    QCoreApplication::processEvents();
    save(QString::fromLatin1(QTest::currentDataTag()));

    // The card never grows, and every control shown lies wholly inside it.
    QCOMPARE(m_c->card->size(), QSize(430, 300));
    const QRect inside = m_c->card->rect();
    int checked = 0;
    for (QWidget* widget : m_c->card->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<ElidingLabel*>(widget) || qobject_cast<DiffTextView*>(widget);
        if (!control || !widget->isVisibleTo(m_c->card.get())) {
            continue;
        }
        const QRect area(widget->mapTo(m_c->card.get(), QPoint(0, 0)), widget->size());
        const QString where = QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->accessibleName() +
                              u' ' + QString::number(area.x()) + u',' + QString::number(area.y()) + u' ' +
                              QString::number(area.width()) + u'x' + QString::number(area.height());
        QVERIFY2(inside.contains(area), qPrintable(where));
        ++checked;
    }
    QVERIFY(checked > 0);

    // What a screen reader hears.
    QCOMPARE(m_c->card->stateLabel(), cardName);
    QCOMPARE(m_c->card->accessibleName(), cardName);
    QCOMPARE(m_c->card->primaryButton()->accessibleName(), primaryTitle);
    if (!contentName.isEmpty()) {
        QStringList shown;
        for (QWidget* widget : m_c->card->findChildren<QWidget*>()) {
            if (widget->isVisibleTo(m_c->card.get()) && !widget->accessibleName().isEmpty()) {
                shown.append(widget->accessibleName());
            }
        }
        QVERIFY2(shown.contains(contentName), qPrintable(shown.join(u" | "_qs)));
    }
    // The title is whole for a screen reader even when it is cut short on the card.
    QCOMPARE(m_c->card->titleLabel()->accessibleName(), m_c->model->rewriteTitle());
    if (QByteArray(QTest::currentDataTag()) == "long-custom-title") {
        QVERIFY(m_c->card->titleLabel()->isElided());
    }
}

void TestCardLayout::multiLineDiff()
{
    m_c->model->configure(CapturedText{u"Hi team,\n\nthe build is broke.\nPlease check"_qs, CaptureMethod::accessibility,
                                    {}, {}, {}});
    m_c->streamer->last().deliver(u"Hi team,\n\nThe build is broken.\nPlease check it."_qs);
    m_c->streamer->last().finish();
    QCoreApplication::processEvents();
    save(u"multi-line-diff"_qs);

    DiffTextView* diff = m_c->card->diffView();
    // The tokens keep their texts; the picture breaks where the text breaks.
    QVERIFY(diff->plainText().contains(u"\n\n"_qs));
    QCOMPARE(DiffTextView::layoutText(u"a\nb\r\nc\rd"_qs).size(), 8);
    QCOMPARE(diff->lineCount(10'000), 4);  // "Hi team,", the empty line, the build line, "Please check it."
    DiffTextView oneLine;
    oneLine.setTokens({S(u"Hi team, the build"_qs)});
    QCOMPARE(oneLine.lineCount(10'000), 1);
    QVERIFY(diff->height() > 3 * oneLine.heightForWidth(diff->width()));
}

void TestCardLayout::reviseOnColoursAreReadable()
{
    // The "on" state of Revise must read at least as well as normal text needs (4.5:1).
    QVERIFY(contrast(card::kReviseOnText, card::kReviseOn) >= 4.5);
    QVERIFY(contrast(card::kNearBlack, card::kReviseOff) >= 4.5);
}

void TestCardLayout::screenReaderTexts()
{
    ready(*m_c->model, *m_c->streamer);
    // The card is a notification: readers announce it when it shows, and it takes no focus for that.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(m_c->card.get());
    QVERIFY(card);
    QCOMPARE(card->role(), QAccessible::Notification);
    QCOMPARE(card->text(QAccessible::Name), u"Lexiward rewrite ready"_qs);

    // The rewrite itself is read-only text holding what Accept writes; its description says what changed.
    QAccessibleInterface* diff = QAccessible::queryAccessibleInterface(m_c->card->diffView());
    QVERIFY(diff);
    QCOMPARE(diff->role(), QAccessible::EditableText);
    QVERIFY(diff->state().readOnly);
    QVERIFY(diff->state().focusable);
    QCOMPARE(diff->text(QAccessible::Name), u"Rewrite"_qs);
    QCOMPARE(diff->text(QAccessible::Description), u"3 words replaced"_qs);
    QAccessibleTextInterface* text = diff->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, text->characterCount()), u"We were late to the meeting."_qs);

    // Tone tabs are page tabs and report which one is selected; pressing one selects that tone.
    const auto checkedTabs = [this] {
        QStringList names;
        for (TabButton* tab : m_c->card->tabButtons()) {
            QAccessibleInterface* item = QAccessible::queryAccessibleInterface(tab);
            if (item->role() != QAccessible::PageTab || !item->state().selectable) {
                return QStringList{u"not a tab: "_qs + tab->text()};
            }
            if (item->state().selected) {
                names.append(item->text(QAccessible::Name));
            }
        }
        return names;
    };
    QCOMPARE(checkedTabs(), QStringList{u"Improve"_qs});
    QAccessibleInterface* concise = QAccessible::queryAccessibleInterface(m_c->card->tabButtons()[1]);
    const QStringList actions = concise->actionInterface()->actionNames();
    QVERIFY2(actions.contains(QAccessibleActionInterface::pressAction()), qPrintable(actions.join(u' ')));
    concise->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(m_c->model->selectedTab(), u"concise"_qs);
    QCOMPARE(checkedTabs(), QStringList{u"Concise"_qs});
    concise->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // pressing it again keeps it
    QCOMPARE(checkedTabs(), QStringList{u"Concise"_qs});
    // A custom instruction is no tab's tone: none is checked.
    m_c->streamer->last().finish();
    m_c->model->setShowReviseInput(true);
    m_c->model->setReviseText(u"shorter"_qs);
    m_c->model->submitRevise();
    QCOMPARE(checkedTabs(), QStringList());
}

void TestCardLayout::halfSizesAreKept()
{
    // The font engine alone would draw 12.5 as 13 and 13.5 as 14.
    const QString sample = u"Rewritten for clarity"_qs;
    for (const qreal size : {12.5, 13.5}) {
        const qreal below = card::Text(size - 0.5).width(sample);
        const qreal at = card::Text(size).width(sample);
        const qreal above = card::Text(size + 0.5).width(sample);
        QVERIFY2(below < at && at < above, qPrintable(u"%1: %2 %3 %4"_qs.arg(size).arg(below).arg(at).arg(above)));
    }
    // The title is measured at its half size.
    const qreal title = card::Text(12.5, QFont::DemiBold).width(m_c->card->titleLabel()->fullText());
    QCOMPARE(m_c->card->titleLabel()->sizeHint().width(), int(std::ceil(title)));
}

QTEST_MAIN(TestCardLayout)
#include "tst_cardlayout.moc"
