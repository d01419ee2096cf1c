#pragma once

#include <QAccessibleInterface>
#include <QPointer>
#include <QWidget>

namespace lexiward {

/**
 * A widget that screen readers hear as one element: a heading, or a row merged into one item
 * with a name, a value and a description. Its children are not exposed separately.
 *
 */
class MergedAccessibleElement final : public QAccessibleInterface {
public:
    /** Makes `widget` one element with `role`; name and description are the widget's own. */
    static void mark(QWidget* widget, QAccessible::Role role);
    /** What the element reads as its value ("Granted", "Required"). */
    static void setValue(QWidget* widget, const QString& value);

    explicit MergedAccessibleElement(QWidget* widget);
    ~MergedAccessibleElement() override;

    [[nodiscard]] bool isValid() const override { return !m_widget.isNull(); }
    [[nodiscard]] QObject* object() const override { return m_widget; }
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    [[nodiscard]] QRect rect() const override;
    [[nodiscard]] QAccessible::Role role() const override { return m_role; }
    [[nodiscard]] QAccessible::State state() const override;

private:
    static void installFactory();

    QPointer<QWidget> m_widget;
    QAccessible::Role m_role;
};

}  // namespace lexiward
