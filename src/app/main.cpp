// Lexiward: starts the tray application on the real desktop services, or hands its arguments
// to the instance already running.
#include "app/AppDelegate.h"
#include "app/ApplicationService.h"
#include "platform/DesktopSession.h"
#include "platform/Platform.h"
#include "platform/atspi/AtspiAccessibilityApi.h"
#include "platform/gnome/GnomeKeybindingHotKeyApi.h"
#include "platform/kwin/KWinScripting.h"
#include "platform/portal/PortalHotKeyApi.h"
#include "platform/secret/LibsecretSecretStore.h"
#include "platform/wayland/DataControlPasteboard.h"
#include "platform/wayland/MutterKeySynthesizer.h"
#include "platform/wayland/NoKeySynthesizer.h"
#include "platform/wayland/PortalKeySynthesizer.h"
#include "platform/wayland/WaylandWorkspace.h"
#include "platform/wayland/XWaylandKeyLookup.h"
#include "platform/x11/X11EventMonitors.h"
#include "platform/x11/X11HotKeyApi.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/xdg/FreedesktopNotifications.h"
#include "platform/xdg/XdgLoginItemService.h"
#include "selection/KnownApplications.h"
#include "triggers/ShortcutManager.h"
#include "triggers/ShortcutRoute.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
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

// GNOME Shell's major version from its D-Bus property, 0 when it does not answer.
int gnomeShellMajorVersion()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.gnome.Shell") << QStringLiteral("ShellVersion");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return 0;
    }
    const QString version = reply.arguments().first().value<QDBusVariant>().variant().toString();
    return version.section(QLatin1Char('.'), 0, 0).toInt();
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

    // The session decides the backends. Lexiward's own windows are X11 windows in every session
    // (XWayland under Wayland), so the X11 backends are the base everywhere.
    const DesktopSession session = DesktopSession::current();
    X11Workspace x11Workspace;
    X11Pasteboard pasteboard;
    XTestKeySynthesizer keys;
    X11EventMonitors monitors;
    X11HotKeyApi hotKeys;
    LibsecretSecretStore secrets;
    XdgLoginItemService loginItems = XdgLoginItemService::forThisProcess();
    FreedesktopNotifications notifications;
    if (!x11Workspace.isValid() || !pasteboard.isValid() || !keys.isValid() || !hotKeys.isValid()) {
        std::fputs("Lexiward: the X server lacks an extension it needs (XTest, XFixes or XInput 2.2).\n", stderr);
    }
    Platform platform{.accessibility = nullptr, .eventMonitors = &monitors, .hotKeys = &hotKeys, .keys = &keys,
                      .loginItems = &loginItems, .pasteboard = &pasteboard, .secrets = &secrets,
                      .workspace = &x11Workspace, .notifications = &notifications};
    std::function<std::optional<qint64>()> activeProcessId = [&x11Workspace] { return x11Workspace.activeProcessId(); };

    // Wayland: XWayland sees X11 clients only. The active window comes from the accessibility
    // bus, window positions and activation from the compositor where it tells (KWin).
    std::unique_ptr<KWinScripting> kwin;
    std::unique_ptr<WaylandWorkspace> waylandWorkspace;
    if (session.isWayland()) {
        // Only where KWin runs: elsewhere every question would be a failed script load.
        if (KWinScripting::runsIn(session)) {
            kwin = std::make_unique<KWinScripting>();
        }
        waylandWorkspace = std::make_unique<WaylandWorkspace>(x11Workspace, kwin.get());
        platform.workspace = waylandWorkspace.get();
        activeProcessId = [&waylandWorkspace] { return waylandWorkspace->activeProcessId(); };
        // Further Wayland backends (hot key, clipboard, keys) replace their X11 counterparts here.
    }
    // The backends report what the desktop says of an application; Lexiward's policy names it, once, here.
    KnownApplications knownApplications(*platform.workspace);
    platform.workspace = &knownApplications;

    // The hot key. An X11 grab sees keys only while an X11 window has focus, so under Wayland the
    // desktop's GlobalShortcuts portal takes it where there is one (KDE; GNOME from 48 on); GNOME
    // without it gets a custom keybinding running `lexiward --rewrite`, added when the user asks.
    std::unique_ptr<PortalHotKeyApi> portalHotKeys;
    std::unique_ptr<GnomeKeybindingHotKeyApi> gnomeHotKeys;
    std::unique_ptr<ShortcutRoute> shortcutRoute;
    if (session.isWayland()) {
        const QString desktopName = session.desktop == DesktopSession::Desktop::kde     ? QStringLiteral("KDE Plasma")
                                    : session.desktop == DesktopSession::Desktop::gnome ? QStringLiteral("GNOME")
                                                                                        : QString();
        portalHotKeys = std::make_unique<PortalHotKeyApi>();
        // GNOME's own portal backend has GlobalShortcuts from GNOME 48 on; before that the
        // frontend may still offer the interface through another desktop's backend, which fails.
        const bool gnome = session.desktop == DesktopSession::Desktop::gnome;
        if ((!gnome || gnomeShellMajorVersion() >= 48) && portalHotKeys->isAvailable()) {
            platform.hotKeys = portalHotKeys.get();
            shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::portal, desktopName);
            shortcutRoute->portalTrigger = [&portalHotKeys] { return portalHotKeys->boundTrigger(); };
        } else if (GnomeKeybinding keybinding; gnome && keybinding.isAvailable()) {
            gnomeHotKeys = std::make_unique<GnomeKeybindingHotKeyApi>(std::move(keybinding),
                                                                      QCoreApplication::applicationFilePath());
            platform.hotKeys = gnomeHotKeys.get();
            shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::gnomeKeybinding, desktopName,
                                                            gnomeHotKeys.get());
        } else {
            // Nothing global: the X11 grab still serves X11 windows, and Settings says what to bind.
            shortcutRoute = std::make_unique<ShortcutRoute>(ShortcutRoute::Kind::none, desktopName);
        }
        std::fprintf(stderr, "Lexiward: %s session, shortcut through %s\n", qPrintable(session.describe()),
                     platform.hotKeys == portalHotKeys.get()  ? "the GlobalShortcuts portal"
                     : platform.hotKeys == gnomeHotKeys.get() ? "a GNOME keybinding"
                                                              : "an X11 grab only");
        ShortcutRoute::install(shortcutRoute.get());
    }

    // Wayland clipboard: data control where the compositor offers it (KWin, wlroots); elsewhere
    // (Mutter) the X11 clipboard, which that compositor bridges to Wayland both ways.
    std::unique_ptr<DataControlPasteboard> dataControl;
    // Wayland keys: XTest reaches only X11 windows. KDE: the RemoteDesktop portal; GNOME: Mutter's
    // own remote-desktop service; neither: no key path, so chords report that they were not sent.
    std::unique_ptr<KeySynthesizer> waylandKeys;
    PortalKeySynthesizer* portalKeys = nullptr;  // opening until the platform is installed
    NoKeySynthesizer noKeys;
    if (session.isWayland()) {
        dataControl = std::make_unique<DataControlPasteboard>();
        if (dataControl->isValid()) {
            platform.pasteboard = dataControl.get();
        }
        if (session.desktop == DesktopSession::Desktop::kde) {
            auto portal = std::make_unique<PortalKeySynthesizer>();
            portal->setKeyLookup(xwaylandKeyLookup());
            portalKeys = portal.get();
            waylandKeys = std::move(portal);
        } else if (session.desktop == DesktopSession::Desktop::gnome) {
            auto mutter = std::make_unique<MutterKeySynthesizer>();
            mutter->setKeyLookup(xwaylandKeyLookup());
            if (mutter->isAvailable() && mutter->open()) {
                waylandKeys = std::move(mutter);
            }
        }
        platform.keys = waylandKeys ? waylandKeys.get() : &noKeys;
    }

    AtspiAccessibilityApi accessibility(activeProcessId);
    if (waylandWorkspace) {
        accessibility.setWindowOrigin([&waylandWorkspace](qint64 processId, const QString& title) {
            return waylandWorkspace->windowOrigin(processId, title);
        });
    } else {
        accessibility.setWindowGeometry(
            [&x11Workspace](qint64 processId) { return x11Workspace.activeWindowGeometry(processId); });
    }
    platform.accessibility = &accessibility;
    Platform::install(platform);
    // The portal answers by signals: wait for it only now, since the local loop also dispatches
    // requests to the application service (kept until launch has finished).
    if (portalKeys && !portalKeys->waitForSession()) {
        platform.keys = &noKeys;
        Platform::install(platform);  // nothing has taken the key path from the platform yet
    }
    if (platform.keys == &noKeys) {
        std::fputs("Lexiward: no way to send copy and paste keys in this Wayland session; text is read and "
                   "written through the accessibility bus only, and a rewrite that needs a paste is left on "
                   "the clipboard.\n",
                   stderr);
    }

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
