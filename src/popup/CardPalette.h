#pragma once

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>
#include <QFont>
#include <QImage>
#include <QString>

namespace lexiward::card {

/** A colour from hex digits: AARRGGBB, RRGGBB or RGB (each digit × 17); other characters are ignored. */
QColor colorFromHex(const QString& hex);

inline const QColor kTeal = colorFromHex(QStringLiteral("#008c80"));
inline const QColor kDarkTeal = colorFromHex(QStringLiteral("#0b6b5f"));
inline const QColor kGrey = colorFromHex(QStringLiteral("#6b7280"));
inline const QColor kNearBlack = colorFromHex(QStringLiteral("#1c2430"));
inline const QColor kDotOff = colorFromHex(QStringLiteral("#c8ccd4"));
inline const QColor kDivider = colorFromHex(QStringLiteral("#eef0f3"));
inline const QColor kHairline = colorFromHex(QStringLiteral("#d5d9e0"));
inline const QColor kContextBackground = colorFromHex(QStringLiteral("#f7faf9"));
inline const QColor kErrorBackground = colorFromHex(QStringLiteral("#fff7ed"));
inline const QColor kErrorText = colorFromHex(QStringLiteral("#9a3412"));
inline const QColor kDeletedText = colorFromHex(QStringLiteral("#b0b4bd"));
inline const QColor kStrike = colorFromHex(QStringLiteral("#d7a3a3"));
inline const QColor kReviseOff = colorFromHex(QStringLiteral("#f2f3f5"));
inline const QColor kReviseOn = colorFromHex(QStringLiteral("#173230"));
// White on the dark "on" background: dark teal on it is barely visible (contrast about 1.9:1).
inline const QColor kReviseOnText = colorFromHex(QStringLiteral("#ffffff"));

/**
 * The card's shadow: black at 15 % opacity, blurred with a radius of 20 and dropped 10 down,
 * drawn for a card at `card` in an image of `size`.
 */
QImage softShadow(const QSize& size, const QRect& card, qreal cornerRadius);

/**
 * The system font at a size in points of the card's design (device-independent pixels). The
 * font engine loads it at the nearest whole pixel size; Text keeps half sizes.
 */
QFont font(qreal size, QFont::Weight weight = QFont::Normal);

/**
 * One line of card text at a fractional size (12.5, 13.5): the font engine rounds a font to
 * whole pixels, so the text is measured and drawn at kScale times its size and scaled down.
 */
class Text {
public:
    static constexpr int kScale = 4;

    Text(qreal size, QFont::Weight weight = QFont::Normal);

    /** The enlarged font: lay out with it at kScale times the width, then draw scaled by scale(). */
    [[nodiscard]] const QFont& largeFont() const { return m_large; }
    [[nodiscard]] qreal scale() const { return m_scale; }

    [[nodiscard]] qreal width(const QString& text) const;
    [[nodiscard]] qreal height() const;
    [[nodiscard]] QString elided(const QString& text, qreal width) const;
    /** Draws `text` in `rect` with Qt alignment `flags`, in the painter's current pen. */
    void draw(QPainter& painter, const QRectF& rect, int flags, const QString& text) const;

private:
    QFont m_large;
    qreal m_scale = 1;
};

}  // namespace lexiward::card
