#pragma once

#include <QDateTime>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

namespace lexiward {

class AppState;
class RewriteHistory;

/**
 * Lexiward's entry in the desktop's tray (StatusNotifierItem where a host exists, XEmbed
 * otherwise): "Pause Lexiward" bound both ways to AppState::isPaused, "Settings..." and
 * "Quit Lexiward"; below them, once addRewriteItems() ran, "Undo Last Rewrite", "Paste Last
 * Rewrite" and the "Recent Rewrites" submenu.
 */
class StatusMenu final : public QObject {
    Q_OBJECT
public:
    StatusMenu(AppState& state, QObject* parent = nullptr);

    [[nodiscard]] QMenu& menu() { return m_menu; }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return m_tray; }
    [[nodiscard]] QAction* pauseAction() const { return m_pause; }
    [[nodiscard]] QAction* settingsAction() const { return m_settings; }
    [[nodiscard]] QAction* quitAction() const { return m_quit; }
    [[nodiscard]] QAction* undoAction() const { return m_undo; }
    [[nodiscard]] QAction* pasteLastAction() const { return m_pasteLast; }
    [[nodiscard]] QMenu* recentMenu() const { return m_recent; }

    /**
     * Adds the items of the accepted rewrites below a separator. `history` is read each time the
     * menu opens; `canUndo` tells whether Undo Last Rewrite is offered.
     */
    void addRewriteItems(const RewriteHistory& history, std::function<bool()> canUndo);

    /** A Recent Rewrites label: application, how long ago, the first words (about 40 characters). */
    [[nodiscard]] static QString recentLabel(const QString& application, const QDateTime& acceptedAt,
                                             const QString& rewrite, const QDateTime& now);
    /** The name an application id's desktop file gives, else the id's last part. */
    [[nodiscard]] static QString applicationName(const QString& applicationId);

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();
    void undoRequested();
    void pasteLastRequested();
    /** "Copy Rewrite" or "Copy Original" of a recent rewrite. */
    void copyRequested(const QString& text);

private:
    AppState& m_state;
    QMenu m_menu;
    QSystemTrayIcon m_tray;
    QAction* m_pause = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_undo = nullptr;
    QAction* m_pasteLast = nullptr;
    QMenu* m_recent = nullptr;
};

}  // namespace lexiward
