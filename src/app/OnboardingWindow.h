#pragma once

#include <QString>

class QWidget;

namespace lexiward {

/**
 * The single first-run window, titled "Onboarding" and found by that title. It is 520 wide and
 * takes its height from its content; it closes itself as soon as onboarding becomes ready.
 */
class OnboardingWindow final {
public:
    /** The existing onboarding window, if any (visible or not). */
    [[nodiscard]] static QWidget* find();
    /** Creates the window; null when it cannot be created (no GUI). */
    [[nodiscard]] static QWidget* create();
    /** Shows it in front with the focus. */
    static void present(QWidget* window, const QString& startupId = {});
    /** Closes the first window titled "Onboarding", if there is one. */
    static void closeIfOpen();
};

}  // namespace lexiward
