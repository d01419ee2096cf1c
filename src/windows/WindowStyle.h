#pragma once

#include <QColor>
#include <QFont>

class QLabel;
class QWidget;

namespace lexiward {

/** The few colours and type sizes the settings and onboarding windows share. */
class WindowStyle final {
public:
    /** Readable on light and dark window backgrounds alike. */
    static const QColor kGreen;
    static const QColor kOrange;

    /** Dimmed text: the window text blended towards the window background. */
    [[nodiscard]] static QColor secondary(const QWidget* widget);
    /** The accent colour of the desktop (selection highlight). */
    [[nodiscard]] static QColor accent(const QWidget* widget);
    /** A card's fill, a step off the window background. */
    [[nodiscard]] static QColor cardBackground(const QWidget* widget);

    /** The widget's font scaled by `factor`, with `weight`. */
    [[nodiscard]] static QFont scaledFont(const QWidget* widget, qreal factor, QFont::Weight weight = QFont::Normal);

    /** Caption: small text, optionally dimmed, wrapping. */
    static void makeCaption(QLabel* label, bool secondaryColour);
    /** Text in the secondary colour. */
    static void makeSecondary(QLabel* label);
    /** Text in a fixed colour. */
    static void setTextColour(QWidget* widget, const QColor& colour);

    static constexpr qreal kCaptionScale = 0.86;
    static constexpr int kSymbolSize = 16;
};

}  // namespace lexiward
