#pragma once

#include "popup/CardPalette.h"
#include "popup/ParagraphLayout.h"
#include "rewrite/DiffToken.h"

#include <QWidget>

#include <memory>

namespace lexiward {

/**
 * The word diff as wrapping text that keeps its own line breaks: unchanged words as they are,
 * inserted words in dark teal, deleted words in grey struck through in rose. Between a replaced
 * and a replacing word (and the other way round) one space is added when both have visible text.
 *
 * Screen readers meet it as read-only text holding the rewrite (it takes focus from the keyboard
 * only). Its text is read when asked; setting tokens sends no accessibility event, so a stream
 * does not flood the reader: the card says when the text is worth reading again.
 */
class DiffTextView final : public QWidget {
    Q_OBJECT
public:
    struct Run {
        QString text;
        DiffToken::Kind kind;  // the added spaces count as `same`
    };

    explicit DiffTextView(QWidget* parent = nullptr);

    void setTokens(const DiffTokens& tokens);
    [[nodiscard]] const QList<Run>& runs() const { return m_runs; }
    [[nodiscard]] QString plainText() const;

    /** The rewrite as Accept writes it: the text a screen reader reads and moves through. */
    [[nodiscard]] static QString rewriteText(const DiffTokens& tokens);
    /**
     * The changes in words: "3 words replaced, 1 removed", "1 word added", "No changes". A
     * stretch of removed words next to added ones counts as replaced, word for word.
     */
    [[nodiscard]] static QString changeSummary(const DiffTokens& tokens);
    [[nodiscard]] const DiffTokens& tokens() const { return m_tokens; }
    /** The text handed to the layout: line and paragraph breaks as breaks it honours, same length. */
    [[nodiscard]] static QString layoutText(const QString& text);
    /** Number of laid-out lines at a width (tests, accessibility). */
    [[nodiscard]] int lineCount(int width) const;

    /** The runs the paragraph is built from, spaces added. */
    [[nodiscard]] static QList<Run> buildRuns(const DiffTokens& tokens);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] std::unique_ptr<ParagraphLayout> layoutFor(int width) const;
    [[nodiscard]] static int heightOf(const ParagraphLayout& layout, qreal scale);

    QList<Run> m_runs;
    QString m_shownText;                   // the runs as handed to the layout
    QList<ParagraphLayout::Span> m_spans;  // one per stretch of one kind
    DiffTokens m_tokens;
    // Layouts ask for the height at one width many times per update, and painting needs the same
    // lines: the layout at the shown width is kept, and a new text re-lays only what changed.
    [[nodiscard]] const ParagraphLayout& layoutAt(int width) const;
    card::Text m_text{13.5};
    mutable std::unique_ptr<ParagraphLayout> m_layout;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable QHash<int, int> m_otherHeights;  // width -> height, for widths other than the shown one
};

}  // namespace lexiward
