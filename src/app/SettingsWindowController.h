#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace lexiward {

/**
 * The one settings window: 500 × 700, titled "Settings", closable and minimizable but not
 * resizable, centred once when it is created; closing hides it so it can be shown again.
 */
class SettingsWindowController final {
public:
    static SettingsWindowController& shared();

    /** Shows the window, brings it to the front and gives it the focus. */
    void showWindow(const QString& startupId = {});
    [[nodiscard]] QWidget* window();

private:
    SettingsWindowController() = default;
    std::unique_ptr<QWidget> m_window;
};

}  // namespace lexiward
