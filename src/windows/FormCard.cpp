#include "windows/FormCard.h"

#include "windows/WindowStyle.h"

#include <QPainter>

namespace lexiward {

FormCard::FormCard(int radius, QWidget* parent) : QFrame(parent), m_radius(radius) {}

void FormCard::paintEvent(QPaintEvent* /*event*/)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.10);
    p.setPen(QPen(border, 1));
    p.setBrush(WindowStyle::cardBackground(this));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

}  // namespace lexiward
