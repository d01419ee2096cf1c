#include "triggers/DiscoveryTriggerView.h"

#include "popup/CardPalette.h"

#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace lexiward {

namespace {

constexpr qreal kGlyphSize = 12;
constexpr qreal kSpacing = 4;
constexpr qreal kHorizontalPadding = 8;
constexpr qreal kVerticalPadding = 4;
constexpr qreal kCornerRadius = 6;

// A four-pointed star with concave sides, centred at c.
QPainterPath star(const QPointF& c, qreal radius)
{
    const qreal k = radius * 0.16;  // how far the sides bow in towards the centre
    QPainterPath path(QPointF(c.x(), c.y() - radius));
    path.quadTo(QPointF(c.x() + k, c.y() - k), QPointF(c.x() + radius, c.y()));
    path.quadTo(QPointF(c.x() + k, c.y() + k), QPointF(c.x(), c.y() + radius));
    path.quadTo(QPointF(c.x() - k, c.y() + k), QPointF(c.x() - radius, c.y()));
    path.quadTo(QPointF(c.x() - k, c.y() - k), QPointF(c.x(), c.y() - radius));
    return path;
}

// The sparkles glyph in a square box: a large star with two small ones above and below right.
QPainterPath sparkles(const QRectF& box)
{
    const qreal s = box.width();
    QPainterPath path = star(box.topLeft() + QPointF(0.40 * s, 0.60 * s), 0.40 * s);
    path.addPath(star(box.topLeft() + QPointF(0.82 * s, 0.20 * s), 0.18 * s));
    path.addPath(star(box.topLeft() + QPointF(0.86 * s, 0.78 * s), 0.13 * s));
    return path;
}

// Announced when it shows, like the card; still pressed like a button.
class TriggerAccessible final : public QAccessibleWidget {
public:
    explicit TriggerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            static_cast<QAbstractButton*>(widget())->click();
        }
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        const auto* view = static_cast<const DiscoveryTriggerView*>(widget());
        return action == pressAction() ? QStringList{view->property("shortcutText").toString()} : QStringList{};
    }
};

QAccessibleInterface* triggerAccessible(const QString& key, QObject* object)
{
    if (key == u"lexiward::DiscoveryTriggerView" && object && object->isWidgetType()) {
        return new TriggerAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

DiscoveryTriggerView::DiscoveryTriggerView(QWidget* parent) : QAbstractButton(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(triggerAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setText(QStringLiteral("Rewrite"));
    setAccessibleName(QStringLiteral("Rewrite"));
    setFont(card::font(12, QFont::Medium));
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setShortcutText(QStringLiteral("Control\u2013Alt\u2013Space"));
}

void DiscoveryTriggerView::setShortcutText(const QString& keys)
{
    // Only when it differs: each change is an event a screen reader queues.
    const QString description = QStringLiteral("Press %1 to rewrite the selection.").arg(keys);
    if (accessibleDescription() != description) {
        setProperty("shortcutText", keys);
        setAccessibleDescription(description);
    }
}

QRectF DiscoveryTriggerView::pillRect() const
{
    const qreal textWidth = fontMetrics().horizontalAdvance(text());
    const qreal contentHeight = std::max<qreal>(fontMetrics().height(), kGlyphSize);
    const qreal width = std::min<qreal>(kWidth, kHorizontalPadding * 2 + kGlyphSize + kSpacing + textWidth);
    const qreal height = std::min<qreal>(kHeight, kVerticalPadding * 2 + contentHeight);
    return QRectF((kWidth - width) / 2, (kHeight - height) / 2, width, height);
}

QRegion DiscoveryTriggerView::pillRegion() const
{
    QPainterPath shape;
    shape.addRoundedRect(pillRect(), kCornerRadius, kCornerRadius);
    return QRegion(shape.toFillPolygon().toPolygon());
}

void DiscoveryTriggerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = pillRect();
    QPainterPath shape;
    shape.addRoundedRect(pill, kCornerRadius, kCornerRadius);

    // A soft shadow, 1 point down: black at 0.1 spread over a few widening rings.
    painter.setPen(Qt::NoPen);
    for (int ring = 3; ring >= 1; --ring) {
        QPainterPath blur;
        blur.addRoundedRect(pill.adjusted(-ring, -ring, ring, ring).translated(0, 1), kCornerRadius + ring,
                            kCornerRadius + ring);
        painter.fillPath(blur, QColor(0, 0, 0, 10));
    }

    const QColor foreground = m_isHovered ? QColor(Qt::white) : card::kTeal;
    painter.fillPath(shape, m_isHovered ? card::kTeal : QColor(Qt::white));

    // Glyph and label centred as one row.
    const qreal textWidth = fontMetrics().horizontalAdvance(text());
    const qreal rowWidth = kGlyphSize + kSpacing + textWidth;
    const qreal left = pill.center().x() - rowWidth / 2;
    const QRectF glyphBox(left, pill.center().y() - kGlyphSize / 2, kGlyphSize, kGlyphSize);
    painter.fillPath(sparkles(glyphBox), foreground);
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(QRectF(left + kGlyphSize + kSpacing, pill.top(), textWidth + 1, pill.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());

    QColor outline = card::kTeal;
    outline.setAlphaF(0.3f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void DiscoveryTriggerView::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void DiscoveryTriggerView::leaveEvent(QEvent* event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void DiscoveryTriggerView::setHovered(bool hovered)
{
    if (m_isHovered != hovered) {
        m_isHovered = hovered;
        update();  // no animation: the colours switch at once
    }
}

}  // namespace lexiward
