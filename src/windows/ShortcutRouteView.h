#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace lexiward {

class AppState;
class ShortcutRoute;
class StatusLine;

/**
 * What the global shortcut needs in this session, in the Settings shortcut section and the
 * onboarding window: one sentence on what applies, one on what the user must do once, and for
 * GNOME the button that adds (or updates) Lexiward's keyboard shortcut there, with the result
 * read back from GNOME's settings. Nothing is written to the desktop before that button.
 */
class ShortcutRouteView final : public QWidget {
    Q_OBJECT
public:
    ShortcutRouteView(ShortcutRoute& route, AppState& state, QWidget* parent = nullptr);

    struct Controls {
        QLabel* summary;
        QLabel* onceAction;
        QPushButton* addKeybinding;
        StatusLine* keybindingStatus;
    };
    [[nodiscard]] const Controls& controls() const { return m_c; }

public Q_SLOTS:
    void refresh();

private:
    ShortcutRoute& m_route;
    AppState& m_state;
    Controls m_c{};
};

}  // namespace lexiward
