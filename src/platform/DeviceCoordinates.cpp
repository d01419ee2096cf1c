#include "platform/DeviceCoordinates.h"

#include <limits>

namespace lexiward {

namespace {

struct Placed {
    QRectF logical;  // top-left origin
    QRectF device;
    qreal ratio = 1;
};

// The screen a device point lies on (half-open), else the nearest; nothing without screens.
std::optional<Placed> screenFor(const QPointF& device, const QList<ScreenInfo>& screens)
{
    if (screens.isEmpty()) {
        return std::nullopt;
    }
    // Screens are kept in window-system coordinates (y up from the main display's bottom).
    const qreal mainHeight = screens.first().frame.height();
    std::optional<Placed> nearest;
    qreal best = std::numeric_limits<qreal>::max();
    const auto outside = [](qreal v, qreal lo, qreal hi) { return v < lo ? lo - v : (v >= hi ? v - hi : 0.0); };
    for (const ScreenInfo& screen : screens) {
        Placed placed;
        const QRectF& f = screen.frame;
        placed.logical = QRectF(f.x(), mainHeight - (f.y() + f.height()), f.width(), f.height());
        placed.ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        placed.device = QRectF(placed.logical.topLeft(), placed.logical.size() * placed.ratio);
        const qreal dx = outside(device.x(), placed.device.left(), placed.device.left() + placed.device.width());
        const qreal dy = outside(device.y(), placed.device.top(), placed.device.top() + placed.device.height());
        const qreal distance = dx * dx + dy * dy;
        if (distance < best) {  // on a tie the earlier screen stays
            best = distance;
            nearest = placed;
        }
    }
    return nearest;
}

QPointF convert(const QPointF& device, const Placed& screen)
{
    return screen.logical.topLeft() + (device - screen.device.topLeft()) / screen.ratio;
}

}  // namespace

QPointF DeviceCoordinates::toLogical(const QPointF& device, const QList<ScreenInfo>& screens)
{
    const std::optional<Placed> screen = screenFor(device, screens);
    return screen ? convert(device, *screen) : device;
}

QRectF DeviceCoordinates::toLogical(const QRectF& device, const QList<ScreenInfo>& screens)
{
    const std::optional<Placed> screen = screenFor(device.center(), screens);
    if (!screen) {
        return device;
    }
    return {convert(device.topLeft(), *screen), device.size() / screen->ratio};
}

}  // namespace lexiward
