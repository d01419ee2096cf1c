#include "windows/AccessibleElement.h"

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
    : m_widget(widget), m_role(QAccessible::Role(widget->property(kRoleProperty).toInt()))
{
}

// Qt's accessibility cache deletes the element. UBSan's vptr check cannot match the base's type
// information across the Qt library boundary (its typeinfo pointers differ), so the base
// destructor call would be reported although the type is right.
__attribute__((no_sanitize("vptr"))) AccessibleElement::~AccessibleElement() = default;

QWindow* AccessibleElement::window() const
{
    return m_widget ? m_widget->window()->windowHandle() : nullptr;
}

QAccessibleInterface* AccessibleElement::parent() const
{
    if (!m_widget) {
        return nullptr;
    }
    QObject* parentObject = m_widget->parentWidget();
    return QAccessible::queryAccessibleInterface(parentObject ? parentObject : qApp);
}

QString AccessibleElement::text(QAccessible::Text t) const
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

QRect AccessibleElement::rect() const
{
    if (!m_widget || !m_widget->isVisible()) {
        return {};
    }
    return {m_widget->mapToGlobal(QPoint(0, 0)), m_widget->size()};
}

QAccessible::State AccessibleElement::state() const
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
