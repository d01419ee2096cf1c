#include "windows/AccessibleElement.h"

#include <QLabel>
#include <QWidget>

namespace lexiward {

namespace {

const char* const kRoleProperty = "lexiwardAccessibleRole";
const char* const kValueProperty = "lexiwardAccessibleValue";

QAccessibleInterface* factory(const QString& /*className*/, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(kRoleProperty).isValid()) {
        return new AccessibleElement(widget);
    }
    return nullptr;
}

}  // namespace

void AccessibleElement::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void AccessibleElement::mark(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(kRoleProperty, int(role));
}

void AccessibleElement::setValue(QWidget* widget, const QString& value)
{
    if (widget->property(kValueProperty).toString() == value) {
        return;
    }
    widget->setProperty(kValueProperty, value);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

AccessibleElement::AccessibleElement(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Role(widget->property(kRoleProperty).toInt()))
{
}

QString AccessibleElement::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        if (widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) {
                return label->text();
            }
        }
        break;
    case QAccessible::Value: return widget()->property(kValueProperty).toString();
    default: break;
    }
    return QAccessibleWidget::text(t);
}

}  // namespace lexiward
