// `lexiward --rewrite` (what a GNOME keybinding runs) reaching the running Lexiward: with a
// sentence selected in the Qt test editor, the command exits at once and the running instance
// shows its card for the selection, without taking the focus; the D-Bus action refuses what it
// does not know.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

namespace {

QString xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(5000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

QStringList visibleWindows(qint64 pid)
{
    const QString out =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

QString activePid()
{
    return xdotool({QStringLiteral("getactivewindow"), QStringLiteral("getwindowpid")});
}

}  // namespace

class TestRewriteCommand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD")) {
            QSKIP("needs the private desktop session (scripts/desktop-session.sh)");
        }
        QVERIFY(m_config.isValid());
        QVERIFY(QDir(m_config.path()).mkpath(QStringLiteral("lexiward")));
        QFile settings(m_config.filePath(QStringLiteral("lexiward/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // The on-device demo with onboarding done; the test editor belongs to no named group.
        settings.write(R"({"selectedProvider": "demo", "onboardingCompleted": true, "enabled_other_apps": true})");
        settings.close();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        m_env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_env.remove(QStringLiteral("NO_AT_BRIDGE"));
    }
    void cleanupTestCase()
    {
        for (QProcess* process : {&m_lexiward, &m_editor}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    }

    void theCommandReachesTheRunningInstance()
    {
        m_editor.setProcessEnvironment(m_env);
        m_editor.start(QStringLiteral(LEXIWARD_TEST_EDITOR), {});
        QVERIFY(m_editor.waitForStarted());
        QCOMPARE(editorCommand({}), QStringLiteral("ready"));
        const QString sentence = QStringLiteral("Tomorrow we meets at ten for discuss the plan.");
        editorCommand(QStringLiteral("set multi ") + QString::fromLatin1(QUrl::toPercentEncoding(sentence)));
        editorCommand(QStringLiteral("focus multi"));
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--pid"),
                 QString::number(m_editor.processId()), QStringLiteral("windowactivate"), QStringLiteral("--sync")});
        QTRY_COMPARE_WITH_TIMEOUT(activePid(), QString::number(m_editor.processId()), 5000);
        editorCommand(QStringLiteral("select multi 0 %1").arg(sentence.size()));

        m_lexiward.setProcessEnvironment(m_env);
        m_lexiward.setProcessChannelMode(QProcess::MergedChannels);
        m_lexiward.start(QStringLiteral(LEXIWARD_BINARY), {});
        QVERIFY(m_lexiward.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("com.lexiward.Lexiward")), 10000);
        QTest::qWait(300);  // the tray icon settles
        const QStringList before = visibleWindows(m_lexiward.processId());

        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(QStringLiteral(LEXIWARD_BINARY), {QStringLiteral("--rewrite")});
        QVERIFY(command.waitForFinished(10000));
        QCOMPARE(command.exitCode(), 0);

        // The card of the running instance, for the editor's selection, and the editor keeps the focus.
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(m_lexiward.processId()).size() > before.size(), 5000);
        QCOMPARE(activePid(), QString::number(m_editor.processId()));
        QVERIFY(m_lexiward.state() == QProcess::Running);
    }

    void unknownActionsAndArgumentsAreRefused()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("com.lexiward.Lexiward"), QStringLiteral("/com/lexiward/Lexiward"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
        call << QStringLiteral("format-disk") << QVariantList() << QVariantMap();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));

        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(QStringLiteral(LEXIWARD_BINARY), {QStringLiteral("--rewrite"), QStringLiteral("lexiward://settings")});
        QVERIFY(command.waitForFinished(10000));
        QCOMPARE(command.exitCode(), 2);
    }

private:
    QString editorCommand(const QString& line)
    {
        if (!line.isEmpty()) {
            m_editor.write(line.toUtf8() + '\n');
        }
        if (!m_editor.canReadLine() && !m_editor.waitForReadyRead(5000)) {
            return {};
        }
        return QString::fromUtf8(m_editor.readLine()).trimmed();
    }

    QTemporaryDir m_config;
    QProcessEnvironment m_env;
    QProcess m_editor;
    QProcess m_lexiward;
};

QTEST_GUILESS_MAIN(TestRewriteCommand)
#include "tst_rewritecommand.moc"
