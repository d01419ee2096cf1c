#pragma once

#include "platform/Workspace.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace lexiward {

/**
 * The two coordinate spaces: accessibility rectangles (origin top-left of the main display,
 * y down) and window-system ones (origin bottom-left of the main display, y up), with
 * y' = main display height - y between them. Screens are in window-system coordinates.
 */
struct ScreenCoordinates final {
    /** The screen for a point: the one containing it, else one meeting the fallback, else the nearest. */
    [[nodiscard]] static std::optional<ScreenInfo> screenContaining(const QList<ScreenInfo>& screens, const QPointF& point,
                                                                    const std::optional<QRectF>& fallbackRect);

    /** An accessibility rectangle in window-system coordinates. */
    [[nodiscard]] static QRectF fromAccessibility(const QRectF& rect, qreal mainDisplayHeight)
    {
        return {rect.x(), mainDisplayHeight - (rect.y() + rect.height()), rect.width(), rect.height()};
    }
    /** A window-system rectangle in top-left-origin coordinates (the same flip back). */
    [[nodiscard]] static QRectF toTopLeft(const QRectF& rect, qreal mainDisplayHeight)
    {
        return fromAccessibility(rect, mainDisplayHeight);
    }
};

/** Where the card goes: beside the anchor, above it if it fits, inside the screen's visible frame. */
struct PopupPlacement final {
    static constexpr qreal kWidth = 430;
    static constexpr qreal kHeight = 300;
    static constexpr qreal kLeftOffset = 20;
    static constexpr qreal kGap = 14;
    static constexpr qreal kMargin = 12;

    /**
     * The card's frame in window-system coordinates for an anchor in accessibility coordinates,
     * or nothing without any screen.
     */
    [[nodiscard]] static std::optional<QRectF> frame(const QRectF& anchor, const QList<ScreenInfo>& screens,
                                                     qreal mainDisplayHeight);
};

}  // namespace lexiward
