#include "windows/FormCard.h"

#include "windows/WindowStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace lexiward {

namespace {

// A grouping named after its section, not the frame Qt makes of a QFrame: Orca takes a frame for
// a window of its own, inactive, and says nothing of the focus moving inside it.
QAccessibleInterface* groupingAccessible(const QString& key, QObject* object)
{
    if (key == u"lexiward::FormCard" && object && object->isWidgetType() &&
        !object->property("lexiwardAccessibleRole").isValid()) {  // a card merged into one element keeps its role
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    }
    return nullptr;
}

}  // namespace

FormCard::FormCard(int radius, QWidget* parent) : QFrame(parent), m_radius(radius)
{
    static const bool installed = [] {
        QAccessible::installFactory(groupingAccessible);
        return true;
    }();
    (void)installed;
}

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
