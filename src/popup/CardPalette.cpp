#include "popup/CardPalette.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <vector>

namespace lexiward::card {

QColor colorFromHex(const QString& hex)
{
    QString digits;
    for (const QChar c : hex) {
        if (c.isLetterOrNumber()) {
            digits += c;
        }
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (ok && digits.size() == 8) {
        return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int((value >> 24) & 0xff));
    }
    if (ok && digits.size() == 6) {
        return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
    }
    if (ok && digits.size() == 3) {
        return QColor(int((value >> 8) & 0xf) * 17, int((value >> 4) & 0xf) * 17, int(value & 0xf) * 17);
    }
    return QColor(1, 1, 0, 1);
}

namespace {

// One pass of a moving average over `length` values `stride` apart, with `radius` on each side.
void boxBlur(uchar* values, int length, int stride, int radius, std::vector<int>& line)
{
    line.assign(size_t(length), 0);
    for (int k = 0; k < length; ++k) {
        line[size_t(k)] = values[k * stride];
    }
    int sum = 0;
    const int window = 2 * radius + 1;
    for (int k = -radius; k <= radius; ++k) {
        sum += k >= 0 && k < length ? line[size_t(k)] : 0;
    }
    for (int k = 0; k < length; ++k) {
        values[k * stride] = uchar(sum / window);
        const int leaving = k - radius;
        const int entering = k + radius + 1;
        sum -= leaving >= 0 ? line[size_t(leaving)] : 0;
        sum += entering < length ? line[size_t(entering)] : 0;
    }
}

}  // namespace

QImage softShadow(const QSize& size, const QRect& card, qreal cornerRadius)
{
    constexpr qreal kOpacity = 0.15;
    constexpr int kDrop = 10;
    // Three box passes of radius 10 come close to a Gaussian of the shadow's blur radius 20.
    constexpr int kPasses = 3;
    constexpr int kBoxRadius = 10;

    QImage alpha(size, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(card.translated(0, kDrop)), cornerRadius, cornerRadius);
        painter.fillPath(path, QColor(0, 0, 0, qRound(255 * kOpacity)));
    }
    std::vector<int> line;
    uchar* bits = alpha.bits();
    const int stride = int(alpha.bytesPerLine());
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int y = 0; y < alpha.height(); ++y) {
            boxBlur(bits + y * stride, alpha.width(), 1, kBoxRadius, line);
        }
        for (int x = 0; x < alpha.width(); ++x) {
            boxBlur(bits + x, alpha.height(), stride, kBoxRadius, line);
        }
    }
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    for (int y = 0; y < shadow.height(); ++y) {
        const uchar* from = alpha.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < shadow.width(); ++x) {
            to[x] = qRgba(0, 0, 0, from[x]);  // black: premultiplied colour stays 0
        }
    }
    return shadow;
}

Text::Text(qreal size, QFont::Weight weight) : m_large(font(size * kScale, weight))
{
    m_scale = size / qreal(m_large.pixelSize());
}

qreal Text::width(const QString& text) const
{
    return QFontMetricsF(m_large).horizontalAdvance(text) * m_scale;
}

qreal Text::height() const
{
    return QFontMetricsF(m_large).height() * m_scale;
}

QString Text::elided(const QString& text, qreal width) const
{
    return QFontMetricsF(m_large).elidedText(text, Qt::ElideRight, std::max<qreal>(0, width) / m_scale);
}

void Text::draw(QPainter& painter, const QRectF& rect, int flags, const QString& text) const
{
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(m_scale, m_scale);
    painter.setFont(m_large);
    painter.drawText(QRectF(rect.topLeft() / m_scale, rect.size() / m_scale), flags, text);
    painter.restore();
}

QFont font(qreal size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(qRound(size));
    f.setWeight(weight);
    return f;
}

}  // namespace lexiward::card
