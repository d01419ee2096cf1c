#include "app/OnboardingWindow.h"

#include "platform/x11/X11WindowActivation.h"
#include "state/AppState.h"
#include "windows/OnboardingView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace lexiward {

namespace {
const QString kTitle = QStringLiteral("Onboarding");
}

QWidget* OnboardingWindow::find()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->windowTitle() == kTitle) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* OnboardingWindow::create()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    // The window manager's decorations stay: they are how the user moves and closes the window.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(kTitle);
    window->setObjectName(QStringLiteral("onboardingWindow"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // the content decides the size
    layout->addWidget(new OnboardingView(AppState::shared(), window));
    QObject::connect(&AppState::shared(), &AppState::onboardingStateChanged, window, [] {
        if (AppState::shared().onboardingState() == OnboardingState::ready) {
            closeIfOpen();
        }
    });
    window->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    return window;
}

void OnboardingWindow::present(QWidget* window, const QString& startupId)
{
    window->show();
    window->raise();
    window->activateWindow();
    x11::activateWindow(window->windowHandle(), startupId);
}

void OnboardingWindow::closeIfOpen()
{
    if (QWidget* window = find()) {
        window->close();
    }
}

}  // namespace lexiward
