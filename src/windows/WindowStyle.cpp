#include "windows/WindowStyle.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace lexiward {

const QColor WindowStyle::kGreen = QColor(0x2e, 0xa0, 0x43);
const QColor WindowStyle::kOrange = QColor(0xe0, 0x7a, 0x10);

namespace {

QColor blend(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() * (1 - t) + b.redF() * t, a.greenF() * (1 - t) + b.greenF() * t,
                            a.blueF() * (1 - t) + b.blueF() * t);
}

}  // namespace

QColor WindowStyle::secondary(const QWidget* widget)
{
    const QPalette& palette = widget->palette();
    return blend(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.42);
}

QColor WindowStyle::accent(const QWidget* widget)
{
    return widget->palette().color(QPalette::Highlight);
}

QColor WindowStyle::cardBackground(const QWidget* widget)
{
    const QPalette& palette = widget->palette();
    return blend(palette.color(QPalette::Window), palette.color(QPalette::Base), 0.75);
}

QFont WindowStyle::scaledFont(const QWidget* widget, qreal factor, QFont::Weight weight)
{
    QFont font = widget->font();
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * factor);
    } else {
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    }
    font.setWeight(weight);
    return font;
}

void WindowStyle::makeCaption(QLabel* label, bool secondaryColour)
{
    label->setFont(scaledFont(label, kCaptionScale));
    label->setWordWrap(true);
    if (secondaryColour) {
        makeSecondary(label);
    }
}

void WindowStyle::makeSecondary(QLabel* label)
{
    setTextColour(label, secondary(label));
}

void WindowStyle::setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace lexiward
