#include "popup/ScreenCoordinates.h"

#include <algorithm>
#include <limits>

namespace lexiward {

std::optional<ScreenInfo> ScreenCoordinates::screenContaining(const QList<ScreenInfo>& screens, const QPointF& point,
                                                              const std::optional<QRectF>& fallbackRect)
{
    for (const ScreenInfo& screen : screens) {
        const QRectF grown = screen.frame.adjusted(-1, -1, 1, 1);
        // Half-open, as window systems test a point against a rectangle.
        if (point.x() >= grown.left() && point.x() < grown.left() + grown.width() && point.y() >= grown.top() &&
            point.y() < grown.top() + grown.height()) {
            return screen;
        }
    }
    if (fallbackRect) {
        for (const ScreenInfo& screen : screens) {
            if (screen.frame.intersects(*fallbackRect)) {
                return screen;
            }
        }
    }
    if (screens.isEmpty()) {
        return std::nullopt;  // the main screen, which does not exist either
    }
    const auto outside = [](qreal v, qreal lo, qreal hi) { return v < lo ? lo - v : (v > hi ? v - hi : 0.0); };
    const ScreenInfo* nearest = nullptr;
    qreal best = std::numeric_limits<qreal>::max();
    for (const ScreenInfo& screen : screens) {
        const qreal dx = outside(point.x(), screen.frame.left(), screen.frame.right());
        const qreal dy = outside(point.y(), screen.frame.top(), screen.frame.bottom());
        const qreal distance = dx * dx + dy * dy;
        if (distance < best) {  // on a tie the earlier screen stays
            best = distance;
            nearest = &screen;
        }
    }
    return *nearest;
}

std::optional<QRectF> PopupPlacement::frame(const QRectF& anchor, const QList<ScreenInfo>& screens,
                                            qreal mainDisplayHeight)
{
    const QRectF a = ScreenCoordinates::fromAccessibility(anchor, mainDisplayHeight);
    const std::optional<ScreenInfo> screen = ScreenCoordinates::screenContaining(screens, a.center(), a);
    if (!screen) {
        return std::nullopt;
    }
    // QRectF's top() is the smaller y: in window-system coordinates that is the bottom edge.
    const QRectF& v = screen->visibleFrame;
    const qreal vMinX = v.left();
    const qreal vMaxX = v.left() + v.width();
    const qreal vMinY = v.top();
    const qreal vMaxY = v.top() + v.height();
    const qreal aMinY = a.top();
    const qreal aMaxY = a.top() + a.height();

    qreal x = a.left() - kLeftOffset;
    qreal y = aMaxY + kGap;
    if (y + kHeight > vMaxY - kMargin) {
        y = aMinY - kHeight - kGap;  // no room above: below the selection
    }
    const qreal loX = vMinX + kMargin;
    const qreal hiX = std::max(loX, vMaxX - kWidth - kMargin);
    x = std::max(loX, std::min(hiX, x));
    const qreal loY = vMinY + kMargin;
    const qreal hiY = std::max(loY, vMaxY - kHeight - kMargin);
    y = std::max(loY, std::min(hiY, y));
    return QRectF(x, y, kWidth, kHeight);
}

}  // namespace lexiward
