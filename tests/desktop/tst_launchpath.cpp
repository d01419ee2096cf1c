// Lexiward started the way desktops start it: the installed desktop file is D-Bus activatable,
// so a launcher (gio launch, KDE's launcher) has the bus start `lexiward --gapplication-service`
// and then calls Activate. That is a launch: onboarding on a fresh profile, nothing on a
// finished one, never Settings; starting it again while it runs opens Settings. And requests
// that the bus queued while Lexiward was still starting are all handled once it is up, without
// a crash (under KDE the start-up waits for the RemoteDesktop portal in a local event loop).
//
// Runs in the private X11 session and, as a fault test, in the private KWin session.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

const QString kName = QStringLiteral("com.lexiward.Lexiward");
const QString kPath = QStringLiteral("/com/lexiward/Lexiward");
const QString kInterface = QStringLiteral("org.freedesktop.Application");

QString run(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    tool.waitForFinished(20000);
    return QString::fromUtf8(tool.readAll()).trimmed();
}

bool hasVisibleWindow(qint64 pid, const QString& title)
{
    return !run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                            QString::number(pid), QStringLiteral("--name"), u'^' + title + u'$'})
                .isEmpty();
}

QDBusConnectionInterface* bus()
{
    return QDBusConnection::sessionBus().interface();
}

qint64 ownerPid()
{
    const QDBusReply<uint> pid = bus()->servicePid(kName);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

QDBusMessage applicationCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kName, kPath, kInterface, method);
    call.setArguments(arguments);
    return call;
}

// A round trip through Lexiward's GUI thread: everything the bus delivered before it is handled.
bool roundTrip()
{
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        kName, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    return QDBusConnection::sessionBus().call(introspect, QDBus::Block, 20000).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

class TestLaunchPath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") ||
            qEnvironmentVariableIsEmpty("XDG_DATA_HOME")) {
            QSKIP("needs a private session (scripts/desktop-session.sh or scripts/wayland-session.sh)");
        }
        QVERIFY(!bus()->isServiceRegistered(kName).value());
        // What `cmake --install` puts on a machine, in a scratch root.
        QVERIFY(m_root.isValid());
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), m_root.path());
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(LEXIWARD_BUILD_DIR)});
        QVERIFY(install.waitForFinished(60000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        const QString prefix = m_root.path() + QStringLiteral(LEXIWARD_INSTALL_PREFIX);
        m_binary = prefix + QStringLiteral("/bin/lexiward");
        QVERIFY(QFile::exists(m_binary));

        // The installed desktop file, pointed at the scratch copy of the binary (its TryExec
        // names the real install location); everything else as installed.
        QFile desktop(prefix + QStringLiteral("/share/applications/com.lexiward.Lexiward.desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        QString entry = QString::fromUtf8(desktop.readAll());
        QVERIFY(entry.contains(QLatin1String("\nDBusActivatable=true\n")));
        entry.replace(QRegularExpression(QStringLiteral("^TryExec=.*$"), QRegularExpression::MultilineOption),
                      QStringLiteral("TryExec=") + m_binary);
        QVERIFY(QDir().mkpath(m_launcher.filePath(QStringLiteral("applications"))));
        m_desktopFile = m_launcher.filePath(QStringLiteral("applications/com.lexiward.Lexiward.desktop"));
        QFile copy(m_desktopFile);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(entry.toUtf8());
        copy.close();

        QFile service(prefix + QStringLiteral("/share/dbus-1/services/com.lexiward.Lexiward.service"));
        QVERIFY(service.open(QIODevice::ReadOnly));
        m_serviceTemplate = QString::fromUtf8(service.readAll());
        QVERIFY(m_serviceTemplate.contains(QLatin1String("--gapplication-service")));
        m_serviceFile = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/dbus-1/services/com.lexiward.Lexiward.service");
    }

    void cleanup()
    {
        stopLexiward();
        QFile::remove(m_serviceFile);
        reloadBus();
    }

    // The desktop's launch, then a second start while Lexiward runs.
    void launchIsNotReopen_data()
    {
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<bool>("onboarded");
        QTest::newRow("gtk-launch, first run") << u"gtk-launch"_qs << false;
        QTest::newRow("gtk-launch, onboarding done") << u"gtk-launch"_qs << true;
        QTest::newRow("KDE-style Activate, onboarding done") << u"activate"_qs << true;
        QTest::newRow("KDE-style Activate, first run") << u"activate"_qs << false;
        // gio launch runs the file's Exec line, as desktops without D-Bus activation do.
        QTest::newRow("gio launch, first run") << u"gio"_qs << false;
        QTest::newRow("gio launch, onboarding done") << u"gio"_qs << true;
    }
    void launchIsNotReopen()
    {
        QFETCH(QString, launcher);
        QFETCH(bool, onboarded);
        prepareService(onboarded);

        launch(launcher);
        QTRY_VERIFY_WITH_TIMEOUT((m_pid = ownerPid()) > 0, 30000);
        QVERIFY(roundTrip());  // the launcher's own Activate has been handled
        if (onboarded) {
            QTest::qWait(500);  // time for a window that would be mapped
            QVERIFY(!hasVisibleWindow(m_pid, u"Onboarding"_qs));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(hasVisibleWindow(m_pid, u"Onboarding"_qs), 20000);
        }
        QVERIFY2(!hasVisibleWindow(m_pid, u"Settings"_qs), "a launch opened Settings");

        // Started again while running: Settings.
        launch(launcher);
        QTRY_VERIFY_WITH_TIMEOUT(hasVisibleWindow(m_pid, u"Settings"_qs), 20000);
        QCOMPARE(ownerPid(), m_pid);
        QVERIFY(::kill(pid_t(m_pid), 0) == 0);
    }

    // Requests the bus queued while Lexiward was starting (it starts because of the first one):
    // every one is answered and handled once Lexiward is up, and it keeps running.
    void requestsDuringStartUpAreHandledAfterIt()
    {
        prepareService(true);
        QDBusConnection connection = QDBusConnection::sessionBus();
        const QList<QDBusMessage> calls{
            applicationCall(u"ActivateAction"_qs, {u"rewrite"_qs, QVariantList(), QVariantMap()}),
            applicationCall(u"Open"_qs, {QStringList{u"lexiward://settings"_qs}, QVariantMap()}),
            applicationCall(u"Activate"_qs, {QVariantMap()}),
        };
        QList<QDBusPendingCall> pending;
        for (const QDBusMessage& call : calls) {
            pending.append(connection.asyncCall(call, 30000));
        }
        for (QDBusPendingCall& call : pending) {
            call.waitForFinished();
            QVERIFY2(!call.isError(), qPrintable(call.error().message()));
        }
        m_pid = ownerPid();
        QVERIFY(m_pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(hasVisibleWindow(m_pid, u"Settings"_qs), 20000);
        QVERIFY2(roundTrip(), qPrintable(log()));
        QVERIFY2(::kill(pid_t(m_pid), 0) == 0, qPrintable(log()));
    }

private:
    // The installed D-Bus service, run with its own profile and its output kept for the test.
    void prepareService(bool onboarded)
    {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(m_config->path()).mkpath(QStringLiteral("lexiward")));
        if (onboarded) {
            QFile settings(m_config->filePath(QStringLiteral("lexiward/settings.json")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(R"({"selectedProvider": "demo", "onboardingCompleted": true})");
        }
        m_log = m_config->filePath(QStringLiteral("lexiward.log"));
        QString service = m_serviceTemplate;
        service.replace(QRegularExpression(QStringLiteral("^Exec=.*$"), QRegularExpression::MultilineOption),
                        QStringLiteral("Exec=/bin/sh -c \"XDG_CONFIG_HOME=%1 exec %2 --gapplication-service >%3 2>&1\"")
                            .arg(m_config->path(), m_binary, m_log));
        QVERIFY(QDir().mkpath(QFileInfo(m_serviceFile).absolutePath()));
        QFile file(m_serviceFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(service.toUtf8());
        file.close();
        reloadBus();
    }

    static void reloadBus()
    {
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    }

    void launch(const QString& launcher)
    {
        if (launcher != u"activate") {
            // The desktop file is found where launchers look, its Exec on PATH, as for an
            // installed copy; what gio runs itself gets the test's profile.
            QProcess tool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"PATH"_qs, QFileInfo(m_binary).absolutePath() + u':' + env.value(u"PATH"_qs));
            env.insert(u"XDG_DATA_DIRS"_qs, m_launcher.path() + u':' + env.value(u"XDG_DATA_DIRS"_qs, u"/usr/share"_qs));
            env.insert(u"XDG_CONFIG_HOME"_qs, m_config->path());
            env.remove(u"QT_QPA_PLATFORM"_qs);  // the test runner's, not a desktop's
            tool.setProcessEnvironment(env);
            // To a file: what gio starts keeps writing after gio has exited.
            const QString output = m_config->filePath(u"launcher.log"_qs);
            tool.setProcessChannelMode(QProcess::MergedChannels);
            tool.setStandardOutputFile(output, QIODevice::Append);
            if (launcher == u"gio") {
                tool.start(u"gio"_qs, {u"launch"_qs, m_desktopFile});
            } else {
                tool.start(u"gtk-launch"_qs, {u"com.lexiward.Lexiward"_qs});
            }
            QVERIFY(tool.waitForFinished(20000));
            QFile log(output);
            QVERIFY2(tool.exitCode() == 0, log.open(QIODevice::ReadOnly) ? log.readAll().constData() : "");
        } else {
            // As KDE's launcher does for a D-Bus activatable application: Activate with the
            // launch's token in the platform data.
            QVariantMap data{{u"desktop-startup-id"_qs, u"lexiward-test_TIME0"_qs},
                             {u"activation-token"_qs, u"lexiward-test"_qs}};
            const QDBusMessage reply =
                QDBusConnection::sessionBus().call(applicationCall(u"Activate"_qs, {data}), QDBus::Block, 30000);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        }
    }

    QString log() const
    {
        QFile file(m_log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void stopLexiward()
    {
        // Only the process this test started (by activation, or through gio).
        if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGTERM);
            if (!QTest::qWaitFor([] { return !bus()->isServiceRegistered(kName).value(); }, 10000)) {
                ::kill(pid_t(m_pid), SIGKILL);
            }
            (void)QTest::qWaitFor([this] { return ::kill(pid_t(m_pid), 0) != 0; }, 5000);
        }
        m_pid = 0;
    }

    QTemporaryDir m_root;
    QTemporaryDir m_launcher;
    std::unique_ptr<QTemporaryDir> m_config;
    QString m_binary;
    QString m_desktopFile;
    QString m_serviceTemplate;
    QString m_serviceFile;
    QString m_log;
    qint64 m_pid = 0;
};

QTEST_GUILESS_MAIN(TestLaunchPath)
#include "tst_launchpath.moc"
