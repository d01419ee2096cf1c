#include "app/AppDelegate.h"

#include "app/LexiwardUrl.h"
#include "app/OnboardingWindow.h"
#include "app/PressFeedback.h"
#include "app/RecentRewritesWindow.h"
#include "app/SettingsWindowController.h"
#include "app/StatusMenu.h"
#include "platform/DesktopNotifications.h"
#include "platform/DeviceCoordinates.h"
#include "platform/Pasteboard.h"
#include "platform/Platform.h"
#include "platform/ShortcutText.h"
#include "platform/Workspace.h"
#include "platform/x11/X11WindowActivation.h"
#include "popup/PopupController.h"
#include "popup/RewriteNotice.h"
#include "selection/AppCapabilityManager.h"
#include "selection/SelectionEngine.h"
#include "state/AppState.h"
#include "state/UserDefaults.h"
#include "triggers/DiscoveryTriggerController.h"
#include "triggers/SelectionObserver.h"
#include "triggers/ShortcutManager.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace lexiward {

namespace {

/** How long after launch the first press's work is done ahead: the tray has docked by then. */
constexpr std::chrono::milliseconds kFirstPressPreparationDelay{500};

QString startupIdOf(const QVariantMap& platformData)
{
    return platformData.value(QStringLiteral("desktop-startup-id")).toString();
}

// The onboarding window's own handler of lexiward://onboarding: it creates the window when
// none exists. Creating it here rather than through the desktop's URL handler keeps a window
// that cannot be created from sending the URL round forever.
// Undo and Paste Last Rewrite's notices: no actions; each replaces the last one of its kind.
void notify(const QString& tag, const QString& summary, const QString& body)
{
    if (DesktopNotifications* notifications = Platform::current().notifications) {
        notifications->notify({.summary = summary, .body = body, .actions = {}, .tag = tag, .transient = false},
                              nullptr);
    }
}

void openOnboardingScene(const QString& startupId)
{
    static bool opening = false;
    if (opening) {
        return;
    }
    opening = true;
    QWidget* window = OnboardingWindow::find();
    if (!window) {
        window = OnboardingWindow::create();
    }
    if (window) {
        OnboardingWindow::present(window, startupId);
    } else {
        qWarning("The onboarding window could not be created");
    }
    opening = false;
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_launched = true;
    AppState& state = AppState::shared();

    m_menu = new StatusMenu(state, this);
    connect(m_menu, &StatusMenu::settingsRequested, this, [] { openSettingsWindow(); });
    connect(m_menu, &StatusMenu::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    SelectionEngine& engine = SelectionEngine::shared();
    engine.history().clearOnPause(state);
    m_menu->addRewriteItems(engine.history(), [&engine] { return engine.canUndo(); });
    // Queued: the menu has closed and the application's field has its focus back first.
    connect(m_menu, &StatusMenu::undoRequested, this, &AppDelegate::undoLastRewrite, Qt::QueuedConnection);
    connect(m_menu, &StatusMenu::pasteLastRequested, this, &AppDelegate::pasteLastRewrite, Qt::QueuedConnection);
    connect(m_menu, &StatusMenu::recentRewritesRequested, this, &AppDelegate::showRecentRewrites);
    m_menu->trayIcon().show();

    // A Lexiward window (settings, onboarding) became the active one.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState applicationState) {
        if (applicationState == Qt::ApplicationActive) {
            AppState::shared().applicationDidBecomeActive();
        }
    });

    state.checkAccessibility(false);

    ShortcutManager& shortcut = ShortcutManager::shared();
    shortcut.handler = [self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->handleRewriteShortcut();
        }
    };
    shortcut.undoLastHandler = [self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->undoLastRewrite();
        }
    };
    shortcut.pasteLastHandler = [self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->pasteLastRewrite();
        }
    };
    shortcut.rewriteApplyHandler = [self = QPointer<AppDelegate>(this)] {
        if (self) {
            self->handleRewriteApplyShortcut();
        }
    };
    shortcut.installEventHandlerIfNeeded();
    shortcut.registerGlobalShortcut();

    SelectionObserver::shared().start();
    const auto shortcutText = [] {
        const AppState& current = AppState::shared();
        return ShortcutText::display(quint32(current.shortcutKeyCode()), quint32(current.shortcutModifiers()))
            .value_or(QStringLiteral("the Lexiward shortcut"));
    };
    PopupController::shared().setReviewKeys(shortcutText);
    DiscoveryTriggerController::shared().setShortcutText(shortcutText);

    // The first press must cost what the others do: its first-time work is done once the tray
    // is up, off the start-up path, one piece per turn of the loop. A press before then does it itself.
    QTimer::singleShot(kFirstPressPreparationDelay, this, [this] {
        PopupController::shared().prepare();
        QTimer::singleShot(0, this, [] { Platform::current().accessibility->prepare(); });
    });

    if (state.onboardingState() == OnboardingState::ready) {
        OnboardingWindow::closeIfOpen();
        return;
    }
    QTimer::singleShot(0, this, [] { presentOnboardingWindow(); });
}

bool AppDelegate::applicationShouldHandleReopen(const QVariantMap& platformData)
{
    openSettingsWindow(platformData);
    return true;
}

void AppDelegate::openUrls(const QStringList& urls, const QVariantMap& platformData)
{
    for (const QString& url : urls) {
        const std::optional<UrlAction> action = urlAction(url);
        if (!action) {
            continue;
        }
        if (std::holds_alternative<OpenSettings>(*action)) {
            openSettingsWindow(platformData);
        } else if (std::holds_alternative<OpenOnboarding>(*action)) {
            openOnboardingScene(startupIdOf(platformData));
        } else if (std::get<SetLaunchAtLogin>(*action).enabled) {
            confirmLaunchAtLogin();
        } else {
            // Turning it off from a link is harmless and stays silent; it also answers a question still open.
            if (m_launchConfirmation) {
                m_launchConfirmation->close();
            }
            AppState::shared().setLaunchAtLoginEnabled(false);
        }
    }
}

void AppDelegate::confirmLaunchAtLogin()
{
    // Any program can open a lexiward:// link (a web page, a sandboxed application through the
    // portal): starting at every login is turned on only when the user says so here.
    if (AppState::shared().launchAtLoginEnabled()) {
        return;
    }
    if (m_launchConfirmation && m_launchConfirmation->isVisible()) {
        // One question at a time: links repeated by a page or a program neither stack questions
        // nor raise this one under the user's typing.
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Lexiward"),
                                QStringLiteral("Start Lexiward when you log in?"));
    box->setInformativeText(
        QStringLiteral("A link asked to turn on launch at login. It is turned on only if you confirm here."));
    QPushButton* turnOn = box->addButton(QStringLiteral("Turn On"), QMessageBox::AcceptRole);
    QPushButton* notNow = box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    // A link can open this while the user types elsewhere: an Enter meant for that must not turn it on.
    box->setDefaultButton(notNow);
    box->setEscapeButton(notNow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    connect(box, &QMessageBox::buttonClicked, box, [box, turnOn](QAbstractButton* clicked) {
        if (clicked == turnOn) {
            AppState::shared().setLaunchAtLoginEnabled(true);
        }
        box->close();
    });
    m_launchConfirmation = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void AppDelegate::applicationWillTerminate()
{
    if (!m_launched || m_terminated) {
        return;  // a second launch that only forwarded its arguments started nothing
    }
    m_terminated = true;
    ShortcutManager::shared().stop();
    SelectionObserver::shared().stop();
    SelectionEngine::shared().history().clear();
}

PressFeedback& AppDelegate::pressFeedback()
{
    if (!m_pressFeedback) {
        m_pressFeedback = std::make_unique<PressFeedback>(
            Platform::current().notifications, UserDefaults::standard(), [](const QString& activationToken) {
                QVariantMap platformData;
                if (!activationToken.isEmpty()) {
                    platformData.insert(QStringLiteral("desktop-startup-id"), activationToken);
                }
                openSettingsWindow(platformData);
            });
    }
    return *m_pressFeedback;
}

void AppDelegate::handleRewriteShortcut()
{
    PopupController& popup = PopupController::shared();
    if (popup.hasKeyboard()) {
        return;  // pressed inside the card: the keyboard is already there
    }
    const std::optional<CapturedText> capture = captureForPress();
    if (!capture) {
        return;
    }
    // Pressed again over the selection the card shows: the keyboard moves into the card, the way
    // in for keyboard and screen-reader users. Another selection gets a card of its own.
    if (popup.isShownFor(*capture) && popup.focusCard()) {
        return;
    }
    popup.show(*capture);
}

void AppDelegate::handleRewriteApplyShortcut()
{
    const std::optional<CapturedText> capture = captureForPress();
    if (!capture) {
        return;
    }
    PopupController::shared().apply(*capture, [self = QPointer<AppDelegate>(this)](const CapturedText& written) {
        if (self) {
            self->showRewrittenNotice(written);
        }
    });
}

void AppDelegate::showRewrittenNotice(const CapturedText& written)
{
    // Undo on a later turn: the notice (or the notification's signal) is done with first.
    const auto undo = [self = QPointer<AppDelegate>(this)] {
        QTimer::singleShot(0, self.data(), [self] {
            if (self) {
                self->undoLastRewrite();
            }
        });
    };
    if (written.bounds) {
        if (!m_notice) {
            m_notice = std::make_unique<RewriteNotice>();
        }
        m_notice->showBeside(DeviceCoordinates::toLogical(*written.bounds, Platform::current().workspace->screens()),
                             undo);
        return;
    }
    // No place for it (a capture through the clipboard, a desktop that tells no positions).
    qInfo("Rewrite and apply: no place for the notice beside the selection; a desktop notification instead");
    if (DesktopNotifications* notifications = Platform::current().notifications) {
        notifications->notify({.summary = tr("Rewritten"),
                               .body = tr("Lexiward wrote the rewrite into the field."),
                               .actions = {{QStringLiteral("undo"), tr("Undo")}},
                               .tag = QStringLiteral("rewrite-apply"),
                               .transient = true},
                              [undo](const QString& action, const QString&) {
                                  if (action == QLatin1String("undo")) {
                                      undo();
                                  }
                              });
    }
}

std::optional<CapturedText> AppDelegate::captureForPress()
{
    std::optional<QString> bundleIdentifier;
    const std::optional<RunningApplication> front = Platform::current().workspace->findFrontmostApplication();
    if (front && front->processId == QCoreApplication::applicationPid()) {
        return std::nullopt;  // Lexiward's own windows hold nothing to rewrite; asking ourselves would block
    }
    if (front && !front->bundleIdentifier.isEmpty()) {
        bundleIdentifier = front->bundleIdentifier;
    }
    const bool paused = AppState::shared().isPaused();
    if (!AppCapabilityManager::shared().isEnabled(bundleIdentifier, paused)) {
        pressFeedback().lexiwardIsOff(bundleIdentifier, paused);
        return std::nullopt;
    }
    // A local model server may need a minute to load its model: ask for it now, so the capture
    // and the card opening hide part of that (HTTP runs off this thread while the capture waits).
    AppState::sharedRewriteClient().warmUpLocalModel();
    const std::optional<CapturedText> capture = SelectionEngine::shared().capture(false);
    if (!capture) {
        std::fputs("Failed to capture text\n", stdout);
        std::fflush(stdout);
        pressFeedback().nothingSelected(bundleIdentifier);
        return std::nullopt;
    }
    PressFeedback::captured(*capture);
    return capture;
}

void AppDelegate::undoLastRewrite()
{
    using Decline = SelectionEngine::UndoDecline;
    const SelectionEngine::UndoOutcome outcome = SelectionEngine::shared().undoLast();
    if (outcome.result != SelectionEngine::UndoResult::copiedOriginal) {
        return;  // put back and read back, or nothing to undo
    }
    QString body;
    switch (outcome.reason) {
    case Decline::fieldChanged:
        body = tr("The text has changed since the rewrite, so Lexiward left it as it is. The original text is on the clipboard.");
        break;
    case Decline::applicationGone:
        body = tr("The application or its window has closed, so Lexiward changed nothing. The original text is on the clipboard.");
        break;
    case Decline::notReadBack:
        body = tr("Lexiward cannot read this field to check it, so it changed nothing. The original text is on the clipboard.");
        break;
    case Decline::writeRefused:
        body = tr("The application did not take the original text back. It is on the clipboard.");
        break;
    case Decline::focusMoved:
        body = tr("The field no longer had the keyboard focus, so Lexiward did not paste into it. The original text is on the clipboard.");
        break;
    case Decline::clipboardRefused:
    case Decline::none:
        body = tr("Lexiward changed nothing, and the clipboard did not take the original text.");
        break;
    }
    qInfo("Undo declined (reason %d); the original is on the clipboard", int(outcome.reason));
    notify(QStringLiteral("undo-last"), tr("Undo Last Rewrite"), body);
}

void AppDelegate::pasteLastRewrite()
{
    std::optional<QString> bundleIdentifier;
    if (const std::optional<RunningApplication> front =
            Platform::current().workspace->findFrontmostApplication();
        front && !front->bundleIdentifier.isEmpty()) {
        bundleIdentifier = front->bundleIdentifier;
    }
    if (!AppCapabilityManager::shared().isEnabled(bundleIdentifier, AppState::shared().isPaused())) {
        return;
    }
    const std::optional<InjectionResult> result = SelectionEngine::shared().pasteLast();
    if (!result) {
        return;
    }
    switch (*result) {
    case InjectionResult::success:
    case InjectionResult::pasteSentUnconfirmable: return;
    case InjectionResult::unconfirmed:
        notify(QStringLiteral("paste-last"), tr("Paste Last Rewrite"),
               tr("Lexiward could not write into this field. The rewrite is on the clipboard."));
        return;
    case InjectionResult::failed:
        notify(QStringLiteral("paste-last"), tr("Paste Last Rewrite"), tr("Failed to paste the last rewrite."));
        return;
    }
}

void AppDelegate::showRecentRewrites()
{
    if (!m_recentWindow) {
        m_recentWindow = new RecentRewritesWindow(SelectionEngine::shared().history(), [](const QString& text) {
            return Platform::current().pasteboard->copyPlainText(text);
        });
    }
    m_recentWindow->show();
    m_recentWindow->raise();
    m_recentWindow->activateWindow();
    x11::activateWindow(m_recentWindow->windowHandle());
}

RecentRewritesWindow* AppDelegate::recentRewritesWindow() const
{
    return m_recentWindow;
}

void AppDelegate::presentOnboardingWindow()
{
    if (QWidget* window = OnboardingWindow::find()) {
        OnboardingWindow::present(window);
        return;
    }
    openOnboardingScene({});
}

void AppDelegate::openSettingsWindow(const QVariantMap& platformData)
{
    SettingsWindowController::shared().showWindow(startupIdOf(platformData));
}

}  // namespace lexiward
