#include "app/SettingsWindowController.h"

#include "platform/x11/X11WindowActivation.h"
#include "state/AppState.h"
#include "triggers/ShortcutManager.h"
#include "windows/SettingsView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace lexiward {

SettingsWindowController& SettingsWindowController::shared()
{
    static SettingsWindowController* const instance = new SettingsWindowController;
    return *instance;
}

QWidget* SettingsWindowController::window()
{
    if (!m_window) {
        m_window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                          Qt::WindowMinimizeButtonHint);
        m_window->setWindowTitle(QStringLiteral("Settings"));
        m_window->setObjectName(QStringLiteral("settingsWindow"));
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(AppState::shared(), [] { ShortcutManager::shared().registerGlobalShortcut(); },
                                           m_window.get()));
        m_window->setFixedSize(500, 700);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
        }
    }
    return m_window.get();
}

void SettingsWindowController::showWindow(const QString& startupId)
{
    QWidget* w = window();
    w->showNormal();
    w->raise();
    w->activateWindow();
    x11::activateWindow(w->windowHandle(), startupId);
}

}  // namespace lexiward
