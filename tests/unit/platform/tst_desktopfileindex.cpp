#include "platform/xdg/DesktopFileIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward;

class TestDesktopFileIndex : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesWmClass_data();
    void matchesWmClass();

private:
    static void write(const QString& dir, const QString& name, const QString& body)
    {
        QDir().mkpath(dir);
        QFile file(dir + u'/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body.toUtf8());
    }
};

void TestDesktopFileIndex::matchesWmClass_data()
{
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("expected");
    QTest::newRow("StartupWMClass") << u"kwrite"_qs << u"kwrite"_qs << u"org.kde.kwrite"_qs;
    QTest::newRow("StartupWMClass, any case") << u"xterm"_qs << u"XTerm"_qs << u"debian-xterm"_qs;
    QTest::newRow("last part of the id") << u"pluma"_qs << u"Pluma"_qs << u"org.mate.pluma"_qs;
    QTest::newRow("Exec program") << u"geany"_qs << u"Geany"_qs << u"org.geany.Geany"_qs;
    QTest::newRow("Icon") << u"featherpad"_qs << u"FeatherPad"_qs << u"fp"_qs;
    QTest::newRow("never an interpreter") << u"python3"_qs << u"Python3"_qs << QString();
    QTest::newRow("user's own file first") << u"mousepad"_qs << u"Mousepad"_qs << u"my-mousepad"_qs;
    QTest::newRow("actions are not the entry") << u"newdoc"_qs << u"Newdoc"_qs << QString();
    QTest::newRow("unknown") << u"nothing"_qs << u"Nothing"_qs << QString();
}

void TestDesktopFileIndex::matchesWmClass()
{
    QFETCH(QString, instance);
    QFETCH(QString, className);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString user = root.filePath(u"user"_qs);
    const QString system = root.filePath(u"system"_qs);
    write(system, u"org.kde.kwrite.desktop"_qs, u"[Desktop Entry]\nExec=kwrite %U\nStartupWMClass=kwrite\n"_qs);
    write(system, u"debian-xterm.desktop"_qs, u"[Desktop Entry]\nExec=xterm\nIcon=mini.xterm\nStartupWMClass=XTerm\n"_qs);
    write(system, u"org.mate.pluma.desktop"_qs, u"[Desktop Entry]\nExec=pluma %U\n"_qs);
    write(system, u"org.geany.Geany.desktop"_qs, u"[Desktop Entry]\nExec=env GTK_THEME=x geany %F\n"_qs);
    write(system, u"fp.desktop"_qs, u"[Desktop Entry]\nExec=/opt/fp/run.sh\nIcon=featherpad\n"_qs);
    write(system, u"tool.desktop"_qs, u"[Desktop Entry]\nExec=python3 /usr/share/tool/main.py\nIcon=/x/y.png\n"_qs);
    write(system, u"org.xfce.mousepad.desktop"_qs, u"[Desktop Entry]\nStartupWMClass=Mousepad\n"_qs);
    write(user, u"my-mousepad.desktop"_qs, u"[Desktop Entry]\nStartupWMClass=mousepad\n"_qs);
    write(system, u"writer.desktop"_qs,
          u"[Desktop Entry]\nExec=office --writer\n\n[Desktop Action NewDocument]\nExec=newdoc\nIcon=newdoc\n"_qs);
    const DesktopFileIndex index = DesktopFileIndex::scan({user, system});
    QCOMPARE(index.match(instance, className), expected);
}

QTEST_GUILESS_MAIN(TestDesktopFileIndex)
#include "tst_desktopfileindex.moc"
