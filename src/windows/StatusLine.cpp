#include "windows/StatusLine.h"

#include "windows/WindowStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace lexiward {

StatusLine::StatusLine(bool caption, QWidget* parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_icon->setFixedSize(WindowStyle::kSymbolSize, WindowStyle::kSymbolSize);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);  // status texts may quote provider messages
    if (caption) {
        m_text->setFont(WindowStyle::scaledFont(m_text, WindowStyle::kCaptionScale));
    }
    row->addWidget(m_text, 1);
}

void StatusLine::set(Symbols::Symbol symbol, const QColor& tint, const QString& text, const QColor& textColour)
{
    m_symbol = symbol;
    m_tint = tint;
    m_icon->setPixmap(Symbols::pixmap(symbol, tint, WindowStyle::kSymbolSize, devicePixelRatioF()));
    m_text->setText(text);
    WindowStyle::setTextColour(m_text, textColour.isValid() ? textColour : WindowStyle::secondary(this));
    setAccessibleName(text);
    m_text->setAccessibleName(text);
}

std::pair<Symbols::Symbol, QColor> StatusLine::connectionSymbol(ProviderConnectionState state, const QWidget* widget)
{
    switch (state) {
    case ProviderConnectionState::idle: return {Symbols::Symbol::infoCircle, WindowStyle::secondary(widget)};
    case ProviderConnectionState::testing: return {Symbols::Symbol::clock, WindowStyle::secondary(widget)};
    case ProviderConnectionState::connected: return {Symbols::Symbol::checkmarkCircleFill, WindowStyle::kGreen};
    case ProviderConnectionState::failed: return {Symbols::Symbol::exclamationTriangleFill, WindowStyle::kOrange};
    }
    return {Symbols::Symbol::infoCircle, WindowStyle::secondary(widget)};
}

void StatusLine::setConnectionStatus(const QString& message, ProviderConnectionState state)
{
    const auto [symbol, colour] = connectionSymbol(state, this);
    set(symbol, colour, message, colour);
}

QString StatusLine::text() const
{
    return m_text->text();
}

}  // namespace lexiward
