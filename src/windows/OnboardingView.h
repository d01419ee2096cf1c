#pragma once

#include "state/AppState.h"

#include <QWidget>

#include <chrono>

class QComboBox;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace lexiward {

class ShortcutRouteView;
class StatusLine;

/**
 * The content of the first-run window, 520 wide: the icon and the welcome header, then the
 * accessibility step or the provider step, chosen by AppState::onboardingState alone. It keeps
 * no state: it moves the flow only by assigning onboardingState and selectedProvider and by
 * calling AppState. Return presses the step's default button (Continue, or Save & Test
 * Connection). The change from the accessibility step to the provider step fades in.
 */
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr std::chrono::milliseconds kStepFade{300};

    explicit OnboardingView(AppState& state, QWidget* parent = nullptr);

    /** 520 wide and as tall as the shown step needs; it changes with the step. */
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

    /** The controls, for tests. */
    struct Controls {
        QLabel* icon;
        QLabel* title;
        QLabel* subtitle;
        QWidget* accessibilityStep;
        QWidget* permissionRow;
        QLabel* permissionDetail;
        QWidget* permissionActions;
        QPushButton* turnOnAccessibility;
        QWidget* shortcutCard;  // only where the shortcut needs something of the user
        ShortcutRouteView* shortcutRoute;
        QPushButton* continueToProvider;
        QWidget* providerStep;
        QWidget* headingCard;
        QComboBox* provider;
        QWidget* serverRow;          // the local provider only
        QComboBox* serverAddress;
        StatusLine* serverStatus;
        QLineEdit* model;
        QPushButton* modelDefault;
        QLineEdit* apiKey;
        QPushButton* saveAndTest;
        StatusLine* providerStatus;
        QLabel* privacy;
        QPushButton* skip;
        QPushButton* finish;
    };
    [[nodiscard]] const Controls& controls() const { return m_c; }

    /** The button Return presses now, or null when it is hidden or disabled. */
    [[nodiscard]] QPushButton* defaultButton() const;
    /** The running step-change animation, if any. */
    [[nodiscard]] QPropertyAnimation* stepAnimation() const { return m_fade; }

public Q_SLOTS:
    /** Redraws everything from the state. */
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Step { accessibility, provider, none };

    void buildHeader(QVBoxLayout* layout);
    void buildAccessibilityStep(QVBoxLayout* layout);
    void buildProviderStep(QVBoxLayout* layout);
    void refreshAccessibilityStep();
    void refreshProviderStep();
    void fadeIn(QWidget* step);
    void relayout();
    void pressDefault();
    [[nodiscard]] Step currentStep() const;

    AppState& m_state;
    Controls m_c{};
    QLabel* m_permissionSymbol = nullptr;
    Step m_shownStep = Step::none;
    QPropertyAnimation* m_fade = nullptr;
};

}  // namespace lexiward
