#pragma once

#include "popup/CardPalette.h"

#include <QLabel>

#include <optional>

namespace lexiward {

/**
 * A one-line label that never asks for more width than it gets: a text too long for it ends in
 * an ellipsis. The accessible name keeps the whole text.
 */
class ElidingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    /** Measures and draws the text at a fractional size of the card (its font() is then unused). */
    void setTextStyle(const card::Text& style);
    [[nodiscard]] const QString& fullText() const { return m_fullText; }
    /** True while the text shown is cut short. */
    [[nodiscard]] bool isElided() const { return text() != m_fullText; }

    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void elide();

    QString m_fullText;
    std::optional<card::Text> m_style;
};

}  // namespace lexiward
