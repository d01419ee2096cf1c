#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace lexiward {

class AppState;

/**
 * Lexiward's entry in the desktop's tray (StatusNotifierItem where a host exists, XEmbed
 * otherwise): "Pause Lexiward" bound both ways to AppState::isPaused, "Settings..." and
 * "Quit Lexiward".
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

Q_SIGNALS:
    void settingsRequested();
    void quitRequested();

private:
    AppState& m_state;
    QMenu m_menu;
    QSystemTrayIcon m_tray;
    QAction* m_pause = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
};

}  // namespace lexiward
