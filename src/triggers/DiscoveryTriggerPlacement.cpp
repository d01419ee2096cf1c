#include "triggers/DiscoveryTriggerPlacement.h"

#include "popup/ScreenCoordinates.h"

#include <algorithm>

namespace lexiward {

std::optional<QRectF> DiscoveryTriggerPlacement::frame(const QPointF& anchor, const QList<ScreenInfo>& screens)
{
    const std::optional<ScreenInfo> screen = ScreenCoordinates::screenContaining(screens, anchor, std::nullopt);
    if (!screen) {
        return std::nullopt;
    }
    const QRectF& v = screen->visibleFrame;
    // The inner max() wins over min() on a frame too small for the button: it pins to the margin.
    const qreal x = std::max(v.left() + kMargin, std::min(std::max(v.left() + kMargin, v.right() - kWidth - kMargin),
                                                          anchor.x()));
    const qreal y = std::max(v.top() + kMargin, std::min(std::max(v.top() + kMargin, v.bottom() - kHeight - kMargin),
                                                         anchor.y() - kHeight));
    return QRectF(x, y, kWidth, kHeight);
}

}  // namespace lexiward
