// The diff's paragraph laid out in pieces and re-laid only where a text changed gives the very
// lines of one QTextLayout over the whole text: same breaks, same heights, same places.

#include "popup/CardPalette.h"
#include "popup/ParagraphLayout.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

#include <set>

using namespace lexiward;

namespace {

struct Shown {
    int start;
    int end;
    qreal y;
    qreal height;
    friend bool operator==(const Shown&, const Shown&) = default;
};

QList<QTextCharFormat> styles()
{
    QList<QTextCharFormat> result(3);
    result[0].setForeground(Qt::black);
    result[1].setForeground(Qt::darkCyan);
    result[2].setForeground(Qt::gray);
    return result;
}

constexpr qreal kWidth = 1500;  // the card's text width at the layout's enlarged size
constexpr qreal kSpacing = 1;

// One layout of the whole text, as the view did before it laid out in pieces.
QList<Shown> reference(const QFont& font, const QString& text, const QList<ParagraphLayout::Span>& spans)
{
    QTextLayout layout(text, font);
    QList<QTextLayout::FormatRange> formats;
    const QList<QTextCharFormat> kinds = styles();
    for (const ParagraphLayout::Span& span : spans) {
        formats.append({span.start, span.length, kinds.at(span.style)});
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<Shown> lines;
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kWidth);
        lines.append({line.textStart(), line.textStart() + line.textLength(), y, line.height()});
        y += line.height() + kSpacing;
    }
    layout.endLayout();
    return lines;
}

QList<Shown> shown(const ParagraphLayout& layout)
{
    QList<Shown> lines;
    for (const ParagraphLayout::Line& line : layout.lines()) {
        // The line's own text must be the whole text's at its place.
        if (line.piece->text().mid(line.line.textStart(), line.line.textLength()) !=
            layout.text().mid(line.start, line.end - line.start)) {
            return {};
        }
        lines.append({line.start, line.end, line.y, line.height});
    }
    return lines;
}

// Words of several scripts and sizes, with the odd line break, tab, combining mark and emoji.
QString word(QRandomGenerator& rng)
{
    static const QStringList words{u"the"_qs, u"a"_qs, u"build"_qs, u"yesterday,"_qs, u"incomprehensibilities"_qs,
                                   u"Überprüfung"_qs, u"сообщение"_qs, u"日本語の文章"_qs, u"e\u0301te\u0301"_qs,
                                   u"\U0001F600ok"_qs, u"(see"_qs, u"note)"_qs, u"—"_qs, u"1,234.5"_qs, u"x"_qs};
    QString w = words.at(rng.bounded(int(words.size())));
    if (rng.bounded(40) == 0) {
        w = QString(80 + rng.bounded(200), u'm');  // longer than a line: broken anywhere
    }
    return w;
}

QString separator(QRandomGenerator& rng)
{
    switch (rng.bounded(30)) {
    case 0: return QString(QChar::LineSeparator);
    case 1: return u"\t"_qs;
    case 2: return u"  "_qs;
    default: return u" "_qs;
    }
}

}  // namespace

class TestParagraphLayout final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void piecesGiveTheLinesOfOneLayout();
    void aGrowingRunWithoutSpacesIsLaidOutOnlyWhereItGrew_data();
    void aGrowingRunWithoutSpacesIsLaidOutOnlyWhereItGrew();
    void rightToLeftIsLaidOutWhole();
};

void TestParagraphLayout::piecesGiveTheLinesOfOneLayout()
{
    // A stream's updates (text growing at the end, styles changing near it, the unchanged rest
    // of the original after it) and edits anywhere, each compared with one whole layout.
    const card::Text text(13.5);
    QRandomGenerator rng(33);
    for (int round = 0; round < 6; ++round) {
        QStringList tokens;
        QList<int> kinds;
        for (int k = 0; k < 900; ++k) {
            tokens.append(word(rng));
            tokens.append(separator(rng));
            kinds.append(2);
            kinds.append(2);
        }
        ParagraphLayout layout(text.largeFont(), styles(), kWidth, kSpacing);
        int head = 0;
        for (int update = 0; update < 40; ++update) {
            if (round % 2 == 0) {
                // The rewrite streams in before the rest of the original, struck out.
                for (int k = 0; k < 1 + rng.bounded(60); ++k) {
                    tokens.insert(head, word(rng));
                    kinds.insert(head++, rng.bounded(3) == 0 ? 1 : 0);
                    tokens.insert(head, separator(rng));
                    kinds.insert(head++, 0);
                }
            } else {
                const int at = rng.bounded(int(tokens.size()));
                switch (rng.bounded(3)) {
                case 0: tokens[at] = word(rng); break;
                case 1: kinds[at] = rng.bounded(3); break;
                default:
                    tokens.removeAt(at);
                    kinds.removeAt(at);
                }
            }
            QString whole;
            QList<ParagraphLayout::Span> spans;
            for (qsizetype k = 0; k < tokens.size(); ++k) {
                if (!spans.isEmpty() && spans.last().style == kinds.at(k)) {
                    spans.last().length += int(tokens.at(k).size());
                } else {
                    spans.append({int(whole.size()), int(tokens.at(k).size()), kinds.at(k)});
                }
                whole += tokens.at(k);
            }
            layout.setText(whole, spans);
            const QList<Shown> expected = reference(text.largeFont(), whole, spans);
            QVERIFY2(!expected.isEmpty(), "the reference laid out nothing");
            if (shown(layout) != expected) {
                qWarning() << "round" << round << "update" << update;
                QCOMPARE(shown(layout).size(), expected.size());
                QFAIL("the lines differ from one layout of the whole text");
            }
        }
    }
}

void TestParagraphLayout::aGrowingRunWithoutSpacesIsLaidOutOnlyWhereItGrew_data()
{
    // A server streaming text without spaces (up to the answer's length cap) makes one word of
    // hundreds of thousands of characters; each update must not lay it out whole again.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("after");
    QTest::newRow("one letter, at the end") << QString() << u"a"_qs << QString();
    QTest::newRow("a long address, before the struck-out original")
        << u"Read "_qs << u"example.org/x-1_y?"_qs << u" so im here"_qs;
    QTest::newRow("text written without spaces") << u"note: "_qs << u"日本語の文章です。"_qs << QString();
}

void TestParagraphLayout::aGrowingRunWithoutSpacesIsLaidOutOnlyWhereItGrew()
{
    QFETCH(QString, before);
    QFETCH(QString, unit);
    QFETCH(QString, after);
    const card::Text text(13.5);
    ParagraphLayout layout(text.largeFont(), styles(), kWidth, kSpacing);
    QRandomGenerator rng(28);
    QString run;
    for (int update = 0; update < 60; ++update) {
        // Pieces of a few to a few hundred characters, as a fast stream hands them on.
        const int grow = 1 + rng.bounded(update < 20 ? 4000 : 300);
        const qsizetype target = run.size() + grow;
        while (run.size() < target) {
            run += unit;
        }
        const QString whole = before + run + after;
        const QList<ParagraphLayout::Span> spans{{0, int(before.size() + run.size()), 1},
                                                 {int(before.size() + run.size()), int(after.size()), 2}};
        const QList<ParagraphLayout::Span> used = after.isEmpty() ? spans.first(1) : spans;
        std::set<const QTextLayout*> known;
        for (const ParagraphLayout::Line& line : layout.lines()) {
            known.insert(line.piece.get());
        }
        layout.setText(whole, used);
        // What was laid out anew: the pieces no earlier line belonged to.
        std::set<const QTextLayout*> fresh;
        qsizetype laidOut = 0;
        for (const ParagraphLayout::Line& line : layout.lines()) {
            if (!known.contains(line.piece.get()) && fresh.insert(line.piece.get()).second) {
                laidOut += line.piece->text().size();
            }
        }
        if (update >= 20) {
            // The growth, the line it reached and a few thousand characters of headroom, however
            // long the run (by now 20,000 to 80,000 characters).
            QVERIFY2(laidOut < grow + 6000, qPrintable(u"update %1: %2 of %3 characters laid out again"_qs.arg(update)
                                                           .arg(laidOut).arg(whole.size())));
        }
        if (update % 10 == 9) {
            QCOMPARE(shown(layout), reference(text.largeFont(), whole, used));
        }
    }
}

void TestParagraphLayout::rightToLeftIsLaidOutWhole()
{
    // Hebrew in the middle of a long English text: one piece, whose lines are the whole layout's.
    const card::Text text(13.5);
    QString whole;
    for (int k = 0; k < 400; ++k) {
        whole += k == 200 ? u"שלום עולם 123 "_qs : u"word "_qs;
    }
    ParagraphLayout layout(text.largeFont(), styles(), kWidth, kSpacing);
    const QList<ParagraphLayout::Span> spans{{0, int(whole.size()), 0}};
    layout.setText(whole, spans);
    QCOMPARE(shown(layout), reference(text.largeFont(), whole, spans));
    QVERIFY(layout.lines().front().piece == layout.lines().back().piece);
    whole.replace(0, 4, u"text"_qs);
    layout.setText(whole, spans);
    QCOMPARE(shown(layout), reference(text.largeFont(), whole, spans));
}

QTEST_MAIN(TestParagraphLayout)
#include "tst_paragraphlayout.moc"
