#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace lexiward {

struct CapturedText;
class PressFeedback;
class RecentRewritesWindow;
class RewriteNotice;
class StatusMenu;

/**
 * The application's start-up, reopen, URL and termination handlers, and the action of the
 * global shortcut. Holds no state of its own: everything lives in AppState and the shared
 * controllers.
 */
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    /** Tray menu, accessibility check, hot key, observer, then onboarding unless it is done. */
    void applicationDidFinishLaunching();
    /** Lexiward was started again (or activated over D-Bus): open Settings. */
    bool applicationShouldHandleReopen(const QVariantMap& platformData = {});
    /**
     * lexiward:// URLs, one after another; anything else is ignored. A link that turns launch
     * at login on only asks the user (in a Lexiward window); one that turns it off acts at once.
     */
    void openUrls(const QStringList& urls, const QVariantMap& platformData = {});
    /** Stops the hot key, then the selection observer. */
    void applicationWillTerminate();
    /**
     * Capture the frontmost selection and show the card for it; a press that does nothing says
     * why (PressFeedback).
     */
    void handleRewriteShortcut();
    /**
     * Rewrite and apply: capture as the rewrite's shortcut does, then rewrite and write back
     * without the card. A write confirmed by a read leaves the "Rewritten — Undo" notice beside
     * the selection (a desktop notification where none can be placed); anything else opens the card.
     */
    void handleRewriteApplyShortcut();
    /** Puts the original of the newest accepted rewrite back, or on the clipboard with a notification. */
    void undoLastRewrite();
    /** Writes the newest accepted rewrite into the focused field. */
    void pasteLastRewrite();
    /** Shows the one Recent Rewrites window, creating it when none is open. */
    void showRecentRewrites();
    [[nodiscard]] RecentRewritesWindow* recentRewritesWindow() const;
    /** The notice rewrite-and-apply left last; none before the first. */
    [[nodiscard]] RewriteNotice* rewriteNotice() const { return m_notice.get(); }

    /** Shows (creating when needed) the single onboarding window. */
    static void presentOnboardingWindow();
    static void openSettingsWindow(const QVariantMap& platformData = {});

private:
    /**
     * Asks in Lexiward's own window before a link turns launch at login on. "Not Now" is the
     * default; while the question is open, further links neither raise it nor ask again.
     */
    void confirmLaunchAtLogin();

    PressFeedback& pressFeedback();
    /** The frontmost selection for a press, or none after saying why (PressFeedback). */
    std::optional<CapturedText> captureForPress();
    void showRewrittenNotice(const CapturedText& written);

    StatusMenu* m_menu = nullptr;
    std::unique_ptr<PressFeedback> m_pressFeedback;
    std::unique_ptr<RewriteNotice> m_notice;
    QPointer<QMessageBox> m_launchConfirmation;
    QPointer<RecentRewritesWindow> m_recentWindow;
    bool m_launched = false;
    bool m_terminated = false;
};

}  // namespace lexiward
