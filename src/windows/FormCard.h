#pragma once

#include <QFrame>

namespace lexiward {

/** A rounded panel a step off the window background: a settings section or an onboarding card. */
class FormCard final : public QFrame {
    Q_OBJECT
public:
    explicit FormCard(int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_radius;
};

}  // namespace lexiward
