#pragma once

#include "platform/Workspace.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace lexiward {

/** Where the "Rewrite" button goes: its top-left corner at the anchor, pulled inside the visible frame. */
struct DiscoveryTriggerPlacement final {
    static constexpr qreal kWidth = 90;
    static constexpr qreal kHeight = 30;
    static constexpr qreal kMargin = 12;

    /**
     * The button's frame in window-system coordinates (origin bottom-left, y up) for an anchor
     * in the same space, on the screen that holds the anchor (or the nearest); nothing without
     * any screen.
     */
    [[nodiscard]] static std::optional<QRectF> frame(const QPointF& anchor, const QList<ScreenInfo>& screens);
};

}  // namespace lexiward
