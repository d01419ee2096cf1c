// Lexiward: starts the tray application on the real desktop services, or hands its arguments
// to the instance already running.
#include "app/AppDelegate.h"
#include "app/ApplicationService.h"
#include "app/SessionBackends.h"
#include "triggers/ShortcutManager.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace lexiward;

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (logout, `kill`), SIGINT and SIGHUP end the event loop, so the hot key and the
// observer stop the same way as after "Quit Lexiward".
void quitOnTerminationSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        (void)!::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    // Qt takes the startup id out of the environment when it connects: read it first.
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    // Lexiward's windows are X11 windows also in a Wayland session: only those keep an exact
    // position without taking the focus. So xcb, whatever the environment asks for (Wayland
    // guides tell people to set "wayland", whose plugin a Qt installation may not even have);
    // only the platforms without a screen stay, for tests.
    const QByteArray platformName = qgetenv("QT_QPA_PLATFORM").split(':').first();
    if (platformName != "offscreen" && platformName != "minimal") {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // --help and --version are answered without any display (over ssh, on a console).
    const bool answerOnly = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
               std::strcmp(argument, "-?") == 0 || std::strcmp(argument, "--help-all") == 0 ||
               std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0;
    });
    if (!answerOnly && qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("Lexiward needs an X11 display, and DISPLAY is not set.\n", stderr);
        return 1;
    }

    const std::unique_ptr<QCoreApplication> application =
        answerOnly ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("lexiward"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEXIWARD_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Rewrite the text you selected, in any application."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("urls"),
                                 QStringLiteral("lexiward://settings, lexiward://onboarding or "
                                                "lexiward://launch-at-login?enabled=1|0"),
                                 QStringLiteral("[URL...]"));
    // Started by D-Bus activation; the request itself arrives over the bus.
    const QCommandLineOption serviceOption(QStringLiteral("gapplication-service"),
                                           QStringLiteral("Started by D-Bus activation."));
    parser.addOption(serviceOption);
    // What a desktop keybinding runs where no global-shortcut service exists (GNOME).
    const QCommandLineOption rewriteOption(QStringLiteral("rewrite"),
                                           QStringLiteral("Rewrite the selected text, as the keyboard shortcut does."));
    parser.addOption(rewriteOption);
    // The same for the optional Undo and Paste Last Rewrite shortcuts.
    const QCommandLineOption undoLastOption(QStringLiteral("undo-last"),
                                            QStringLiteral("Undo the last rewrite, as its keyboard shortcut does."));
    parser.addOption(undoLastOption);
    const QCommandLineOption pasteLastOption(QStringLiteral("paste-last"),
                                             QStringLiteral("Paste the last rewrite, as its keyboard shortcut does."));
    parser.addOption(pasteLastOption);
    const QCommandLineOption rewriteApplyOption(
        QStringLiteral("rewrite-apply"),
        QStringLiteral("Rewrite the selected text and write it back without the card, as its keyboard shortcut does."));
    parser.addOption(rewriteApplyOption);
    parser.process(app);  // answers --help and --version, and ends here
    QGuiApplication::setDesktopFileName(QStringLiteral("com.lexiward.Lexiward"));
    QApplication::setQuitOnLastWindowClosed(false);  // a tray application: closing Settings is not quitting
    QIcon icon = QIcon::fromTheme(QStringLiteral("com.lexiward.Lexiward"));
    if (icon.isNull()) {
        icon = QIcon(QStringLiteral(":/lexiward/icons/lexiward-64.png"));
    }
    QApplication::setWindowIcon(icon);
    const QStringList urls = parser.positionalArguments();
    QString action;
    int actions = 0;
    for (const QCommandLineOption* option : {&rewriteOption, &undoLastOption, &pasteLastOption, &rewriteApplyOption}) {
        if (parser.isSet(*option)) {
            action = option->names().first();
            ++actions;
        }
    }
    if (actions > 1 || (actions == 1 && !urls.isEmpty())) {
        std::fputs("Lexiward: --rewrite, --undo-last, --paste-last and --rewrite-apply take no URLs, and one at a time.\n", stderr);
        return 2;
    }
    const bool rewrite = actions == 1;

    AppDelegate delegate;
    auto* service = new ApplicationService(
        &delegate, {[&delegate](const QVariantMap& data) { delegate.applicationShouldHandleReopen(data); },
                    [&delegate](const QStringList& uris, const QVariantMap& data) { delegate.openUrls(uris, data); },
                    [](const QString& name) {
                        if (const std::optional<ShortcutManager::Action> pressed = ShortcutManager::actionNamed(name)) {
                            ShortcutManager::shared().deliverPress(*pressed);
                        }
                    }});
    switch (service->claim()) {
    case ApplicationService::Claim::claimed: break;
    case ApplicationService::Claim::taken:
        if (rewrite ? ApplicationService::forwardAction(action, startupId)
                    : ApplicationService::forward(urls, startupId)) {
            return 0;  // the running instance took over
        }
        // Never a second full instance: two would overwrite each other's settings.
        std::fputs("Lexiward is already running but did not answer; try again in a moment.\n", stderr);
        return 1;
    case ApplicationService::Claim::noBus:
        std::fputs("Lexiward: no single-instance service on the session bus; running on its own.\n", stderr);
        break;
    }
    service->setStartedByActivation(parser.isSet(serviceOption));

    // The session decides the backends (SessionBackends: which one serves each seam, and why).
    SessionBackends backends(DesktopSession::current());
    backends.install();

    quitOnTerminationSignals(app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });

    delegate.applicationDidFinishLaunching();
    service->launchFinished();
    if (rewrite) {
        // Nothing was running: this process is Lexiward now, and the request is its first task.
        ShortcutManager::shared().deliverPress(ShortcutManager::actionNamed(action).value_or(ShortcutManager::Action::rewrite));
    }
    if (!urls.isEmpty()) {
        QTimer::singleShot(0, &delegate, [&delegate, urls, startupId] {
            QVariantMap data;
            if (!startupId.isEmpty()) {
                data.insert(QStringLiteral("desktop-startup-id"), startupId);
            }
            delegate.openUrls(urls, data);
        });
    }
    return app.exec();
}
