#pragma once

#include <QColor>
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

/** The system font at a size in points of the card's design (device-independent pixels). */
QFont font(qreal size, QFont::Weight weight = QFont::Normal);

}  // namespace lexiward::card
