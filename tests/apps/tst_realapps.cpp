// Capture and write-back in real applications (GTK, KDE, Firefox, Chromium, LibreOffice, and the
// terminals xterm, Konsole and GNOME Terminal, which are read but never written to)
// on the real backends, inside the private desktop session. Each case selects "wonderful" in
// "hello wonderful world", captures it, writes a non-ASCII rewrite back, reads the field back and
// checks the user's clipboard afterwards. Then the real program, with a new user's application
// switches, shows its card for Control+Alt+Space in each of them. An application that is missing
// fails its case.
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"
#include "selection/SelectionEngine.h"
#include "state/UserDefaults.h"
#include "support/TargetEditor.h"
#include "support/TerminalView.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

using namespace lexiward;

namespace {

const QString kOriginal = u"hello wonderful world"_qs;
const QString kSelected = u"wonderful"_qs;
const QString kRewrite = u"Grüße ☕ déjà vu"_qs;

const char* resultName(InjectionResult r)
{
    switch (r) {
    case InjectionResult::success: return "success";
    case InjectionResult::failed: return "failed";
    case InjectionResult::unconfirmed: return "unconfirmed";
    case InjectionResult::pasteSentUnconfirmable: return "pasteSentUnconfirmable";
    }
    return "?";
}

// LibreOffice without its first-start dialogs and tips.
const char* const kLibreOfficeProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"FirstStartWizardCompleted\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"ShowTipOfTheDay\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\"><value>7.4</value></prop></item>\n"
    "</oor:items>\n";

// The same text as a Writer document, so no keys have to type it (Writer's autocorrection
// and autocompletion act on typed words).
const char* const kWriterDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
    "<office:body><office:text><text:p>hello wonderful world</text:p></office:text></office:body>\n"
    "</office:document>\n";

// Firefox without its welcome pages and notices.
const char* const kFirefoxPrefs =
    "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
    "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
    "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
    "user_pref(\"datareporting.policy.dataSubmissionPolicyBypassNotification\", true);\n"
    "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
    "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
    "user_pref(\"browser.tabs.warnOnClose\", false);\n";

}  // namespace

class TestRealApps : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void editors_data();
    void editors();
    void browserPasswordFieldIsNeverCopied_data();
    void browserPasswordFieldIsNeverCopied();
    void terminalKeepsItsForegroundJob_data();
    void terminalKeepsItsForegroundJob();
    void passwordManagerGetsNothing();
    void undo_data();
    void undo();
    void shortcutActsOutOfTheBox_data();
    void shortcutActsOutOfTheBox();

private:
    struct App {
        std::unique_ptr<QProcess> process;
        QString windowClass;
    };
    bool launch(const QString& name);
    bool activate(const QString& name);
    /** Ends an application this test started, and waits until its windows are gone. */
    void quit(const QString& name);
    void keys(const QStringList& keys);
    void selectWonderful(bool wholeDocument);
    /** Puts the caret in the field with `prepare`, then selects "wonderful" until the field reports it. */
    void selectIn(const QStringList& prepare, bool selectByAccessibility);
    /** Sends keys; "sleep" waits for a page to reload. */
    void typeKeys(const QStringList& keysAndPauses);
    [[nodiscard]] std::optional<QString> focusedText();

    QTemporaryDir m_dir;
    std::map<QString, App> m_apps;
    std::unique_ptr<Editor> m_clipboardOwner;
    std::unique_ptr<X11Workspace> m_workspace;
    std::unique_ptr<KnownApplications> m_applications;  // named as Lexiward names them
    std::unique_ptr<AtspiAccessibilityApi> m_api;
    std::unique_ptr<X11Pasteboard> m_pasteboard;
    std::unique_ptr<XTestKeySynthesizer> m_keys;
    std::unique_ptr<AccessibilityManager> m_accessibility;
    std::unique_ptr<ClipboardManager> m_clipboard;
    std::unique_ptr<SelectionEngine> m_engine;
    QProcess m_lexiward;
};

void TestRealApps::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("LEXIWARD_TEST_KEYRING_PASSWORD") || qgetenv("QT_QPA_PLATFORM") != "xcb") {
        QFAIL("needs the private desktop session: scripts/desktop-session.sh run -- ctest -L apps");
    }
    m_workspace = std::make_unique<X11Workspace>();
    m_applications = std::make_unique<KnownApplications>(*m_workspace);
    m_api = std::make_unique<AtspiAccessibilityApi>([this] { return m_workspace->activeProcessId(); });
    m_pasteboard = std::make_unique<X11Pasteboard>();
    m_keys = std::make_unique<XTestKeySynthesizer>();
    QVERIFY(m_workspace->isValid() && m_pasteboard->isValid() && m_keys->isValid());
    m_accessibility = std::make_unique<AccessibilityManager>(*m_api);
    m_clipboard = std::make_unique<ClipboardManager>(*m_pasteboard, *m_keys);
    m_engine = std::make_unique<SelectionEngine>(*m_accessibility, *m_clipboard, *m_applications);
    // The user's clipboard: text, HTML and an image, owned by another process.
    m_clipboardOwner = std::make_unique<Editor>(Toolkit::qt);
    QVERIFY(m_clipboardOwner->ready());

    QFile page(QStringLiteral(LEXIWARD_APPS_PAGE));
    QVERIFY(page.copy(m_dir.filePath(u"fields.html"_qs)));
    QDir().mkpath(m_dir.filePath(u"lo/user"_qs));
    QFile profile(m_dir.filePath(u"lo/user/registrymodifications.xcu"_qs));
    QVERIFY(profile.open(QIODevice::WriteOnly));
    profile.write(kLibreOfficeProfile);
    profile.close();
    QDir().mkpath(m_dir.filePath(u"firefox"_qs));
    QFile prefs(m_dir.filePath(u"firefox/user.js"_qs));
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.write(kFirefoxPrefs);
}

void TestRealApps::cleanupTestCase()
{
    if (m_lexiward.state() != QProcess::NotRunning) {
        m_lexiward.terminate();
        if (!m_lexiward.waitForFinished(5000)) {
            m_lexiward.kill();
            m_lexiward.waitForFinished(2000);
        }
    }
    for (auto& [name, app] : m_apps) {
        if (app.process && app.process->state() != QProcess::NotRunning) {
            app.process->terminate();
            if (!app.process->waitForFinished(3000)) {
                app.process->kill();
                app.process->waitForFinished(2000);
            }
        }
    }
}

void TestRealApps::keys(const QStringList& keys)
{
    QProcess::execute(u"xdotool"_qs, QStringList{u"key"_qs, u"--clearmodifiers"_qs, u"--delay"_qs, u"40"_qs} + keys);
    QTest::qWait(150);  // let the application and its accessibility bridge catch up
}

void TestRealApps::selectWonderful(bool wholeDocument)
{
    QStringList k{wholeDocument ? u"ctrl+Home"_qs : u"Home"_qs};
    for (int i = 0; i < 6; ++i) {
        k << u"Right"_qs;
    }
    for (int i = 0; i < 9; ++i) {
        k << u"shift+Right"_qs;
    }
    keys(k);
}

std::optional<QString> TestRealApps::focusedText()
{
    return m_accessibility->textContents(m_accessibility->getFocusedElement());
}

bool TestRealApps::launch(const QString& name)
{
    if (m_apps.count(name) && m_apps[name].process->state() == QProcess::Running) {
        return activate(name);
    }
    const QString file = m_dir.filePath(name + u".txt"_qs);
    const QString page = QUrl::fromLocalFile(m_dir.filePath(u"fields.html"_qs)).toString();
    QString program;
    QStringList arguments;
    QString windowClass;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (name == u"gedit") {
        program = u"gedit"_qs;
        arguments = {u"--standalone"_qs, file};
        windowClass = u"gedit"_qs;
    } else if (name == u"mousepad") {
        program = u"mousepad"_qs;
        arguments = {file};
        windowClass = u"mousepad"_qs;
    } else if (name == u"kwrite") {
        program = u"kwrite"_qs;
        arguments = {file};
        windowClass = u"kwrite"_qs;
        env.insert(u"QT_ACCESSIBILITY"_qs, u"1"_qs);
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_qs, u"1"_qs);
    } else if (name == u"libreoffice") {
        program = u"libreoffice"_qs;
        const QString document = m_dir.filePath(u"document.fodt"_qs);
        QFile fodt(document);
        if (fodt.open(QIODevice::WriteOnly)) {
            fodt.write(kWriterDocument);
            fodt.close();
        }
        arguments = {u"--writer"_qs, u"--norestore"_qs, u"--nologo"_qs,
                     u"-env:UserInstallation="_qs + QUrl::fromLocalFile(m_dir.filePath(u"lo"_qs)).toString(), document};
        windowClass = u"libreoffice"_qs;
        env.insert(u"SAL_USE_VCLPLUGIN"_qs, u"gtk3"_qs);  // the plug-in that is on the accessibility bus
    } else if (name == u"keepassxc") {
        program = u"keepassxc"_qs;
        windowClass = u"keepassxc"_qs;
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_qs, u"1"_qs);
        // Its single-instance lock lives in the temporary directory: a KeePassXC the user runs
        // must not swallow this one.
        QDir().mkpath(m_dir.filePath(u"keepassxc-tmp"_qs));
        env.insert(u"TMPDIR"_qs, m_dir.filePath(u"keepassxc-tmp"_qs));
    } else if (name == u"firefox") {
        program = u"firefox-esr"_qs;
        arguments = {u"--no-remote"_qs, u"--new-instance"_qs, u"--profile"_qs, m_dir.filePath(u"firefox"_qs), page};
        windowClass = u"firefox"_qs;
    } else if (name == u"chromium") {
        program = u"chromium"_qs;
        arguments = {u"--no-sandbox"_qs, u"--force-renderer-accessibility"_qs, u"--no-first-run"_qs,
                     u"--no-default-browser-check"_qs, u"--password-store=basic"_qs, u"--disable-gpu"_qs,
                     u"--user-data-dir="_qs + m_dir.filePath(u"chromium"_qs), page};
        windowClass = u"chromium"_qs;
    }
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        qWarning("%s is not installed (scripts/deps/apps.txt lists it)", qPrintable(program));
        return false;
    }
    QFile text(file);
    if (text.open(QIODevice::WriteOnly)) {
        text.write(kOriginal.toUtf8() + '\n');
        text.close();
    }
    env.remove(u"NO_AT_BRIDGE"_qs);
    App app{std::make_unique<QProcess>(), windowClass};
    app.process->setProcessEnvironment(env);
    app.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.process->setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    app.process->start(program, arguments);
    if (!app.process->waitForStarted(5000)) {
        return false;
    }
    m_apps[name] = std::move(app);
    const bool shown = activate(name);
    qInfo("STARTUP | %s | %lld ms to an active window", qPrintable(name), static_cast<long long>(clock.elapsed()));
    return shown;
}

bool TestRealApps::activate(const QString& name)
{
    // The window may belong to a child process (Firefox, LibreOffice): find it by class.
    const QString windowClass = m_apps[name].windowClass;
    QString window;
    const bool found = QTest::qWaitFor(
        [&] {
            QProcess search;
            search.start(u"xdotool"_qs, {u"search"_qs, u"--onlyvisible"_qs, u"--class"_qs, windowClass});
            search.waitForFinished(3000);
            window = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
            return !window.isEmpty();
        },
        40'000);
    if (!found) {
        qWarning("no window of class %s appeared", qPrintable(windowClass));
        return false;
    }
    QProcess::execute(u"xdotool"_qs, {u"windowactivate"_qs, u"--sync"_qs, window});
    QTest::qWait(500);  // first paint and accessibility registration
    return true;
}

void TestRealApps::typeKeys(const QStringList& keysAndPauses)
{
    QStringList pending;
    for (const QString& key : keysAndPauses) {
        if (key == u"sleep") {
            keys(pending);
            pending.clear();
            QTest::qWait(1500);  // the page reloads
        } else {
            pending << key;
        }
    }
    if (!pending.isEmpty()) {
        keys(pending);
    }
}

void TestRealApps::selectIn(const QStringList& prepare, bool selectByAccessibility)
{
    typeKeys(prepare);
    // Key presses into an application that is still busy loading can get lost: select again
    // until the field reports the selection (this checks the setup, not Lexiward).
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (selectByAccessibility) {
            // The window shows before the document is laid out: wait for the paragraph.
            ElementRef field;
            qsizetype at = -1;
            std::ignore = QTest::qWaitFor(
                [&] {
                    field = m_accessibility->getFocusedElement();
                    at = field ? m_accessibility->textContents(field).value_or(QString()).indexOf(kSelected) : -1;
                    return at >= 0;
                },
                20'000);
            if (at >= 0) {
                m_api->selectRange(field, TextRange{at, kSelected.size()});
                QTest::qWait(150);
            }
        } else {
            selectWonderful(prepare.isEmpty());
        }
        if (m_accessibility->getSelectedText(m_accessibility->getFocusedElement()) == kSelected) {
            break;
        }
        QTest::qWait(500);
    }
}

void TestRealApps::editors_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QStringList>("prepare");  // keys that put the caret in the field
    QTest::addColumn<bool>("selectByAccessibility");  // else by keys
    QTest::newRow("gedit") << u"gedit"_qs << QStringList() << false;
    QTest::newRow("kwrite") << u"kwrite"_qs << QStringList() << false;
    QTest::newRow("mousepad") << u"mousepad"_qs << QStringList() << false;
    // Writer: selecting by keys right after start-up lands on the wrong range now and then (the
    // document is still being laid out); selecting through the paragraph's text is deterministic.
    QTest::newRow("libreoffice-writer") << u"libreoffice"_qs << QStringList() << true;
    // Browsers: reload the page (the fields have autocomplete off, so they start over), then
    // tab to the field.
    for (const QString& browser : {u"firefox"_qs, u"chromium"_qs}) {
        const QStringList reload{u"ctrl+shift+r"_qs, u"sleep"_qs};
        QTest::newRow(qPrintable(browser + u"-textarea"_qs)) << browser << reload + QStringList{u"Tab"_qs} << false;
        QTest::newRow(qPrintable(browser + u"-input"_qs)) << browser << reload + QStringList{u"Tab"_qs, u"Tab"_qs}
                                                          << false;
        QTest::newRow(qPrintable(browser + u"-contenteditable"_qs))
            << browser << reload + QStringList{u"Tab"_qs, u"Tab"_qs, u"Tab"_qs, u"Tab"_qs} << false;
    }
}

void TestRealApps::editors()
{
    QFETCH(QString, app);
    QFETCH(QStringList, prepare);
    QFETCH(bool, selectByAccessibility);
    QVERIFY2(launch(app), qPrintable(app + u" could not be started"_qs));
    selectIn(prepare, selectByAccessibility);
    QCOMPARE(m_accessibility->getSelectedText(m_accessibility->getFocusedElement()), std::optional(kSelected));
    const std::optional<QString> before = focusedText();
    QVERIFY2(before, "the field cannot be read");
    QString expected = before->trimmed();  // LibreOffice capitalises the first word as it is typed
    expected.replace(kSelected, kRewrite);

    QCOMPARE(m_clipboardOwner->command(u"own-clipboard"_qs), u"ok"_qs);
    const QString userClipboard = m_clipboardOwner->command(u"dump-clipboard"_qs);

    QElapsedTimer clock;
    clock.start();
    const std::optional<CapturedText> capture = m_engine->capture(false);
    const qint64 captureMs = clock.elapsed();
    QVERIFY2(capture, "nothing was captured");
    QCOMPARE(capture->text, kSelected);
    const char* method = capture->method == CaptureMethod::accessibility ? "accessibility" : "clipboard";

    const qint64 counter = m_pasteboard->changeCount();
    std::optional<InjectionResult> result;
    clock.restart();
    m_engine->inject(kRewrite, *capture, [&](InjectionResult r) { result = r; });
    const qint64 injectMs = clock.elapsed();
    QVERIFY(result);
    const char* path = m_pasteboard->changeCount() != counter ? "paste" : "accessibility";
    qInfo("MATRIX | %s | capture %s %lld ms | write-back %s %lld ms | %s", qPrintable(app), method,
          static_cast<long long>(captureMs), path, static_cast<long long>(injectMs), resultName(*result));

    // The field holds the rewrite, once.
    std::optional<QString> text;
    std::ignore = QTest::qWaitFor(
        [&] {
            text = focusedText();
            return text && text->trimmed() == expected;
        },
        3000);
    QVERIFY2(text, "the field cannot be read back");
    QCOMPARE(text->trimmed(), expected);
    QCOMPARE(*result, InjectionResult::success);  // verified: the field was read back

    // The user's clipboard is the user's again.
    QTest::qWait(int(m_engine->timing().restoreDelay.count()) + 300);
    QCOMPARE(m_clipboardOwner->command(u"dump-clipboard"_qs), userClipboard);

    // The same field is found by a lookup that has seen no focus event of the application (as
    // when Lexiward starts after the caret was put there): the application's own search or the
    // walk, then the focused text below a focused container. Last, so that its search of the
    // whole tree does not weigh on the latencies above.
    AtspiAccessibilityApi fresh([this] { return m_workspace->activeProcessId(); });
    const ElementRef cold = fresh.focusedElement();
    const ElementRef kept = m_accessibility->getFocusedElement();
    QVERIFY2(cold && kept && cold->identity() == kept->identity(), "the search found another element");
}

void TestRealApps::browserPasswordFieldIsNeverCopied_data()
{
    QTest::addColumn<QString>("app");
    QTest::newRow("firefox") << u"firefox"_qs;
    QTest::newRow("chromium") << u"chromium"_qs;
}

void TestRealApps::browserPasswordFieldIsNeverCopied()
{
    QFETCH(QString, app);
    QVERIFY2(launch(app), qPrintable(app + u" could not be started"_qs));
    keys({u"ctrl+shift+r"_qs});
    QTest::qWait(1500);
    keys({u"Tab"_qs, u"Tab"_qs, u"Tab"_qs, u"ctrl+a"_qs});
    const AccessibilityManager::Focus focus = m_accessibility->focus();
    QVERIFY2(focus.isSecure, "the password field is not the focused element");
    QCOMPARE(m_clipboardOwner->command(u"own-clipboard"_qs), u"ok"_qs);
    const QString userClipboard = m_clipboardOwner->command(u"dump-clipboard"_qs);
    const qint64 counter = m_pasteboard->changeCount();
    for (const bool force : {false, true}) {
        QCOMPARE(m_engine->capture(force), std::nullopt);
    }
    QCOMPARE(m_pasteboard->changeCount(), counter);
    QCOMPARE(m_clipboardOwner->command(u"dump-clipboard"_qs), userClipboard);
}

void TestRealApps::terminalKeepsItsForegroundJob_data()
{
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<QString>("id");  // the application id the workspace names (one of the terminals')
    QTest::addColumn<bool>("accessible");  // its selection is read on the accessibility bus (else PRIMARY)
    // xterm speaks no AT-SPI: a line, selected by a triple click, comes from PRIMARY.
    QTest::newRow("xterm") << u"xterm"_qs << u"debian-xterm"_qs << false;
    // A word, selected by a double click, read exactly on the accessibility bus (Konsole counts
    // the ends of its text ranges inclusively, in reads and writes alike, so reads match).
    QTest::newRow("konsole") << u"konsole"_qs << u"org.kde.konsole"_qs << true;
    QTest::newRow("gnome-terminal") << u"gnome-terminal"_qs << u"org.gnome.Terminal"_qs << true;
}

void TestRealApps::terminalKeepsItsForegroundJob()
{
    QFETCH(QString, terminal);
    QFETCH(QString, id);
    QFETCH(bool, accessible);
    if (QStandardPaths::findExecutable(terminal).isEmpty()) {
        QFAIL(qPrintable(terminal + u" is not installed (scripts/deps/apps.txt lists it)"_qs));
    }
    // The foreground job notes every SIGINT it gets.
    const QString marker = m_dir.filePath(u"sigint-"_qs + terminal);
    const QString script = u"echo %1; trap 'echo INT >> %2' INT; while :; do sleep 0.2; done"_qs.arg(kOriginal, marker);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(u"NO_AT_BRIDGE"_qs);
    if (!env.value(u"LANG"_qs).contains(u"UTF-8"_qs, Qt::CaseInsensitive) &&
        !env.value(u"LANG"_qs).contains(u"utf8"_qs, Qt::CaseInsensitive)) {
        env.insert(u"LANG"_qs, u"C.UTF-8"_qs);  // GNOME Terminal refuses other locales
    }
    QProcess process;  // the process owning the terminal's window
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto stop = qScopeGuard([&] {
        process.kill();
        process.waitForFinished();
    });
    if (terminal == u"xterm") {
        process.start(u"xterm"_qs, {u"-geometry"_qs, u"80x10+0+0"_qs, u"-fa"_qs, u"Monospace"_qs, u"-fs"_qs, u"10"_qs,
                                   u"-e"_qs, u"sh"_qs, u"-c"_qs, script});
    } else if (terminal == u"konsole") {
        process.start(u"konsole"_qs, {u"--separate"_qs, u"--nofork"_qs, u"-e"_qs, u"sh"_qs, u"-c"_qs, script});
    } else {
        // Its server is started here, so the window's process is this test's own; the command
        // asks it for a window once it is on the bus.
        process.start(u"/usr/libexec/gnome-terminal-server"_qs, {});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.gnome.Terminal"_qs), 10'000);
        QProcess command;
        command.setProcessEnvironment(env);
        command.start(u"gnome-terminal"_qs, {u"--geometry"_qs, u"80x10+0+0"_qs, u"--"_qs, u"sh"_qs, u"-c"_qs, script});
        QVERIFY(command.waitForFinished(10'000));
    }
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return m_workspace->activeProcessId() == process.processId(); }, 15'000));
    QTest::qWait(300);
    const std::optional<RunningApplication> front = m_applications->frontmostApplication();
    QVERIFY(front);
    QCOMPARE(front->bundleIdentifier, id);
    QVERIFY(AppCapabilityManager::isTerminal(front->bundleIdentifier));

    std::optional<QRect> area;    // the terminal's view on the screen
    std::optional<QRectF> first;  // its first character
    if (accessible) {
        // A double click on "wonderful", on the first line. Konsole's range of one character is
        // two wide, so the click is placed by the view and the distance between two characters.
        ElementRef view;
        QTRY_VERIFY_WITH_TIMEOUT((view = m_accessibility->getFocusedElement()) &&
                                     m_api->role(view) == u"terminal"_qs &&
                                     m_accessibility->textContents(view).value_or(QString()).contains(kOriginal),
                                 10'000);
        area = test::terminalViewExtents(process.processId());
        first = m_api->boundsForRange(view, TextRange{0, 1});
        const std::optional<QRectF> tenth = m_api->boundsForRange(view, TextRange{10, 1});
        QVERIFY(area && first && tenth && tenth->x() > first->x() && first->height() > 0);
        const qreal cellWidth = (tenth->x() - first->x()) / 10;
        const QPointF word = QPointF(area->topLeft()) + QPointF(cellWidth * 10.5 + 1, first->height() / 2 + 1);
        QProcess::execute(u"xdotool"_qs, {u"mousemove"_qs, QString::number(qRound(word.x())),
                                          QString::number(qRound(word.y())), u"click"_qs, u"--repeat"_qs,
                                          u"2"_qs, u"--delay"_qs, u"80"_qs, u"1"_qs});
        QTRY_VERIFY2(m_api->selectedText(view) == kSelected,
                     qPrintable(u"clicked at %1,%2 (view %3,%4 %5x%6, cell %7x%8): selected %9 characters"_qs
                                    .arg(word.x()).arg(word.y()).arg(area->x()).arg(area->y()).arg(area->width())
                                    .arg(area->height()).arg(cellWidth).arg(first->height())
                                    .arg(m_api->selectedText(view).value_or(QString()).size())));
    } else {
        // The user selects the line (a triple click), as a terminal user does.
        QProcess search;
        search.start(u"xdotool"_qs, {u"getactivewindow"_qs});
        search.waitForFinished();
        const QString window = QString::fromUtf8(search.readAllStandardOutput()).trimmed();
        QProcess::execute(u"xdotool"_qs, {u"mousemove"_qs, u"--window"_qs, window, u"40"_qs, u"9"_qs, u"click"_qs,
                                          u"--repeat"_qs, u"3"_qs, u"--delay"_qs, u"80"_qs, u"1"_qs});
        QTest::qWait(300);
    }

    QCOMPARE(m_clipboardOwner->command(u"own-clipboard"_qs), u"ok"_qs);
    for (const bool force : {false, true}) {  // the shortcut, and the trigger's forced copy
        QElapsedTimer clock;
        clock.start();
        const std::optional<CapturedText> capture = m_engine->capture(force);
        const qint64 captureMs = clock.elapsed();
        QVERIFY2(capture, "nothing was captured");
        if (accessible) {
            QCOMPARE(capture->text, kSelected);  // exactly the selection, not a character more
            QCOMPARE(capture->method, CaptureMethod::accessibility);
            // Where the card goes: on the selected word, in the terminal's first line.
            const QRectF word = capture->bounds.value_or(QRectF());
            QVERIFY2(QRectF(*area).contains(word.center()) && word.top() < area->top() + 2 * first->height(),
                     qPrintable(u"bounds %1,%2 %3x%4"_qs.arg(word.x()).arg(word.y()).arg(word.width())
                                    .arg(word.height())));
        } else {
            QCOMPARE(capture->text.trimmed(), kOriginal);  // a line selection ends with its line break
        }
        std::optional<InjectionResult> result;
        clock.restart();
        m_engine->inject(kRewrite, *capture, [&](InjectionResult r) { result = r; });
        const qint64 injectMs = clock.elapsed();
        qInfo("MATRIX | %s | capture %s %lld ms | write-back kept on the clipboard %lld ms | %s", qPrintable(terminal),
              accessible ? "accessibility" : "PRIMARY", static_cast<long long>(captureMs),
              static_cast<long long>(injectMs), result ? resultName(*result) : "-");
        // Nothing is typed into the terminal: the rewrite waits on the clipboard, and the card
        // says so; there is nothing to undo.
        QCOMPARE(result, std::optional(InjectionResult::unconfirmed));
        QCOMPARE(m_pasteboard->readString(), std::optional(kRewrite));
        QVERIFY(!m_engine->canUndo());
    }
    QTest::qWait(500);
    QVERIFY2(!QFile::exists(marker), "the foreground job got SIGINT");
    QCOMPARE(process.state(), QProcess::Running);
    if (accessible) {
        QVERIFY(!m_accessibility->textContents(m_accessibility->getFocusedElement())
                     .value_or(QString())
                     .contains(kRewrite));
    }
}

void TestRealApps::passwordManagerGetsNothing()
{
    QVERIFY2(launch(u"keepassxc"_qs), "keepassxc could not be started");
    // The password generator (Tools ▸ Password Generator), its fresh password selected. Keys
    // sent while the window is still settling can get lost: open it again until it shows.
    const auto passwordSelected = [this] {
        return !m_api->selectedText(m_api->focusedElement()).value_or(QString()).isEmpty();
    };
    for (int attempt = 0; attempt < 3 && !passwordSelected(); ++attempt) {
        keys({u"Escape"_qs});
        keys({u"alt+t"_qs});
        keys({u"Return"_qs});
        std::ignore = QTest::qWaitFor([this] { return m_api->role(m_api->focusedElement()) == u"AXTextArea"; }, 3000);
        keys({u"ctrl+a"_qs});
        std::ignore = QTest::qWaitFor(passwordSelected, 1000);
    }
    const std::optional<RunningApplication> front = m_applications->frontmostApplication();
    QVERIFY(front);
    QCOMPARE(front->bundleIdentifier, u"org.keepassxc.KeePassXC"_qs);
    // Something a copy would take is there: the generated password, readable on the bus.
    QVERIFY(passwordSelected());

    // Every switch on, "other apps" too: still denied.
    UserDefaults defaults(m_dir.filePath(u"settings.json"_qs));
    defaults.setBool(AppCapabilityManager::kOtherAppsKey, true);
    for (const auto group : AppGroup::allCases) {
        defaults.setBool(AppCapabilityManager::enabledKey(group), true);
    }
    QVERIFY(!AppCapabilityManager(defaults).isEnabled(front->bundleIdentifier, false));

    // And the engine, asked directly (the trigger's forced copy too), reads and copies nothing.
    QCOMPARE(m_clipboardOwner->command(u"own-clipboard"_qs), u"ok"_qs);
    const QString userClipboard = m_clipboardOwner->command(u"dump-clipboard"_qs);
    const qint64 counter = m_pasteboard->changeCount();
    for (const bool force : {false, true}) {
        QCOMPARE(m_engine->capture(force), std::nullopt);
    }
    QTest::qWait(300);  // a copy, had one been asked for, would have landed by now
    QCOMPARE(m_pasteboard->changeCount(), counter);
    QCOMPARE(m_clipboardOwner->command(u"dump-clipboard"_qs), userClipboard);
}

void TestRealApps::quit(const QString& name)
{
    if (!m_apps.count(name)) {
        return;
    }
    App& app = m_apps[name];
    const auto windows = [&] {
        QProcess search;
        search.start(u"xdotool"_qs, {u"search"_qs, u"--onlyvisible"_qs, u"--class"_qs, app.windowClass});
        search.waitForFinished(3000);
        return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    app.process->terminate();
    if (!app.process->waitForFinished(5000)) {
        app.process->kill();
        app.process->waitForFinished(2000);
    }
    // The window may belong to a child the launcher started (LibreOffice): close that client too.
    if (!QTest::qWaitFor([&] { return windows().isEmpty(); }, 5000)) {
        for (const QString& window : windows()) {
            QProcess::execute(u"xdotool"_qs, {u"windowkill"_qs, window});
        }
        QVERIFY2(QTest::qWaitFor([&] { return windows().isEmpty(); }, 10'000), qPrintable(name + u" did not quit"_qs));
    }
}

void TestRealApps::undo_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QStringList>("prepare");
    QTest::addColumn<bool>("selectByAccessibility");
    QTest::addColumn<QString>("meanwhile");  // what the user does between the accept and the undo
    const QStringList firefox{u"ctrl+shift+r"_qs, u"sleep"_qs, u"Tab"_qs};
    const std::tuple<const char*, QString, QStringList, bool> apps[] = {
        {"gedit", u"gedit"_qs, {}, false},
        {"firefox-textarea", u"firefox"_qs, firefox, false},
        {"libreoffice-writer", u"libreoffice"_qs, {}, true},
    };
    // The application quits last, so the rows before it run in the same window.
    for (const auto& [row, app, prepare, byAccessibility] : apps) {
        for (const QString& meanwhile : {u"nothing"_qs, u"typing"_qs, u"quitting"_qs}) {
            QTest::newRow(qPrintable(QString::fromLatin1(row) + u", "_qs + meanwhile))
                << app << prepare << byAccessibility << meanwhile;
        }
    }
    // The write may go through a paste here: undo verifies by reading back, or declines.
    QTest::newRow("kwrite") << u"kwrite"_qs << QStringList() << false << u"nothing"_qs;
}

void TestRealApps::undo()
{
    QFETCH(QString, app);
    QFETCH(QStringList, prepare);
    QFETCH(bool, selectByAccessibility);
    QFETCH(QString, meanwhile);
    QVERIFY2(launch(app), qPrintable(app + u" could not be started"_qs));
    selectIn(prepare, selectByAccessibility);
    if (m_accessibility->getSelectedText(m_accessibility->getFocusedElement()) != kSelected) {
        // An earlier case left its rewrite in the document: start the application afresh.
        quit(app);
        QVERIFY2(launch(app), qPrintable(app + u" could not be started"_qs));
        selectIn(prepare, selectByAccessibility);
    }
    QCOMPARE(m_accessibility->getSelectedText(m_accessibility->getFocusedElement()), std::optional(kSelected));
    const QString before = focusedText().value_or(QString()).trimmed();
    QString expected = before;
    expected.replace(kSelected, kRewrite);
    QCOMPARE(m_clipboardOwner->command(u"own-clipboard"_qs), u"ok"_qs);
    const QString userClipboard = m_clipboardOwner->command(u"dump-clipboard"_qs);

    const std::optional<CapturedText> capture = m_engine->capture(false);
    QVERIFY2(capture && capture->text == kSelected, "nothing was captured");
    std::optional<InjectionResult> result;
    m_engine->inject(kRewrite, *capture, [&](InjectionResult r) { result = r; });
    QCOMPARE(result, std::optional(InjectionResult::success));
    QTRY_COMPARE_WITH_TIMEOUT(focusedText().value_or(QString()).trimmed(), expected, 3000);
    QVERIFY(m_engine->canUndo());
    QTest::qWait(int(m_engine->timing().restoreDelay.count()) + 300);  // a paste's clipboard restore is over

    QString left = expected;  // what the field holds when undo must leave it alone
    if (meanwhile == u"typing") {
        keys({u"End"_qs, u"x"_qs});
        left = expected + u"x"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(focusedText().value_or(QString()).trimmed(), left, 3000);
    } else if (meanwhile == u"quitting") {
        quit(app);
    }

    const SelectionEngine::UndoOutcome outcome = m_engine->undoLast();
    qInfo("UNDO | %s | %s | result %d reason %d", qPrintable(app), qPrintable(meanwhile), int(outcome.result),
          int(outcome.reason));
    QVERIFY(!m_engine->canUndo());  // once only
    const auto clipboardHoldsOriginal = [&] { return m_pasteboard->readString() == kSelected; };
    if (meanwhile == u"nothing" && outcome.result == SelectionEngine::UndoResult::restored) {
        QTRY_COMPARE_WITH_TIMEOUT(focusedText().value_or(QString()).trimmed(), before, 3000);
        // A paste borrowed the clipboard for the original: the user's is back afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(m_clipboardOwner->command(u"dump-clipboard"_qs), userClipboard, 3000);

        // Paste Last Rewrite over the same selection: written and read back as an accept is.
        selectIn(prepare, selectByAccessibility);
        QCOMPARE(m_accessibility->getSelectedText(m_accessibility->getFocusedElement()), std::optional(kSelected));
        QCOMPARE(m_engine->pasteLast(), std::optional(InjectionResult::success));
        QTRY_COMPARE_WITH_TIMEOUT(focusedText().value_or(QString()).trimmed(), expected, 3000);
        return;
    }
    // Declined: honestly, with the application untouched and the original on the clipboard.
    QVERIFY2(app == u"kwrite" || meanwhile != u"nothing", "undo declined where the field was untouched");
    QCOMPARE(outcome.result, SelectionEngine::UndoResult::copiedOriginal);
    QCOMPARE(outcome.reason, meanwhile == u"quitting" ? SelectionEngine::UndoDecline::applicationGone
                             : meanwhile == u"typing" ? SelectionEngine::UndoDecline::fieldChanged
                                                      : outcome.reason);
    QVERIFY(clipboardHoldsOriginal());
    if (meanwhile != u"quitting") {
        QTest::qWait(300);
        QCOMPARE(focusedText().value_or(QString()).trimmed(), left);
    }
}

void TestRealApps::shortcutActsOutOfTheBox_data()
{
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("fieldKeys");  // keys that put the caret in the field
    QTest::newRow("gedit") << u"gedit"_qs << u"gedit"_qs << QStringList();
    QTest::newRow("kwrite") << u"kwrite"_qs << u"KWrite"_qs << QStringList();
    QTest::newRow("mousepad") << u"mousepad"_qs << u"Mousepad"_qs << QStringList();
    QTest::newRow("libreoffice-writer") << u"libreoffice"_qs << u"LibreOffice"_qs << QStringList();
    // The password field has the focus since the case above: the page again, the text area.
    const QStringList textarea{u"ctrl+shift+r"_qs, u"sleep"_qs, u"Tab"_qs};
    QTest::newRow("firefox") << u"firefox"_qs << u"Firefox"_qs << textarea;
    QTest::newRow("chromium") << u"chromium"_qs << u"Google Chrome and Chromium"_qs << textarea;
}

void TestRealApps::shortcutActsOutOfTheBox()
{
    QFETCH(QString, app);
    QFETCH(QString, group);
    QFETCH(QStringList, fieldKeys);
    const auto xdotool = [](const QStringList& arguments) {
        QProcess tool;
        tool.start(u"xdotool"_qs, arguments);
        tool.waitForFinished(5000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };
    const auto cardWindows = [&] {  // the card is Lexiward's window of that title (the trigger's is "Rewrite")
        const QString out = xdotool({u"search"_qs, u"--onlyvisible"_qs, u"--pid"_qs, QString::number(m_lexiward.processId()),
                                     u"--name"_qs, u"^Lexiward$"_qs});
        return out.isEmpty() ? QStringList() : out.split(u'\n');
    };
    if (m_lexiward.state() == QProcess::NotRunning) {
        // A new user's settings: onboarding done with the on-device demo, no application switch written.
        QVERIFY(QDir().mkpath(m_dir.filePath(u"config/lexiward"_qs)));
        QFile settings(m_dir.filePath(u"config/lexiward/settings.json"_qs));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"selectedProvider": "demo", "onboardingCompleted": true})");
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_qs, m_dir.filePath(u"config"_qs));
        m_lexiward.setProcessEnvironment(env);
        m_lexiward.setProcessChannelMode(QProcess::MergedChannels);
        m_lexiward.start(QStringLiteral(LEXIWARD_BINARY), {});
        QVERIFY(m_lexiward.waitForStarted());
        QByteArray log;
        QVERIFY2(QTest::qWaitFor([&] { return (log += m_lexiward.readAll()).contains("Registered shortcut"); }, 20'000),
                 log.constData());
    }
    QVERIFY2(launch(app), qPrintable(app + u" could not be started"_qs));
    const std::optional<RunningApplication> front = m_applications->frontmostApplication();
    QVERIFY(front);
    const std::optional<AppGroup> found = AppCapabilityManager::groupOf(front->bundleIdentifier);
    QVERIFY2(found, qPrintable(front->bundleIdentifier + u" belongs to no group"_qs));
    QCOMPARE(found->displayName(), group);

    // The first line of the field the editor case above used, selected by keys.
    typeKeys(fieldKeys);
    keys({u"ctrl+Home"_qs, u"shift+End"_qs});
    QTRY_VERIFY(!m_accessibility->getSelectedText(m_accessibility->getFocusedElement()).value_or(QString()).isEmpty());

    const QStringList before = cardWindows();
    const auto appeared = [&] {
        QStringList now = cardWindows();
        now.removeIf([&](const QString& window) { return before.contains(window); });
        return now;
    };
    xdotool({u"key"_qs, u"--clearmodifiers"_qs, u"ctrl+alt+space"_qs});
    QTRY_VERIFY_WITH_TIMEOUT(!appeared().isEmpty(), 10'000);
    QCOMPARE(m_workspace->activeProcessId(), std::optional<qint64>(front->processId));  // the focus stays
    xdotool({u"key"_qs, u"Escape"_qs});
    QTRY_VERIFY_WITH_TIMEOUT(appeared().isEmpty(), 5000);
}

QTEST_MAIN(TestRealApps)
#include "tst_realapps.moc"
