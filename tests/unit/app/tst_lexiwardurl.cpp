// lexiward:// URLs: which ones act, and how the launch-at-login query is read.
#include "app/LexiwardUrl.h"

#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(std::optional<lexiward::UrlAction>)

class TestLexiwardUrl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void actions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<UrlAction>>("expected");
        const std::optional<UrlAction> none;
        const std::optional<UrlAction> on = UrlAction{SetLaunchAtLogin{true}};
        const std::optional<UrlAction> off = UrlAction{SetLaunchAtLogin{false}};
        QTest::newRow("settings") << u"lexiward://settings"_qs << std::optional<UrlAction>(OpenSettings{});
        QTest::newRow("settings with a path") << u"lexiward://settings/general"_qs
                                              << std::optional<UrlAction>(OpenSettings{});
        QTest::newRow("onboarding") << u"lexiward://onboarding"_qs << std::optional<UrlAction>(OpenOnboarding{});
        QTest::newRow("scheme in capitals") << u"LEXIWARD://settings"_qs << none;
        QTest::newRow("host in capitals") << u"lexiward://Settings"_qs << none;
        QTest::newRow("other scheme") << u"https://settings"_qs << none;
        QTest::newRow("no scheme") << u"settings"_qs << none;
        QTest::newRow("no host") << u"lexiward://"_qs << none;
        QTest::newRow("unknown host") << u"lexiward://about"_qs << none;
        QTest::newRow("login on") << u"lexiward://launch-at-login?enabled=1"_qs << on;
        QTest::newRow("login off") << u"lexiward://launch-at-login?enabled=0"_qs << off;
        QTest::newRow("login, no query") << u"lexiward://launch-at-login"_qs << off;
        QTest::newRow("login, empty value") << u"lexiward://launch-at-login?enabled="_qs << off;
        QTest::newRow("login, no value") << u"lexiward://launch-at-login?enabled"_qs << off;
        QTest::newRow("login, other value") << u"lexiward://launch-at-login?enabled=true"_qs << off;
        QTest::newRow("login, first item wins") << u"lexiward://launch-at-login?enabled=0&enabled=1"_qs << off;
        QTest::newRow("login, after another item") << u"lexiward://launch-at-login?x=2&enabled=1"_qs << on;
        QTest::newRow("login, encoded value") << u"lexiward://launch-at-login?enabled=%31"_qs << on;
        QTest::newRow("login, fragment") << u"lexiward://launch-at-login?enabled=1#x"_qs << on;
        QTest::newRow("login, name in capitals") << u"lexiward://launch-at-login?Enabled=1"_qs << off;
    }
    void actions()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<UrlAction>, expected);
        QCOMPARE(urlAction(url), expected);
    }
};

QTEST_APPLESS_MAIN(TestLexiwardUrl)
#include "tst_lexiwardurl.moc"
