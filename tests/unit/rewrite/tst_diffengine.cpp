#include "rewrite/DiffEngine.h"
#include "support/DiffFormatting.h"
#include "support/ReferenceDiff.h"

#include <QRandomGenerator>
#include <QTest>

using namespace lexiward;

class TestDiffEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokenize_data();
    void tokenize();
    void diffWords_data();
    void diffWords();
    void agreesWithReferenceTable();
    void beyondTableBoundStaysFaithful();
};

void TestDiffEngine::tokenize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("words and space") << QStringLiteral("a b") << QStringList{u"a"_qs, u" "_qs, u"b"_qs};
    QTest::newRow("leading and trailing runs")
        << QStringLiteral("  hi\t") << QStringList{u"  "_qs, u"hi"_qs, u"\t"_qs};
    QTest::newRow("line feed and spaces are one run")
        << QStringLiteral("a\n   b") << QStringList{u"a"_qs, u"\n   "_qs, u"b"_qs};
    QTest::newRow("punctuation stays attached") << QStringLiteral("word, x") << QStringList{u"word,"_qs, u" "_qs, u"x"_qs};
    QTest::newRow("no-break space and ideographic space are white space")
        << QStringLiteral("a\u00A0b\u3000c")
        << QStringList{u"a"_qs, u"\u00A0"_qs, u"b"_qs, u"\u3000"_qs, u"c"_qs};
    QTest::newRow("line and paragraph separators are white space")
        << QStringLiteral("a\u2028\u2029b") << QStringList{u"a"_qs, u"\u2028\u2029"_qs, u"b"_qs};
    QTest::newRow("vertical tab and next line are not")
        << QStringLiteral("a\u000Bb\u0085c") << QStringList{u"a\u000Bb\u0085c"_qs};
    QTest::newRow("astral characters stay whole")
        << QStringLiteral("\U0001F600 \U0001F680x") << QStringList{u"\U0001F600"_qs, u" "_qs, u"\U0001F680x"_qs};
}

void TestDiffEngine::tokenize()
{
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(DiffEngine::tokenize(text), tokens);
    QCOMPARE(reference::tokenize(text), tokens);
}

void TestDiffEngine::diffWords_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("target");
    QTest::addColumn<DiffTokens>("expected");
    const QString sp = QStringLiteral(" ");
    QTest::newRow("replace a word") << u"a b"_qs << u"a c"_qs << DiffTokens{S(u"a"_qs), S(sp), D(u"b"_qs), I(u"c"_qs)};
    QTest::newRow("insert a word") << u"the cat"_qs << u"the big cat"_qs
                                   << DiffTokens{S(u"the"_qs), S(sp), I(u"big"_qs), I(sp), S(u"cat"_qs)};
    QTest::newRow("empty original") << QString() << u"hi there"_qs
                                    << DiffTokens{I(u"hi"_qs), I(sp), I(u"there"_qs)};
    QTest::newRow("empty rewrite") << u"hi there"_qs << QString()
                                   << DiffTokens{D(u"hi"_qs), D(sp), D(u"there"_qs)};
    QTest::newRow("both empty") << QString() << QString() << DiffTokens{};
    QTest::newRow("white-space change") << u"a b"_qs << u"a  b"_qs
                                        << DiffTokens{S(u"a"_qs), D(sp), I(u"  "_qs), S(u"b"_qs)};
    QTest::newRow("case change") << u"Hello"_qs << u"hello"_qs << DiffTokens{D(u"Hello"_qs), I(u"hello"_qs)};
    QTest::newRow("decomposed accent equals precomposed")
        << u"caf\u00E9 ok"_qs << u"cafe\u0301 ok"_qs << DiffTokens{S(u"caf\u00E9"_qs), S(sp), S(u"ok"_qs)};
    QTest::newRow("comma added") << u"word here"_qs << u"word, here"_qs
                                 << DiffTokens{D(u"word"_qs), I(u"word,"_qs), S(sp), S(u"here"_qs)};
    QTest::newRow("leading white space takes part") << u" a"_qs << u"a"_qs << DiffTokens{D(sp), S(u"a"_qs)};
    QTest::newRow("greedy match before the table")
        << u"x y x"_qs << u"x"_qs << DiffTokens{S(u"x"_qs), D(sp), D(u"y"_qs), D(sp), D(u"x"_qs)};
    QTest::newRow("tie deletes before inserting")
        << u"a b"_qs << u"b a"_qs << DiffTokens{D(u"a"_qs), D(sp), S(u"b"_qs), I(sp), I(u"a"_qs)};
}

void TestDiffEngine::diffWords()
{
    QFETCH(QString, original);
    QFETCH(QString, target);
    QFETCH(DiffTokens, expected);
    const DiffTokens actual = DiffEngine::diffWords(original, target);
    QCOMPARE(describe(actual), describe(expected));
    QVERIFY(actual == expected);
    QCOMPARE(describe(reference::diffWords(original, target)), describe(expected));
}

namespace {

// Pieces chosen to stress the tokenizer and the equivalence rule: runs that merge, forms that
// differ only in composition, characters that look like space but are not.
const QStringList kWords{u"a"_qs,       u"b"_qs,         u"the"_qs,          u"cat"_qs,   u"CAT"_qs,
                         u"word,"_qs,   u"caf\u00E9"_qs, u"cafe\u0301"_qs,   u"\U0001F600"_qs,
                         u"x\u0301"_qs, u"\u00C5"_qs,    u"A\u030A"_qs,      u"\u212B"_qs, u"v\u000Bw"_qs,
                         u"n\u0085"_qs, u"I'm"_qs};
const QStringList kSpaces{u" "_qs,      u"  "_qs,       u"\n"_qs,      u"\n  "_qs,
                          u"\t"_qs,     u"\u00A0"_qs,   u"\u2028"_qs,  u"\u3000"_qs, u"\r\n"_qs};

QString randomText(QRandomGenerator& rng, int pieces, int vocabulary)
{
    QString text;
    for (int k = 0; k < pieces; ++k) {
        const bool space = rng.bounded(2) == 1;
        const QStringList& pool = space ? kSpaces : kWords;
        text += pool.at(rng.bounded(std::min(vocabulary, int(pool.size()))));
    }
    return text;
}

// A rewrite keeps most of the original: words replaced, dropped or added here and there.
QString mutate(QRandomGenerator& rng, const QString& original, int vocabulary)
{
    const QStringList tokens = reference::tokenize(original);
    QString result;
    for (const QString& token : tokens) {
        switch (rng.bounded(10)) {
        case 0: break;
        case 1: result += randomText(rng, 1 + rng.bounded(3), vocabulary); break;
        case 2: result += token + randomText(rng, 2, vocabulary); break;
        default: result += token;
        }
    }
    return result;
}

}  // namespace

void TestDiffEngine::agreesWithReferenceTable()
{
    QRandomGenerator rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        // Small vocabularies make many equal tokens (ties); large texts span several 64-bit words.
        const int vocabulary = 2 + rng.bounded(14);
        const int pieces = round % 10 == 0 ? 60 + rng.bounded(400) : rng.bounded(40);
        const QString original = randomText(rng, pieces, vocabulary);
        const QString target =
            rng.bounded(3) == 0 ? randomText(rng, rng.bounded(pieces + 5), vocabulary) : mutate(rng, original, vocabulary);

        QCOMPARE(DiffEngine::tokenize(original), reference::tokenize(original));
        const DiffTokens actual = DiffEngine::diffWords(original, target);
        const DiffTokens expected = reference::diffWords(original, target);
        if (describe(actual) != describe(expected)) {
            qWarning() << "round" << round << "original" << original << "target" << target;
            QCOMPARE(describe(actual), describe(expected));
        }
    }
}

void TestDiffEngine::beyondTableBoundStaysFaithful()
{
    // Past the table bound the common prefix and suffix stay token by token and the middle of
    // each side becomes one token; past the length bound the whole texts are replaced.
    const int words = 13'000;
    QString middleA;
    QString middleB;
    for (int k = 0; k < words; ++k) {
        middleA += QStringLiteral("a%1 ").arg(k);
        middleB += QStringLiteral("b%1 ").arg(k);
    }
    const QString original = u"Dear team, "_qs + middleA + u"regards"_qs;
    const QString target = u"Dear team, "_qs + middleB + u"regards"_qs;
    QVERIFY(qint64(words) * 2 * words * 2 > DiffEngine::kMaxTableCells);
    QVERIFY(original.size() <= DiffEngine::kMaxTextLength);

    const DiffTokens tokens = DiffEngine::diffWords(original, target);
    const DiffTokens expected{S(u"Dear"_qs), S(u" "_qs), S(u"team,"_qs), S(u" "_qs), D(middleA.chopped(1)),
                              I(middleB.chopped(1)), S(u" "_qs), S(u"regards"_qs)};
    QVERIFY(tokens == expected);

    const QString huge = QString(DiffEngine::kMaxTextLength, u'x') + u" y"_qs;
    QCOMPARE(describe(DiffEngine::diffWords(huge, u"z"_qs)), describe({D(huge), I(u"z"_qs)}));
    QCOMPARE(describe(DiffEngine::diffWords(QString(), huge)), describe({I(huge)}));
}

QTEST_GUILESS_MAIN(TestDiffEngine)
#include "tst_diffengine.moc"
