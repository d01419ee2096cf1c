// The program's shortcut route in a Wayland session: under KDE it registers through the
// GlobalShortcuts portal and a press of that shortcut reaches it; under GNOME (Mutter, no portal
// backend) it relies on the keybinding, writes nothing to GNOME's settings on its own, and
// `lexiward --rewrite` reaches it. A press there that does nothing (no window in front, nothing
// selected) says why in a notification and in the log. A Lexiward started while an editor is
// already in front acts there at once: started by the command itself, and for the next command.
#include "support/NotificationServerStub.h"
#include "support/TargetEditor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestSessionShortcut : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QSKIP("needs the private Wayland session (scripts/wayland-session.sh)");
        }
        QVERIFY2(m_notifications.start(), "another notification service holds the name");
        QVERIFY(QDir(m_config.path()).mkpath(QStringLiteral("lexiward")));
        QFile settings(m_config.filePath(QStringLiteral("lexiward/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"selectedProvider": "demo", "onboardingCompleted": true, "enabled_other_apps": true})");
        settings.close();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_lexiward.setProcessEnvironment(m_env);
        m_lexiward.setProcessChannelMode(QProcess::MergedChannels);
        m_lexiward.start(QStringLiteral(LEXIWARD_BINARY), {});
        QVERIFY(m_lexiward.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.lexiward.Lexiward")), 15000);
    }
    void cleanupTestCase()
    {
        if (m_lexiward.state() != QProcess::NotRunning) {
            m_lexiward.terminate();
            if (!m_lexiward.waitForFinished(5000)) {
                m_lexiward.kill();
                m_lexiward.waitForFinished();
            }
        }
    }

    void theRouteFitsTheDesktop()
    {
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) {
            QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("shortcut through a GNOME keybinding")), 5000);
            // Nothing is added to GNOME's shortcuts without the user's word.
            QProcess tool;
            tool.setProcessEnvironment(m_env);
            tool.start(QStringLiteral("gsettings"), {QStringLiteral("get"),
                                                     QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                                     QStringLiteral("custom-keybindings")});
            QVERIFY(tool.waitForFinished(5000));
            QVERIFY(!QString::fromUtf8(tool.readAllStandardOutput()).contains(QLatin1String("lexiward")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("shortcut through the GlobalShortcuts portal")), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("Registered shortcut")), 10000);
            // The desktop triggers the bound shortcut (KDE's own way of running it, as from its
            // settings); the keys themselves are typed in tst_portalhotkey.
            QDBusMessage invoke = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/component/lexiward"),
                QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"));
            invoke << QStringLiteral("rewrite");
            QCOMPARE(QDBusConnection::sessionBus().call(invoke).type(), QDBusMessage::ReplyMessage);
            QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("Received Global Shortcut")), 5000);
        }
    }

    void theCommandReachesIt()
    {
        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(QStringLiteral(LEXIWARD_BINARY), {QStringLiteral("--rewrite")});
        QVERIFY(command.waitForFinished(10000));
        QCOMPARE(command.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(output().contains(QLatin1String("Rewrite requested over D-Bus")), 5000);
    }

    void aPressThatDoesNothingSaysWhy()
    {
        // Every press above was told about, in the log and on screen: nothing is in front of this
        // session, or nothing is selected in what is.
        const qsizetype presses = qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME")) ? 1 : 2;
        QTRY_VERIFY_WITH_TIMEOUT(output().count(QLatin1String("Press: ")) >= presses, 5000);
        // (The desktop's own services notify too: the KDE portal says a remote-control session started.)
        const auto ours = [this] {
            QList<lexiward::NotificationServerStub::Received> fromLexiward;
            for (const auto& notice : std::as_const(m_notifications.received)) {
                if (notice.appName == QLatin1String("Lexiward")) {
                    fromLexiward.append(notice);
                }
            }
            return fromLexiward;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!ours().isEmpty(), 5000);
        for (const auto& notice : ours()) {
            QVERIFY2(notice.summary == QLatin1String("Lexiward can't tell which app is in front") ||
                         notice.summary == QLatin1String("Nothing selected here"),
                     qPrintable(notice.summary));
        }
    }

    void aLexiwardStartedAfterTheFocusActsThere()
    {
        // The instance above goes; an editor is in front, its words selected, before the next starts.
        cleanupTestCase();
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("com.lexiward.Lexiward")),
                                 5000);
        lexiward::Editor editor(lexiward::Toolkit::qt, {}, lexiward::EditorDisplay::wayland);
        QVERIFY(editor.ready());
        // (The compositor focuses a new window.)
        QTRY_COMPARE_WITH_TIMEOUT(editor.command(QStringLiteral("active")), QStringLiteral("yes"), 10'000);
        const QString words = QStringLiteral("see you on thursday");
        editor.set(QStringLiteral("multi"), QStringLiteral("Then ") + words + QStringLiteral(" at ten."));
        editor.command(QStringLiteral("focus multi"));
        editor.command(QStringLiteral("select multi 5 %1").arg(5 + words.size()));

        // The command starts Lexiward, whose first task is the press; then the running one gets another.
        m_output.clear();
        m_lexiward.start(QStringLiteral(LEXIWARD_BINARY), {QStringLiteral("--rewrite")});
        QVERIFY(m_lexiward.waitForStarted());
        const QString captured =
            QStringLiteral("Press: %1 characters captured through accessibility in").arg(words.size());
        QTRY_VERIFY2_WITH_TIMEOUT(output().count(captured) == 1, qPrintable(output()), 15'000);
        // Seen: the card's window is mapped on the X server (XWayland), and the editor kept the focus.
        QTRY_VERIFY_WITH_TIMEOUT(!cardWindows().isEmpty(), 5000);
        QCOMPARE(editor.command(QStringLiteral("active")), QStringLiteral("yes"));
        // The running instance answers the next press too. (Over the same selection with the card up,
        // that press hands the card the keyboard, where the compositor lets it: not asserted here.)
        theCommandReachesIt();
        QTRY_VERIFY2_WITH_TIMEOUT(output().count(captured) == 2, qPrintable(output()), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!cardWindows().isEmpty(), 5000);
        QVERIFY(!output().contains(QLatin1String("can't tell")) &&
                !output().contains(QLatin1String("is unknown")));
    }

private:
    /** Lexiward's mapped windows titled as the card (the Rewrite button is titled "Rewrite"). */
    QStringList cardWindows()
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(m_lexiward.processId()), QStringLiteral("--name"),
                      QStringLiteral("^Lexiward$")});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString output()
    {
        m_output += QString::fromUtf8(m_lexiward.readAll());
        return m_output;
    }

    lexiward::NotificationServerStub m_notifications;
    QTemporaryDir m_config;
    QProcessEnvironment m_env;
    QProcess m_lexiward;
    QString m_output;
};

QTEST_GUILESS_MAIN(TestSessionShortcut)
#include "tst_sessionshortcut.moc"
