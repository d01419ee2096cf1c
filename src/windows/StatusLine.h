#pragma once

#include "state/AppState.h"
#include "windows/Symbols.h"

#include <QWidget>

#include <utility>

class QLabel;

namespace lexiward {

/**
 * A symbol followed by a wrapping line of text, read by screen readers as the text alone:
 * the provider status, the keyring line, the shortcut conflict and the ready line.
 */
class StatusLine final : public QWidget {
    Q_OBJECT
public:
    /** `caption`: the small type. */
    explicit StatusLine(bool caption, QWidget* parent = nullptr);

    /** Shows `text` after `symbol` in `tint`; the text is coloured `textColour` (invalid: secondary). */
    void set(Symbols::Symbol symbol, const QColor& tint, const QString& text, const QColor& textColour = {});
    /** The provider status line: symbol and colour by connection state. */
    void setConnectionStatus(const QString& message, ProviderConnectionState state);

    [[nodiscard]] QString text() const;
    [[nodiscard]] Symbols::Symbol symbol() const { return m_symbol; }
    [[nodiscard]] QColor tint() const { return m_tint; }

    /** The symbol and colour the status line uses for a connection state. */
    [[nodiscard]] static std::pair<Symbols::Symbol, QColor> connectionSymbol(ProviderConnectionState state,
                                                                              const QWidget* widget);

private:
    QLabel* m_icon;
    QLabel* m_text;
    Symbols::Symbol m_symbol = Symbols::Symbol::infoCircle;
    QColor m_tint;
};

}  // namespace lexiward
