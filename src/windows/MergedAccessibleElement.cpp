#include "windows/MergedAccessibleElement.h"

#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

namespace lexiward {

namespace {

const char* const kRoleProperty = "lexiwardAccessibleRole";
const char* const kValueProperty = "lexiwardAccessibleValue";

QAccessibleInterface* factory(const QString& /*className*/, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(kRoleProperty).isValid()) {
        return new MergedAccessibleElement(widget);
    }
    return nullptr;
}

}  // namespace

void MergedAccessibleElement::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void MergedAccessibleElement::mark(QWidget* widget, QAccessible::Role role)
{
    installFactory();
    widget->setProperty(kRoleProperty, int(role));
}

void MergedAccessibleElement::setValue(QWidget* widget, const QString& value)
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

MergedAccessibleElement::MergedAccessibleElement(QWidget* widget)
    : m_widget(widget), m_role(QAccessible::Role(widget->property(kRoleProperty).toInt()))
{
}

MergedAccessibleElement::~MergedAccessibleElement() = default;

QWindow* MergedAccessibleElement::window() const
{
    return m_widget ? m_widget->window()->windowHandle() : nullptr;
}

QAccessibleInterface* MergedAccessibleElement::parent() const
{
    if (!m_widget) {
        return nullptr;
    }
    QObject* parentObject = m_widget->parentWidget();
    return QAccessible::queryAccessibleInterface(parentObject ? parentObject : qApp);
}

QString MergedAccessibleElement::text(QAccessible::Text t) const
{
    if (!m_widget) {
        return {};
    }
    switch (t) {
    case QAccessible::Name: return m_widget->accessibleName();
    case QAccessible::Description: return m_widget->accessibleDescription();
    case QAccessible::Value: return m_widget->property(kValueProperty).toString();
    default: break;
    }
    return {};
}

QRect MergedAccessibleElement::rect() const
{
    if (!m_widget || !m_widget->isVisible()) {
        return {};
    }
    return {m_widget->mapToGlobal(QPoint(0, 0)), m_widget->size()};
}

QAccessible::State MergedAccessibleElement::state() const
{
    QAccessible::State state;
    if (!m_widget || !m_widget->isVisible()) {
        state.invisible = true;
        return state;
    }
    state.disabled = !m_widget->isEnabled();
    state.readOnly = true;
    return state;
}

}  // namespace lexiward
