// The parts of the settings and onboarding windows: the startup-applications page per desktop,
// the symbols (theme or own drawing) and the status line's symbol per connection state.
#include "windows/StartupApplicationsSettings.h"
#include "windows/StatusLine.h"
#include "windows/Symbols.h"
#include "windows/WindowStyle.h"

#include <QDir>
#include <QIcon>
#include <QPainter>
#include <QTest>

using namespace lexiward;
using Symbol = Symbols::Symbol;

class TestWindowParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startupApplicationsPerDesktop_data();
    void startupApplicationsPerDesktop();
    void drawnSymbols();
    void themeSymbolsAreTinted();
    void statusLineSymbols();
};

void TestWindowParts::startupApplicationsPerDesktop_data()
{
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    const QStringList none;
    QTest::newRow("gnome") << u"GNOME"_qs << QStringList{u"gnome-session-properties"_qs}
                           << u"/usr/bin/gnome-session-properties"_qs << none;
    QTest::newRow("ubuntu gnome") << u"ubuntu:GNOME"_qs << QStringList{u"gnome-session-properties"_qs}
                                  << u"/usr/bin/gnome-session-properties"_qs << none;
    QTest::newRow("gnome without the tool") << u"GNOME"_qs << none << QString() << none;
    QTest::newRow("kde") << u"KDE"_qs << QStringList{u"systemsettings"_qs, u"kcmshell5"_qs}
                         << u"/usr/bin/systemsettings"_qs << QStringList{u"kcm_autostart"_qs};
    QTest::newRow("kde, older") << u"KDE"_qs << QStringList{u"kcmshell5"_qs} << u"/usr/bin/kcmshell5"_qs
                                << QStringList{u"kcm_autostart"_qs};
    QTest::newRow("xfce") << u"XFCE"_qs << QStringList{u"xfce4-session-settings"_qs}
                          << u"/usr/bin/xfce4-session-settings"_qs << none;
    QTest::newRow("cinnamon") << u"X-Cinnamon"_qs << QStringList{u"cinnamon-settings"_qs}
                              << u"/usr/bin/cinnamon-settings"_qs << QStringList{u"startup"_qs};
    QTest::newRow("mate") << u"MATE"_qs << QStringList{u"mate-session-properties"_qs}
                          << u"/usr/bin/mate-session-properties"_qs << none;
    QTest::newRow("lxqt") << u"LXQt"_qs << QStringList{u"lxqt-config-session"_qs}
                          << u"/usr/bin/lxqt-config-session"_qs << none;
    QTest::newRow("openbox") << u"openbox"_qs << QStringList{u"gnome-session-properties"_qs} << QString() << none;
    QTest::newRow("unset") << QString() << QStringList{u"gnome-session-properties"_qs} << QString() << none;
}

void TestWindowParts::startupApplicationsPerDesktop()
{
    QFETCH(QString, desktop);
    QFETCH(QStringList, installed);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const auto command = StartupApplicationsSettings::forDesktop(desktop, [&](const QString& name) {
        return installed.contains(name) ? u"/usr/bin/"_qs + name : QString();
    });
    QCOMPARE(command.has_value(), !program.isEmpty());
    if (command) {
        QCOMPARE(command->program, program);
        QCOMPARE(command->arguments, arguments);
    }
}

void TestWindowParts::drawnSymbols()
{
    const Symbol all[] = {Symbol::checkmarkCircleFill, Symbol::exclamationTriangleFill, Symbol::exclamationCircleFill,
                          Symbol::infoCircle,          Symbol::clock,                   Symbol::lockFill,
                          Symbol::handRaisedFill,      Symbol::textBadgeCheckmark};
    QSet<QByteArray> distinct;
    for (Symbol symbol : all) {
        const QImage image = Symbols::drawn(symbol, WindowStyle::kOrange, 32, 2.0).toImage();
        QCOMPARE(image.size(), QSize(64, 64));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++inked;
                    QCOMPARE(pixel.rgb(), WindowStyle::kOrange.rgb());  // only the tint, no other colour
                }
            }
        }
        QVERIFY2(inked > 64 && inked < 64 * 64 * 3 / 4, qPrintable(QString::number(inked)));
        distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QCOMPARE(distinct.size(), qsizetype(std::size(all)));

    // A sheet of every symbol, large and at the size the windows use, for review.
    QImage sheet(QSize(int(std::size(all)) * 72, 100), QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (size_t i = 0; i < std::size(all); ++i) {
        painter.drawPixmap(int(i) * 72 + 4, 4, Symbols::drawn(all[i], WindowStyle::kOrange, 64));
        painter.drawPixmap(int(i) * 72 + 28, 76, Symbols::drawn(all[i], WindowStyle::kGreen, 16));
    }
    painter.end();
    QDir().mkpath(QStringLiteral(LEXIWARD_ARTIFACT_DIR));
    QVERIFY(sheet.save(QStringLiteral(LEXIWARD_ARTIFACT_DIR "/symbols.png")));
}

void TestWindowParts::themeSymbolsAreTinted()
{
    // Without a theme the symbols are drawn.
    QIcon::setThemeName(u"lexiward-no-such-theme"_qs);
    QVERIFY(Symbols::themeIconFor(Symbol::infoCircle).isEmpty());
    QCOMPARE(Symbols::pixmap(Symbol::infoCircle, Qt::red, 16).toImage(),
             Symbols::drawn(Symbol::infoCircle, Qt::red, 16).toImage());

    // A theme with a fitting monochrome icon lends its shape, painted in the asked tint.
    // (The test theme: a black square as the information icon, a two-colour warning icon.)
    QIcon::setThemeSearchPaths({QStringLiteral(LEXIWARD_TEST_DATA_DIR "/icons")});
    QIcon::setThemeName(u"lexiward-test"_qs);
    QCOMPARE(Symbols::themeIconFor(Symbol::infoCircle), u"dialog-information-symbolic"_qs);
    QVERIFY(Symbols::themeIconFor(Symbol::handRaisedFill).isEmpty());  // never from a theme
    const QImage themed = Symbols::pixmap(Symbol::infoCircle, Qt::red, 16).toImage();
    QVERIFY(themed != Symbols::drawn(Symbol::infoCircle, Qt::red, 16).toImage());
    QCOMPARE(themed.pixelColor(8, 8).rgb(), QColor(Qt::red).rgb());  // the test icon is a filled square
    QCOMPARE(themed.pixelColor(0, 0).alpha(), 0);
    // A full-colour icon under a symbolic name would lose its details in one tint: drawn instead.
    QVERIFY(QIcon::hasThemeIcon(u"dialog-warning-symbolic"_qs));
    QVERIFY(Symbols::themeIconFor(Symbol::exclamationTriangleFill).isEmpty());
    QCOMPARE(Symbols::pixmap(Symbol::exclamationTriangleFill, Qt::red, 16).toImage(),
             Symbols::drawn(Symbol::exclamationTriangleFill, Qt::red, 16).toImage());
}

void TestWindowParts::statusLineSymbols()
{
    StatusLine line(true);
    const struct {
        ProviderConnectionState state;
        Symbol symbol;
        QColor colour;
    } rows[] = {
        {ProviderConnectionState::idle, Symbol::infoCircle, WindowStyle::secondary(&line)},
        {ProviderConnectionState::testing, Symbol::clock, WindowStyle::secondary(&line)},
        {ProviderConnectionState::connected, Symbol::checkmarkCircleFill, WindowStyle::kGreen},
        {ProviderConnectionState::failed, Symbol::exclamationTriangleFill, WindowStyle::kOrange},
    };
    for (const auto& row : rows) {
        line.setConnectionStatus(u"message"_qs, row.state);
        QCOMPARE(line.symbol(), row.symbol);
        QCOMPARE(line.tint(), row.colour);
        QCOMPARE(line.accessibleName(), u"message"_qs);
        QCOMPARE(line.text(), u"message"_qs);
    }
}

QTEST_MAIN(TestWindowParts)
#include "tst_windowparts.moc"
