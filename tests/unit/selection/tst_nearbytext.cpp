#include "platform/fake/FakeAccessibilityApi.h"
#include "selection/NearbyText.h"

#include <QTest>

using namespace lexiward;

class TestNearbyText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cutBefore_data();
    void cutBefore();
    void cutAfter_data();
    void cutAfter();
    void windowIsBoundedAndCutAtLines();
    void aShortFieldIsSentWhole();
    void nothingAroundTheSelectionIsNoContext();
    void exclusions_data();
    void exclusions();
};

void TestNearbyText::cutBefore_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole field kept") << u"Hi team,\n"_qs << true << u"Hi team,\n"_qs;
    QTest::newRow("whole, leading blank lines dropped") << u"\n\n  Hi,\n"_qs << true << u"Hi,\n"_qs;
    QTest::newRow("cut: the partial first line goes") << u"ial line\nSecond line\nThird "_qs << false
                                                    << u"Second line\nThird "_qs;
    QTest::newRow("cut: no line break, at a sentence end") << u"ending one. Next sentence, then "_qs << false
                                                           << u"Next sentence, then "_qs;
    QTest::newRow("cut: no sentence end, between words") << u"rtial word and more "_qs << false << u"word and more "_qs;
    QTest::newRow("cut: one unbroken run") << u"abcdefghij"_qs << false << QString();
    QTest::newRow("a full stop inside a number is no sentence end") << u"was 3.5 points high. Then "_qs << false
                                                                    << u"Then "_qs;
}

void TestNearbyText::cutBefore()
{
    QFETCH(QString, before);
    QFETCH(bool, whole);
    QFETCH(QString, expected);
    QCOMPARE(NearbyText::cutBefore(before, whole), expected);
}

void TestNearbyText::cutAfter_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole field kept, trailing space dropped") << u"\nThanks, Ana\n\n"_qs << true << u"\nThanks, Ana"_qs;
    QTest::newRow("cut: the partial last line goes") << u" and so on.\nNext line\nPartial li"_qs << false
                                                     << u" and so on.\nNext line"_qs;
    QTest::newRow("cut: no line break, at a sentence end") << u" it works. Then it stopp"_qs << false
                                                           << u" it works."_qs;
    QTest::newRow("cut: no sentence end, between words") << u" and then some wor"_qs << false << u" and then some"_qs;
    QTest::newRow("cut: one unbroken run") << u"abcdefghij"_qs << false << QString();
}

void TestNearbyText::cutAfter()
{
    QFETCH(QString, after);
    QFETCH(bool, whole);
    QFETCH(QString, expected);
    QCOMPARE(NearbyText::cutAfter(after, whole), expected);
}

namespace {

CapturedText select(FakeElement& element, const std::shared_ptr<FakeElement>& ref, const QString& whole,
                    const QString& selected, const QString& app = u"org.gnome.gedit"_qs)
{
    const qint64 start = whole.indexOf(selected);
    element.setValue(whole, start, start + selected.size());
    return CapturedText{selected, CaptureMethod::accessibility, std::nullopt, ref, app};
}

constexpr NearbyText::Policy kOn{true, true};

}  // namespace

void TestNearbyText::windowIsBoundedAndCutAtLines()
{
    // Lines of 100 characters (99 and a line break) far beyond the window on both sides.
    const QString line = QString(u'x').repeated(9) + QString(u' ') + QString(u'y').repeated(89) + u'\n';
    const QString selected = u"the sentence to rewrite"_qs;
    const QString whole = line.repeated(40) + u"Intro: "_qs + selected + u'\n' + line.repeated(40);
    FakeAccessibilityApi api;
    auto element = std::make_shared<FakeElement>();
    const CapturedText capture = select(*element, element, whole, selected);
    const std::optional<NearbyContext> context = NearbyText(api).read(capture, kOn);
    QVERIFY(context);
    const qsizetype marker = context->text.indexOf(NearbyText::kSelectionMarker);
    QVERIFY(marker > 0);
    const QString before = context->text.left(marker);
    const QString after = context->text.mid(marker + NearbyText::kSelectionMarker.size());
    // Whole lines only: the 1,500 characters before start inside a line, so that line goes.
    QVERIFY(before.size() <= NearbyText::kBefore);
    QCOMPARE(before, line.repeated(14) + u"Intro: "_qs);
    QVERIFY(after.size() <= NearbyText::kAfter);
    QCOMPARE(after, QString(u'\n') + line.repeated(4).chopped(1));
    QVERIFY(!context->text.contains(selected));  // the selection itself goes as the text to rewrite
}

void TestNearbyText::aShortFieldIsSentWhole()
{
    FakeAccessibilityApi api;
    auto element = std::make_shared<FakeElement>();
    const CapturedText capture =
        select(*element, element, u"Hi team,\nthe build is broken\nThanks, Ana"_qs, u"the build is broken"_qs);
    const std::optional<NearbyContext> context = NearbyText(api).read(capture, kOn);
    QVERIFY(context);
    QCOMPARE(context->text, u"Hi team,\n"_qs + NearbyText::kSelectionMarker + u"\nThanks, Ana"_qs);
}

void TestNearbyText::nothingAroundTheSelectionIsNoContext()
{
    FakeAccessibilityApi api;
    auto element = std::make_shared<FakeElement>();
    const CapturedText capture = select(*element, element, u"  the whole field \n"_qs, u"the whole field"_qs);
    QVERIFY(!NearbyText(api).read(capture, kOn));
}

void TestNearbyText::exclusions_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("switched off") << u"off"_qs;
    QTest::newRow("application off") << u"app off"_qs;
    QTest::newRow("captured through the clipboard") << u"clipboard"_qs;
    QTest::newRow("a password field") << u"password"_qs;
    QTest::newRow("a password field by subrole") << u"password subrole"_qs;
    QTest::newRow("a terminal element") << u"terminal role"_qs;
    QTest::newRow("a terminal application") << u"terminal app"_qs;
    QTest::newRow("a password manager") << u"password manager"_qs;
    QTest::newRow("the selection moved since the capture") << u"moved"_qs;
}

void TestNearbyText::exclusions()
{
    QFETCH(QString, why);
    FakeAccessibilityApi api;
    auto element = std::make_shared<FakeElement>();
    CapturedText capture =
        select(*element, element, u"Hi team,\nthe build is broken\nThanks, Ana"_qs, u"the build is broken"_qs);
    NearbyText::Policy policy = kOn;
    if (why == u"off") {
        policy.switchedOn = false;
    } else if (why == u"app off") {
        policy.appEnabled = false;
    } else if (why == u"clipboard") {
        capture.method = CaptureMethod::clipboard;
        capture.axElement = nullptr;
    } else if (why == u"password") {
        element->role = u"AXSecureTextField"_qs;
    } else if (why == u"password subrole") {
        element->subrole = u"AXSecureTextField"_qs;
    } else if (why == u"terminal role") {
        element->role = u"terminal"_qs;
    } else if (why == u"terminal app") {
        capture.sourceBundleIdentifier = u"kitty"_qs;
    } else if (why == u"password manager") {
        capture.sourceBundleIdentifier = u"org.keepassxc.KeePassXC"_qs;
    } else if (why == u"moved") {
        element->select(0, 8);
    }
    QVERIFY(!NearbyText(api).read(capture, policy));
    if (why == u"off" || why == u"app off" || why == u"clipboard" || why == u"terminal app" ||
        why == u"password manager") {
        QCOMPARE(api.rangeReads, 0);  // decided before anything of the field is read
    }
    // The same capture with nothing in the way has a context: the case above is what refused it.
    FakeAccessibilityApi fresh;
    auto plain = std::make_shared<FakeElement>();
    const CapturedText control =
        select(*plain, plain, u"Hi team,\nthe build is broken\nThanks, Ana"_qs, u"the build is broken"_qs);
    QVERIFY(NearbyText(fresh).read(control, kOn));
}

QTEST_GUILESS_MAIN(TestNearbyText)
#include "tst_nearbytext.moc"
