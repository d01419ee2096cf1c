// Stored hot-key combinations written for the desktops: the portal's trigger text, GNOME
// accelerators and words for people; and the GNOME custom-keybinding list as gsettings prints
// and takes it.
#include "platform/ShortcutText.h"
#include "platform/gnome/GnomeKeybinding.h"

#include <QTest>

using namespace lexiward;
using namespace Qt::StringLiterals;

class TestShortcutText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<quint32>("keyCode");
        QTest::addColumn<quint32>("modifiers");
        QTest::addColumn<QString>("portal");
        QTest::addColumn<QString>("gnome");
        QTest::addColumn<QString>("display");
        const QString none;  // absent
        QTest::newRow("default Control–Alt–Space") << 49u << 6144u << "CTRL+ALT+space" << "<Control><Alt>space"
                                                   << "Control\u2013Alt\u2013Space";
        QTest::newRow("Control–Return") << 36u << 4096u << "CTRL+Return" << "<Control>Return" << "Control\u2013Return";
        QTest::newRow("Super–Alt–R, modifiers in a fixed order")
            << 15u << (256u | 2048u) << "ALT+LOGO+r" << "<Alt><Super>r" << "Alt\u2013Super\u2013R";
        QTest::newRow("all four on P") << 35u << (256u | 512u | 2048u | 4096u) << "CTRL+ALT+SHIFT+LOGO+p"
                                       << "<Control><Alt><Shift><Super>p" << "Control\u2013Alt\u2013Shift\u2013Super\u2013P";
        QTest::newRow("letter A is key code 0") << 0u << 4096u << "CTRL+a" << "<Control>a" << "Control\u2013A";
        QTest::newRow("unknown key code") << 99u << 6144u << none << none << none;
        QTest::newRow("key code 10 is no letter") << 10u << 6144u << none << none << none;
        QTest::newRow("an unknown modifier bit") << 49u << (6144u | 1u) << none << none << none;
    }
    void texts()
    {
        QFETCH(quint32, keyCode);
        QFETCH(quint32, modifiers);
        QFETCH(QString, portal);
        QFETCH(QString, gnome);
        QFETCH(QString, display);
        const auto expect = [](const QString& s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(ShortcutText::portalTrigger(keyCode, modifiers), expect(portal));
        QCOMPARE(ShortcutText::gnomeAccelerator(keyCode, modifiers), expect(gnome));
        QCOMPARE(ShortcutText::display(keyCode, modifiers), expect(display));
    }

    void stringArrays_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty, typed") << "@as []" << QStringList{} << true;
        QTest::newRow("empty") << "[]" << QStringList{} << true;
        QTest::newRow("two paths") << "['/a/custom0/', '/a/custom1/']" << QStringList{u"/a/custom0/"_s, u"/a/custom1/"_s} << true;
        QTest::newRow("double quotes and escapes") << "[\"it's\", 'a\\'b', 'back\\\\slash', 'tab\\there']"
                                                   << QStringList{u"it's"_s, u"a'b"_s, u"back\\slash"_s, u"tab\there"_s} << true;
        QTest::newRow("unicode escape") << "['caf\\u00e9']" << QStringList{u"caf\u00e9"_s} << true;
        QTest::newRow("trailing newline from the tool") << "['/x/']\n" << QStringList{u"/x/"_s} << true;
        QTest::newRow("unterminated") << "['/x/" << QStringList{} << false;
        QTest::newRow("not an array") << "'/x/'" << QStringList{} << false;
        QTest::newRow("junk after the list") << "['/x/'] x" << QStringList{} << false;
        QTest::newRow("missing comma") << "['/x/' '/y/']" << QStringList{} << false;
    }
    void stringArrays()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QFETCH(bool, valid);
        const std::optional<QStringList> parsed = GnomeKeybinding::parseStringArray(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QCOMPARE(*parsed, values);
            // What we write reads back as the same list.
            QCOMPARE(GnomeKeybinding::parseStringArray(GnomeKeybinding::formatStringArray(values)), parsed);
        }
    }

    void quotedStringsRoundTrip()
    {
        for (const QString& value : {QStringLiteral("Lexiward: Rewrite Selection"), QStringLiteral("'quoted' \\ path"),
                                     QStringLiteral("line\nbreak"), QString()}) {
            QCOMPARE(GnomeKeybinding::parseString(GnomeKeybinding::quote(value)), std::optional<QString>(value));
        }
    }

    void ownPathIsAddedOnce_data()
    {
        const QString own = QString::fromLatin1(GnomeKeybinding::kOwnPath);
        const QString base = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("empty list") << QStringList{} << QStringList{own};
        QTest::newRow("others kept in order, ours last")
            << QStringList{base + u"custom1/"_s, base + u"custom0/"_s} << QStringList{base + u"custom1/"_s, base + u"custom0/"_s, own};
        QTest::newRow("already there: unchanged") << QStringList{base + u"custom0/"_s, own, base + u"custom2/"_s}
                                                  << QStringList{base + u"custom0/"_s, own, base + u"custom2/"_s};
    }
    void ownPathIsAddedOnce()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QCOMPARE(GnomeKeybinding::withOwnPath(before), after);
        QCOMPARE(GnomeKeybinding::withOwnPath(after), after);
    }

    void acceleratorsCompareAlike_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("Primary is Control, order free") << "<Primary><Alt>space" << "<Alt><Control>space" << true;
        QTest::newRow("modifier case") << "<CONTROL><alt>Space" << "<Control><Alt>space" << true;
        QTest::newRow("letter case") << "<Control>R" << "<Control>r" << true;
        QTest::newRow("another key") << "<Control><Alt>space" << "<Control><Alt>Return" << false;
        QTest::newRow("another modifier") << "<Control><Alt>space" << "<Control><Super>space" << false;
    }
    void acceleratorsCompareAlike()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(GnomeKeybinding::normalizedAccelerator(a) == GnomeKeybinding::normalizedAccelerator(b), same);
    }

    void rewriteCommandQuotesOnlyWhenNeeded()
    {
        QCOMPARE(GnomeKeybinding::rewriteCommand(QStringLiteral("/usr/bin/lexiward")),
                 QStringLiteral("/usr/bin/lexiward --rewrite"));
        QCOMPARE(GnomeKeybinding::rewriteCommand(QStringLiteral("/home/a b/it's/lexiward")),
                 QStringLiteral("'/home/a b/it'\\''s/lexiward' --rewrite"));
    }
};

QTEST_GUILESS_MAIN(TestShortcutText)
#include "tst_shortcuttext.moc"
