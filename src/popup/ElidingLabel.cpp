#include "popup/ElidingLabel.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace lexiward {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidingLabel::setFullText(const QString& text)
{
    if (text == m_fullText && !text.isEmpty()) {
        return;
    }
    m_fullText = text;
    setAccessibleName(text);
    elide();
    updateGeometry();
}

void ElidingLabel::setTextStyle(const card::Text& style)
{
    m_style = style;
    elide();
    updateGeometry();
    update();
}

QSize ElidingLabel::minimumSizeHint() const
{
    return {0, m_style ? int(std::ceil(m_style->height())) : fontMetrics().height()};
}

QSize ElidingLabel::sizeHint() const
{
    if (m_style) {
        return {int(std::ceil(m_style->width(m_fullText))), int(std::ceil(m_style->height()))};
    }
    return {fontMetrics().horizontalAdvance(m_fullText), fontMetrics().height()};
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    if (!m_style) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    m_style->draw(painter, QRectF(contentsRect()), int(alignment()) | Qt::TextSingleLine, text());
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
    }
}

void ElidingLabel::elide()
{
    const QString shown = m_style ? m_style->elided(m_fullText, contentsRect().width())
                                  : fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, contentsRect().width()));
    if (shown != text()) {
        QLabel::setText(shown);
    }
}

}  // namespace lexiward
