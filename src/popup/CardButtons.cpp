#include "popup/CardButtons.h"

#include "popup/CardPalette.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace lexiward {

namespace {

bool fromKeyboard(const QFocusEvent* event)
{
    return event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
           event->reason() == Qt::ShortcutFocusReason;
}

// The copy glyph is missing from common Linux fonts: two overlapping pages, drawn.
void drawCopyIcon(QPainter& painter, const QRectF& box, const QColor& color)
{
    const QPointF c = box.center();
    painter.setPen(QPen(color, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(c.x() - 5.5, c.y() - 5.5, 8, 8), 1.8, 1.8);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(c.x() - 2.5, c.y() - 2.5, 8, 8), 1.8, 1.8);
}

}  // namespace

namespace {

card::Text textFor(CardButton::Style style)
{
    switch (style) {
    case CardButton::Style::accept:
    case CardButton::Style::acceptSmall: return {12.5, QFont::Bold};
    case CardButton::Style::revise: return {12.5, QFont::Medium};
    case CardButton::Style::icon: return card::Text(14);
    case CardButton::Style::glyph: return card::Text(16);
    }
    return card::Text(12.5);
}

QSize ceiled(qreal width, qreal height)
{
    return {int(std::ceil(width)), int(std::ceil(height))};
}

}  // namespace

CardButton::CardButton(Style style, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_text(textFor(style))
{
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    switch (style) {
    case Style::accept:
    case Style::acceptSmall: setFont(card::font(12.5, QFont::Bold)); break;
    case Style::revise: setFont(card::font(12.5, QFont::Medium)); break;
    case Style::icon: setFont(card::font(14)); break;
    case Style::glyph: setFont(card::font(16)); break;
    }
}

void CardButton::setOn(bool on)
{
    m_on = on;
    update();
}

QSize CardButton::minimumSizeHint() const
{
    if (m_style == Style::accept) {
        const QSize full = sizeHint();
        return {std::min(full.width(), 2 * 14 + int(std::ceil(m_text.width(QStringLiteral("Accept"))))), full.height()};
    }
    return sizeHint();
}

QSize CardButton::sizeHint() const
{
    if (m_style == Style::icon) {
        return {28, 28};
    }
    if (m_style == Style::glyph) {
        const QSize glyph = ceiled(m_text.width(QAbstractButton::text()), m_text.height());
        return {glyph.width() + 2 * 5, glyph.height() + 2 * 2};
    }
    const int horizontal = m_style == Style::acceptSmall ? 12 : 14;
    const QSize text = ceiled(m_text.width(QAbstractButton::text()), m_text.height());
    return {text.width() + 2 * horizontal, text.height() + 2 * 7};
}

void CardButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    }
    const bool pressed = isDown();
    QColor background = Qt::transparent;
    QColor foreground = card::kGrey;
    qreal radius = 8;
    switch (m_style) {
    case Style::accept:
    case Style::acceptSmall:
        background = card::kTeal;
        foreground = Qt::white;
        break;
    case Style::revise:
        background = m_on ? card::kReviseOn : card::kReviseOff;
        foreground = m_on ? card::kReviseOnText : card::kNearBlack;
        break;
    case Style::icon:
        background = pressed ? card::kReviseOff : QColor(Qt::transparent);
        radius = 7;
        break;
    case Style::glyph: break;  // no chrome
    }
    if (pressed && m_style != Style::icon && m_style != Style::glyph) {
        background.setAlphaF(0.8);
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, background);
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(card::kTeal, 1.5));
        painter.drawPath(shape);
    }
    if (text() == u"\u29c9") {
        drawCopyIcon(painter, QRectF(rect()), foreground);
        return;
    }
    painter.setPen(foreground);
    // Narrower than its title (the card never widens): the title ends in an ellipsis.
    const int padding = m_style == Style::acceptSmall ? 12 : m_style == Style::glyph ? 5 : 14;
    m_text.draw(painter, QRectF(rect()), Qt::AlignCenter, m_text.elided(text(), width() - 2 * padding));
}

void CardButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = fromKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

void CardButton::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TabButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: Q_EMIT stepRequested(-1); return;
    case Qt::Key_Right: Q_EMIT stepRequested(1); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: click(); return;
    default: QAbstractButton::keyPressEvent(event);
    }
}

void TabButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = fromKeyboard(event);
    QAbstractButton::focusInEvent(event);
}

namespace {

// A tone tab reads as a page tab that is selected or not, and pressing it selects its tone.
class AccessibleTab final : public QAccessibleWidget {
public:
    explicit AccessibleTab(TabButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab()->isChecked();
        return state;
    }
    [[nodiscard]] QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction()) {
            if (tab()->isEnabled()) {
                tab()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

private:
    [[nodiscard]] TabButton* tab() const { return static_cast<TabButton*>(widget()); }
};

QAccessibleInterface* tabAccessible(const QString& key, QObject* object)
{
    if (key == u"lexiward::TabButton" && object && object->isWidgetType()) {
        return new AccessibleTab(static_cast<TabButton*>(object));
    }
    return nullptr;
}

}  // namespace

TabButton::TabButton(const QString& title, QString key, QWidget* parent)
    : QAbstractButton(parent), m_key(std::move(key)), m_text(12.5, QFont::Medium)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(tabAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Checked marks the current tone (read as the selected tab); the model decides which one is
    // (not exclusive: Tab must reach every tab, which exclusive groups prevent).
    setCheckable(true);
}

void TabButton::setSelectedKey(const QString& selected)
{
    m_selected = selected == m_key;
    setChecked(m_selected);
    setFont(card::font(12.5, m_selected ? QFont::Bold : QFont::Medium));
    m_text = card::Text(12.5, m_selected ? QFont::Bold : QFont::Medium);
    updateGeometry();
    update();
}

QSize TabButton::sizeHint() const
{
    const QSize text = ceiled(m_text.width(QAbstractButton::text()), m_text.height());
    return {text.width(), text.height() + 2 * 11 + 2};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_selected ? card::kNearBlack : card::kGrey);
    const QRect textArea(0, 0, width(), height() - 2);
    m_text.draw(painter, QRectF(textArea), Qt::AlignCenter, text());
    if (m_selected) {
        painter.fillRect(QRect(0, height() - 2, width(), 2), card::kTeal);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(card::kTeal, 1));
        painter.drawRect(QRectF(textArea).adjusted(0.5, 4.5, -0.5, -4.5));
    }
}

}  // namespace lexiward
