#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

namespace lexiward {

/**
 * A widget that screen readers hear as one element: a heading, or a row merged into one item
 * with a name, a value and a description. Its children are not exposed separately.
 */
class AccessibleElement final : public QAccessibleWidget {
public:
    /** Makes `widget` one element with `role`; name, value and description come from setters below. */
    static void mark(QWidget* widget, QAccessible::Role role);
    static void setValue(QWidget* widget, const QString& value);

    explicit AccessibleElement(QWidget* widget);

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }

private:
    static void installFactory();
};

}  // namespace lexiward
