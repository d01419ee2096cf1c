#include "platform/xdg/XdgLoginItemService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;
using Status = LoginItemService::Status;

class TestLaunchAtLogin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void autostartEntryLifecycle();
    void notInstalledCannotRegister();
    void unwritableFolderIsReported();
    void execQuoting();
};

void TestLaunchAtLogin::autostartEntryLifecycle()
{
    QTemporaryDir dir;
    const QString autostart = dir.filePath(u"config/autostart"_qs);
    XdgLoginItemService service(autostart, u"/usr/bin/lexiward"_qs, true);
    QCOMPARE(service.status(), Status::notRegistered);

    QCOMPARE(service.registerItem(), std::nullopt);  // the folder is created
    QCOMPARE(service.status(), Status::enabled);
    QFile entry(service.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray content = entry.readAll();
    QVERIFY(content.startsWith("[Desktop Entry]\n"));
    QVERIFY(content.contains("\nExec=\"/usr/bin/lexiward\"\n"));
    QVERIFY(content.contains("\nType=Application\n"));
    entry.close();

    // Turned off from the desktop's startup settings: not registered until registered again.
    QVERIFY(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    QCOMPARE(service.status(), Status::notRegistered);
    QCOMPARE(service.registerItem(), std::nullopt);
    QCOMPARE(service.status(), Status::enabled);

    // Another copy's entry is not ours.
    XdgLoginItemService other(autostart, u"/opt/lexiward/bin/lexiward"_qs, true);
    QCOMPARE(other.status(), Status::notRegistered);

    QCOMPARE(service.unregisterItem(), std::nullopt);
    QVERIFY(!QFile::exists(service.entryPath()));
    QCOMPARE(service.unregisterItem(), std::nullopt);  // nothing to remove
}

void TestLaunchAtLogin::notInstalledCannotRegister()
{
    QTemporaryDir dir;
    XdgLoginItemService service(dir.path(), u"/home/dev/build/lexiward"_qs, false);
    QCOMPARE(service.status(), Status::notFound);
    QVERIFY(service.registerItem().has_value());
    QVERIFY(QDir(dir.path()).isEmpty());
}

void TestLaunchAtLogin::unwritableFolderIsReported()
{
    // A plain file where the configuration folder should be: no one, root included, can create it.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(u"config"_qs));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString autostart = dir.filePath(u"config/autostart"_qs);
    XdgLoginItemService service(autostart, u"/usr/bin/lexiward"_qs, true);
    QCOMPARE(service.registerItem(), std::optional(u"The autostart folder %1 cannot be written."_qs.arg(autostart)));
    QCOMPARE(service.status(), Status::notRegistered);
}

void TestLaunchAtLogin::execQuoting()
{
    QCOMPARE(XdgLoginItemService::quotedExec(u"/opt/My Apps/lexiward"_qs), u"\"/opt/My Apps/lexiward\""_qs);
    QCOMPARE(XdgLoginItemService::quotedExec(u"/a$b/100%/x\"y"_qs), u"\"/a\\\\$b/100%%/x\\\\\"y\""_qs);
}

QTEST_GUILESS_MAIN(TestLaunchAtLogin)
#include "tst_launchatlogin.moc"
