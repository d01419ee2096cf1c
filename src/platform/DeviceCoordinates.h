#pragma once

#include "platform/Workspace.h"

#include <QPointF>
#include <QRectF>

namespace lexiward {

/**
 * Device pixels to Qt's logical pixels, both with the origin at the top-left corner of the main
 * display and y down. Device pixels are what the X server counts (root coordinates): the
 * accessibility bus reports them (a scaled GTK application's logical extents are scaled up by
 * the AT-SPI backend first), and so does XWayland's space, in which KWin's window origins and
 * pointer are read. Qt keeps each screen's top-left corner at its device position and scales
 * what lies on the screen by that screen's ratio (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS,
 * Xft.dpi), so a point converts by the screen it lies on, or else the nearest one. Without any
 * screen, or at ratio 1, nothing changes.
 */
struct DeviceCoordinates final {
    [[nodiscard]] static QPointF toLogical(const QPointF& device, const QList<ScreenInfo>& screens);
    /** A rectangle goes by the screen of its centre: its corner converts, its size shrinks by that screen's ratio. */
    [[nodiscard]] static QRectF toLogical(const QRectF& device, const QList<ScreenInfo>& screens);
};

}  // namespace lexiward
