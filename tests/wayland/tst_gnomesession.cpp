// GNOME as people run it, with the real program in the private Mutter session: KWrite (a KDE
// editor, a native Wayland client here) is open and focused with a phrase selected before
// Lexiward starts, as when Lexiward's autostart comes a moment after the user opened an editor,
// and the user's environment asks Qt for Wayland. `lexiward --rewrite` then acts there: the
// selection is captured and the card offers Accept. KWrite refuses the accessibility write, so
// Accept pastes through Mutter's remote-desktop service; the user's clipboard holds KWrite's own
// copy (a Wayland owner, which Mutter replaces only a moment after Lexiward takes the X11
// clipboard), and the rewrite, never that older clipboard, must land over the selection, read
// back, and the user's clipboard come back afterwards. No KWin scripting is tried under GNOME
// (its debug lines are switched on and must not appear).
#include "support/AtspiTree.h"
#include "support/NotificationServerStub.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace lexiward::atspitree;

namespace {

const QString kOriginal = QStringLiteral("Then see you on thursday at ten.");
const QString kPhrase = QStringLiteral("see you on thursday");
const QString kCopied = QStringLiteral("ten");

/** The user's keyboard: a remote-desktop session of the test's own in Mutter. */
class UserKeys {
public:
    UserKeys()
    {
        const QDBusMessage created = call(QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kService, QStringLiteral("CreateSession")));
        m_session = qdbus_cast<QDBusObjectPath>(created.arguments().value(0)).path();
        call(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Start")));
    }
    ~UserKeys() { call(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Stop"))); }
    [[nodiscard]] bool isValid() const { return !m_session.isEmpty(); }
    /** Control and the key at the US position of `letterCode` (an evdev code). */
    bool chord(uint letterCode)
    {
        bool sent = true;
        for (const auto& [code, pressed] : {std::pair{29U, true}, {letterCode, true}, {letterCode, false}, {29U, false}}) {
            QDBusMessage key =
                QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("NotifyKeyboardKeycode"));
            key << code << pressed;
            sent = call(key).type() == QDBusMessage::ReplyMessage && sent;
        }
        return sent;
    }

private:
    static QDBusMessage call(const QDBusMessage& message)
    {
        return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
    }
    inline static const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
    inline static const QString kSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    QString m_session;
};

/** The X11 clipboard's plain text, as an X11 application pastes it (Mutter carries Wayland copies over). */
QString x11Clipboard()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!xclip.waitForFinished(5000) || xclip.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

/** Selects [start, start + length) in the text object and waits until it reads back so. */
bool selectRange(AtspiText* text, int start, int length)
{
    const auto selected = [&] {
        AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
        const bool same = range && range->start_offset == start && range->end_offset == start + length;
        g_free(range);
        return same;
    };
    for (int attempt = 0; attempt < 3 && !selected(); ++attempt) {
        if (atspi_text_get_n_selections(text, nullptr) > 0) {
            atspi_text_set_selection(text, 0, start, start + length, nullptr);
        } else {
            atspi_text_add_selection(text, start, start + length, nullptr);
        }
        std::ignore = QTest::qWaitFor(selected, 2000);
    }
    return selected();
}

}  // namespace

class TestGnomeSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("LEXIWARD_WAYLAND_COMPOSITOR") != u"mutter" ||
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QSKIP("needs the private Mutter session (LEXIWARD_WAYLAND_COMPOSITOR=mutter scripts/wayland-session.sh)");
        }
        if (QStandardPaths::findExecutable(QStringLiteral("kwrite")).isEmpty()) {
            QFAIL("kwrite is not installed (scripts/deps/apps.txt lists it)");
        }
        atspi_init();
        QVERIFY2(m_notifications.start(), "another notification service holds the name");
        // Onboarding done with the on-device demo; no application switch written (KWrite is on).
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("config/lexiward"))));
        QFile settings(m_dir.filePath(QStringLiteral("config/lexiward/settings.json")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"selectedProvider": "demo", "onboardingCompleted": true})");
        settings.close();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        // What a guide may have put in the environment: Lexiward takes X11 all the same.
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lexiward.platform.kwin.debug=true\nlexiward.*.debug=true"));
    }
    void cleanupTestCase()
    {
        for (QProcess* process : {&m_lexiward, &m_kwrite}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
    }

    void startedAfterTheEditorItActsThere()
    {
        // KWrite on a document, in front, the phrase selected.
        QFile document(m_dir.filePath(QStringLiteral("letter.txt")));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(kOriginal.toUtf8());
        document.close();
        QProcessEnvironment editorEnv = m_env;
        editorEnv.remove(QStringLiteral("QT_QPA_PLATFORM"));  // native Wayland
        editorEnv.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        editorEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_kwrite.setProcessEnvironment(editorEnv);
        m_kwrite.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_kwrite.setStandardOutputFile(QProcess::nullDevice());
        m_kwrite.start(QStringLiteral("kwrite"), {document.fileName()});
        QVERIFY(m_kwrite.waitForStarted());
        const qint64 kwrite = m_kwrite.processId();
        const auto inKWrite = [kwrite](qint64 pid) { return pid == kwrite; };
        Ref field;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         field = findInApplications(inKWrite, [](AtspiAccessible* o) { return textOf(o) == kOriginal; });
                         return bool(field);
                     },
                     30'000),
                 "KWrite's document never came up on the accessibility bus");
        // Mutter focuses the new window; its frame says so to whoever asks.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return bool(findInApplications(inKWrite, [](AtspiAccessible* o) {
                             return atspi_accessible_get_role(o, nullptr) == ATSPI_ROLE_FRAME &&
                                    hasState(o, ATSPI_STATE_ACTIVE);
                         }));
                     },
                     10'000),
                 "KWrite's window never became active");
        AtspiText* text = atspi_accessible_get_text_iface(field.object);
        QVERIFY(text);
        const int start = int(kOriginal.indexOf(kPhrase));
        QVERIFY2(selectRange(text, start, int(kPhrase.size())), "the phrase could not be selected");

        // Lexiward starts now (autostart), and is up before the user presses the shortcut.
        m_lexiward.setProcessEnvironment(m_env);
        m_lexiward.setProcessChannelMode(QProcess::MergedChannels);
        m_lexiward.start(QStringLiteral(LEXIWARD_BINARY), {});
        QVERIFY(m_lexiward.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(output().contains(u"shortcut through a GNOME keybinding"_qs), qPrintable(output()),
                                  15'000);
        QVERIFY2(!output().contains(u"no way to send copy and paste keys"_qs), qPrintable(output()));
        QTest::qWait(1000);  // the start-up's own work (a search for the active window among it) is done

        // The user copies a word in KWrite (Control-C), then selects the phrase again.
        UserKeys keys;
        QVERIFY2(keys.isValid(), "Mutter gave the test no remote-desktop session");
        QVERIFY(selectRange(text, int(kOriginal.lastIndexOf(kCopied)), int(kCopied.size())));
        QVERIFY(keys.chord(46));
        QTRY_COMPARE_WITH_TIMEOUT(x11Clipboard(), kCopied, 10'000);
        QVERIFY2(selectRange(text, start, int(kPhrase.size())), "the phrase could not be selected");
        g_object_unref(text);

        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(QStringLiteral(LEXIWARD_BINARY), {QStringLiteral("--rewrite")});
        QVERIFY(command.waitForFinished(10'000));
        QCOMPARE(command.exitCode(), 0);
        const QString captured =
            QStringLiteral("Press: %1 characters captured through accessibility in").arg(kPhrase.size());
        QTRY_VERIFY2_WITH_TIMEOUT(output().contains(captured), qPrintable(output()), 15'000);

        // Accept on the card, as a keyboard or screen-reader user does.
        const qint64 own = m_lexiward.processId();
        Ref accept;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         accept = findInApplications([own](qint64 pid) { return pid == own; },
                                                     [](AtspiAccessible* o) {
                                                         return atspi_accessible_get_role(o, nullptr) ==
                                                                    ATSPI_ROLE_PUSH_BUTTON &&
                                                                nameOf(o) == u"Accept" &&
                                                                hasState(o, ATSPI_STATE_SHOWING);
                                                     });
                         return accept && hasState(accept.object, ATSPI_STATE_ENABLED);
                     },
                     20'000),
                 qPrintable(u"no card with Accept; Lexiward's log:\n"_qs + output()));
        AtspiAction* action = atspi_accessible_get_action_iface(accept.object);
        QVERIFY(action);
        QVERIFY(atspi_action_do_action(action, 0, nullptr));
        g_object_unref(action);
        QTRY_VERIFY2_WITH_TIMEOUT(output().contains(u"Write-back of"_qs), qPrintable(output()), 20'000);

        // The rewrite, and nothing else, took the phrase's place in KWrite's document; never the
        // user's older clipboard.
        const QString log = output();
        const QString readBack = textOf(field.object).value_or(u"(unreadable)"_qs);
        qInfo("Lexiward's log:\n%s\nKWrite's document: %s", qPrintable(log), qPrintable(readBack));
        QVERIFY2(log.contains(u"written and read back"_qs), qPrintable(log));
        const QRegularExpressionMatch written = QRegularExpression(u"Write-back of (\\d+) characters"_qs).match(log);
        QVERIFY(written.hasMatch());
        const QString before = kOriginal.left(start);
        const QString after = kOriginal.mid(start + kPhrase.size());
        QVERIFY2(readBack.startsWith(before) && readBack.endsWith(after), qPrintable(readBack));
        const QString rewrite = readBack.mid(before.size(), readBack.size() - before.size() - after.size());
        QCOMPARE(rewrite.size(), written.captured(1).toInt());
        QVERIFY(rewrite != kPhrase && rewrite != kCopied);
        // The clipboard was only borrowed: the user's copy is back.
        QTRY_COMPARE_WITH_TIMEOUT(x11Clipboard(), kCopied, 10'000);
        // No KWin here: nothing asked it.
        QVERIFY2(!log.contains(u"loadScript"_qs) && !log.contains(u"org.kde.KWin"_qs), qPrintable(log));
    }

private:
    QString output()
    {
        m_output += QString::fromUtf8(m_lexiward.readAll());
        return m_output;
    }

    lexiward::NotificationServerStub m_notifications;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_kwrite;
    QProcess m_lexiward;
    QString m_output;
};

QTEST_GUILESS_MAIN(TestGnomeSession)
#include "tst_gnomesession.moc"
