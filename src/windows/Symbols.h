#pragma once

#include <QColor>
#include <QPixmap>
#include <QStringList>

namespace lexiward {

/**
 * The small status symbols of the settings and onboarding windows. A symbol comes from the
 * desktop's icon theme when the theme has a fitting monochrome icon (recoloured to the tint the
 * window asks for), and from our own drawing otherwise, so a bare desktop looks the same.
 */
class Symbols final {
public:
    enum class Symbol {
        checkmarkCircleFill,     // ready, granted, connected
        exclamationTriangleFill, // failed, conflict
        exclamationCircleFill,   // accessibility still needed
        infoCircle,              // idle status
        clock,                   // testing
        lockFill,                // key kept in the keyring
        handRaisedFill,          // permission required
        textBadgeCheckmark,      // the onboarding header
    };

    /** The symbol at `size` device-independent pixels in `tint`, for `devicePixelRatio`. */
    [[nodiscard]] static QPixmap pixmap(Symbol symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);
    /** Our own drawing, whatever the theme offers. */
    [[nodiscard]] static QPixmap drawn(Symbol symbol, const QColor& tint, int size, qreal devicePixelRatio = 1.0);
    /** The theme icon names that fit the symbol, most fitting first (monochrome icons only). */
    [[nodiscard]] static QStringList themeNames(Symbol symbol);
    /** The theme icon the symbol would use now, or empty when it is drawn. */
    [[nodiscard]] static QString themeIconFor(Symbol symbol);
};

}  // namespace lexiward
