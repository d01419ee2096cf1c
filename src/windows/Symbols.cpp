#include "windows/Symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace lexiward {

namespace {

// Every drawing is made on a 20 × 20 grid and scaled to the asked size.
constexpr qreal kGrid = 20.0;

void cutOut(QPainter& p, const QPainterPath& path, qreal width)
{
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

QPainterPath checkmark(QPointF start, QPointF corner, QPointF end)
{
    QPainterPath path(start);
    path.lineTo(corner);
    path.lineTo(end);
    return path;
}

void exclamation(QPainter& p, qreal x, qreal top, qreal bottom, qreal dotY)
{
    QPainterPath bar(QPointF(x, top));
    bar.lineTo(x, bottom);
    cutOut(p, bar, 2.2);
    QPainterPath dot(QPointF(x, dotY));
    dot.lineTo(x, dotY + 0.01);
    cutOut(p, dot, 2.4);
}

void drawSymbol(QPainter& p, Symbols::Symbol symbol, const QColor& tint)
{
    using Symbol = Symbols::Symbol;
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    const QPen outline(tint, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case Symbol::checkmarkCircleFill:
        p.drawEllipse(QRectF(1, 1, 18, 18));
        cutOut(p, checkmark({5.8, 10.3}, {8.7, 13.2}, {14.3, 7.3}), 2.1);
        break;
    case Symbol::exclamationTriangleFill: {
        QPainterPath triangle(QPointF(10, 2.2));
        triangle.lineTo(18.6, 17.2);
        triangle.lineTo(1.4, 17.2);
        triangle.closeSubpath();
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(triangle);
        exclamation(p, 10, 7.4, 11.6, 14.4);
        break;
    }
    case Symbol::exclamationCircleFill:
        p.drawEllipse(QRectF(1, 1, 18, 18));
        exclamation(p, 10, 5.4, 10.8, 14.2);
        break;
    case Symbol::infoCircle:
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.8, 1.8, 16.4, 16.4));
        p.setPen(QPen(tint, 1.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 9.2), QPointF(10, 14.2));
        p.setPen(QPen(tint, 2.3, Qt::SolidLine, Qt::RoundCap));
        p.drawPoint(QPointF(10, 6.1));
        break;
    case Symbol::clock:
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.8, 1.8, 16.4, 16.4));
        p.drawPolyline(QPolygonF({QPointF(10, 5.2), QPointF(10, 10), QPointF(13.4, 12.2)}));
        break;
    case Symbol::lockFill:
        p.drawRoundedRect(QRectF(3.5, 8.6, 13, 10), 2.2, 2.2);
        p.setPen(QPen(tint, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(6, 2, 8, 9), 0, 180 * 16);
        p.drawLine(QPointF(6, 6.5), QPointF(6, 9));
        p.drawLine(QPointF(14, 6.5), QPointF(14, 9));
        break;
    case Symbol::handRaisedFill: {
        // Four fingers, a thumb and the palm, merged into one shape.
        QPainterPath hand;
        hand.setFillRule(Qt::WindingFill);  // overlapping parts stay filled
        const qreal fingerTops[] = {4.0, 2.2, 2.8, 5.0};
        for (int i = 0; i < 4; ++i) {
            hand.addRoundedRect(QRectF(5.2 + i * 2.75, fingerTops[i], 2.4, 11 - fingerTops[i] + 2), 1.2, 1.2);
        }
        QTransform thumbTurn;
        thumbTurn.translate(4.6, 12.4);
        thumbTurn.rotate(-35);
        QPainterPath thumb;
        thumb.addRoundedRect(QRectF(-1.3, -5.2, 2.6, 6.4), 1.3, 1.3);
        hand.addPath(thumbTurn.map(thumb));
        hand.addRoundedRect(QRectF(5.2, 9.0, 10.7, 9.4), 4.0, 4.0);
        p.drawPath(hand.simplified());
        break;
    }
    case Symbol::textBadgeCheckmark:
        p.setPen(QPen(tint, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2, 4), QPointF(15, 4));
        p.drawLine(QPointF(2, 8.5), QPointF(13, 8.5));
        p.drawLine(QPointF(2, 13), QPointF(7.5, 13));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(9.6, 9.6, 9.8, 9.8));
        cutOut(p, checkmark({12.2, 14.6}, {13.9, 16.3}, {16.9, 12.9}), 1.5);
        break;
    }
}

}  // namespace

QPixmap Symbols::drawn(Symbol symbol, const QColor& tint, int size, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(pixels / kGrid, pixels / kGrid);
    drawSymbol(p, symbol, tint);
    p.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QStringList Symbols::themeNames(Symbol symbol)
{
    switch (symbol) {
    case Symbol::checkmarkCircleFill: return {QStringLiteral("emblem-ok-symbolic")};
    case Symbol::exclamationTriangleFill: return {QStringLiteral("dialog-warning-symbolic")};
    case Symbol::infoCircle: return {QStringLiteral("dialog-information-symbolic")};
    case Symbol::lockFill: return {QStringLiteral("system-lock-screen-symbolic"), QStringLiteral("changes-prevent-symbolic")};
    // No theme has a fitting monochrome icon for these across desktops.
    case Symbol::exclamationCircleFill:
    case Symbol::clock:
    case Symbol::handRaisedFill:
    case Symbol::textBadgeCheckmark: break;
    }
    return {};
}

namespace {

constexpr int kThemeProbeSize = 16;

// A symbolic icon has one colour; the theme may fall back from "x-symbolic" to a full-colour
// "x", whose details would vanish when painted in one tint, so such an icon is not used.
bool isMonochrome(const QImage& image)
{
    std::optional<QColor> first;
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 160) {
                continue;
            }
            ++inked;
            if (!first) {
                first = pixel;
            } else if (qAbs(pixel.red() - first->red()) > 40 || qAbs(pixel.green() - first->green()) > 40 ||
                       qAbs(pixel.blue() - first->blue()) > 40) {
                return false;
            }
        }
    }
    return inked > 0;
}

}  // namespace

QString Symbols::themeIconFor(Symbol symbol)
{
    for (const QString& name : themeNames(symbol)) {
        if (!QIcon::hasThemeIcon(name)) {
            continue;
        }
        const QPixmap probe = QIcon::fromTheme(name).pixmap(QSize(kThemeProbeSize, kThemeProbeSize));
        if (!probe.isNull() && isMonochrome(probe.toImage())) {
            return name;
        }
    }
    return {};
}

QPixmap Symbols::pixmap(Symbol symbol, const QColor& tint, int size, qreal devicePixelRatio)
{
    const QString name = themeIconFor(symbol);
    if (name.isEmpty()) {
        return drawn(symbol, tint, size, devicePixelRatio);
    }
    QPixmap themed = QIcon::fromTheme(name).pixmap(QSize(size, size), devicePixelRatio);
    if (themed.isNull()) {
        return drawn(symbol, tint, size, devicePixelRatio);
    }
    // Monochrome theme icons carry their shape in the alpha channel: paint the tint through it.
    QPainter p(&themed);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), themed.size()), tint);
    p.end();
    return themed;
}

}  // namespace lexiward
