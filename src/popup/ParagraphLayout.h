#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

namespace lexiward {

/**
 * One paragraph of styled text wrapped at a fixed width, laid out in pieces so that a changed
 * text costs only the lines the change reaches: the lines before the change are kept, and once
 * a new line starts where an old one did in the unchanged end of the text, the old lines from
 * there on are kept, moved down or up. The lines are the ones laying the whole text out at once
 * gives, since a piece only ever starts after a space or a line break, where a line's content
 * no longer depends on what came before it, or where a run without spaces wider than a line was
 * broken between two simple characters (Latin, CJK), so one huge word costs only the lines its
 * change reaches too. Text holding right-to-left script or direction
 * controls is laid out whole every time: its order depends on the whole paragraph.
 * Positions are UTF-16 offsets into the whole text; lengths in the font's units.
 */
class ParagraphLayout final {
public:
    struct Span {
        int start;
        int length;
        int style;  // index into the styles given to the constructor
    };
    struct Line {
        std::shared_ptr<const QTextLayout> piece;  // the layout the line belongs to
        QTextLine line;
        int start;       // the line's text, [start, end), in the whole text
        int end;
        qreal y;  // top, in the whole paragraph
        qreal height;
        int textShift;  // whole-text offset of the piece's text
        qreal yShift;   // how far the piece's lines moved since they were laid out
    };

    /** `spacing` is added between lines. */
    ParagraphLayout(const QFont& font, QList<QTextCharFormat> styles, qreal width, qreal spacing);

    /** Lays out `text`, styled by `spans` (in order, covering it), reusing what the change left as it was. */
    void setText(const QString& text, const QList<Span>& spans);

    [[nodiscard]] const std::vector<Line>& lines() const { return m_lines; }
    [[nodiscard]] const QString& text() const { return m_text; }
    /** From the first line's top to the last line's bottom; 0 without lines. */
    [[nodiscard]] qreal height() const;
    [[nodiscard]] qreal width() const { return m_width; }
    /** Draws the lines that meet `exposed`, with the paragraph's top left at the painter's origin. */
    void draw(QPainter& painter, const QRectF& exposed) const;
    /** The first line whose bottom is at or below `y`. */
    [[nodiscard]] std::size_t firstLineReaching(qreal y) const;

private:
    // Appends the lines from `start` on, until the end or until a line starts where one of `old`
    // did, at or after `changeEnd`: from there the old lines are appended, moved by `shift`.
    void layOutFrom(int start, qreal top, const std::vector<Line>& old, int changeEnd, int shift);
    [[nodiscard]] std::shared_ptr<QTextLayout> pieceLayout(int start, int end) const;

    QFont m_font;
    QList<QTextCharFormat> m_styles;
    qreal m_width;
    qreal m_spacing;
    QString m_text;
    QList<Span> m_spans;
    bool m_whole = true;  // the current text must be laid out in one piece
    std::vector<Line> m_lines;
};

}  // namespace lexiward
