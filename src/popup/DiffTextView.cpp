#include "popup/DiffTextView.h"

#include "popup/CardPalette.h"
#include "rewrite/TextUtil.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>

namespace lexiward {

namespace {

constexpr qreal kLineSpacing = 4;

// Read-only text holding the rewrite, so a screen reader reads it, line by line or whole, and
// says what it is; its name and description (the changes) are set by the card.
class AccessibleRewrite final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleRewrite(DiffTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.multiLine = true;
        return state;
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            return rewrite();
        }
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface: the whole rewrite, no selection, a caret the reader may move.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    [[nodiscard]] int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    [[nodiscard]] int cursorPosition() const override { return std::min(m_cursor, characterCount()); }
    void setCursorPosition(int position) override { m_cursor = std::clamp(position, 0, characterCount()); }
    [[nodiscard]] QString text(int start, int end) const override
    {
        const QString all = rewrite();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    [[nodiscard]] int characterCount() const override { return int(rewrite().size()); }
    [[nodiscard]] QRect characterRect(int) const override { return {}; }
    [[nodiscard]] int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    [[nodiscard]] QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    [[nodiscard]] QString rewrite() const
    {
        return DiffTextView::rewriteText(static_cast<const DiffTextView*>(widget())->tokens());
    }

    int m_cursor = 0;
};

QAccessibleInterface* diffAccessible(const QString& key, QObject* object)
{
    if (key == u"lexiward::DiffTextView" && object && object->isWidgetType()) {
        return new AccessibleRewrite(static_cast<DiffTextView*>(object));
    }
    return nullptr;
}

int wordCount(const QString& text)
{
    return int(text::trimmed(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
}

}  // namespace

DiffTextView::DiffTextView(QWidget* parent) : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(diffAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setAccessibleName(QStringLiteral("Rewrite"));
    setFocusPolicy(Qt::TabFocus);  // reached from the keyboard; a click never takes the focus
    setFont(card::font(13.5));  // for anything that asks; the text itself is drawn with m_text
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QList<DiffTextView::Run> DiffTextView::buildRuns(const DiffTokens& tokens)
{
    QList<Run> runs;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const DiffToken& token = tokens[k];
        runs.append({token.text, token.kind});
        if (k + 1 == tokens.size()) {
            break;
        }
        const DiffToken& next = tokens[k + 1];
        const bool replacement = (token.kind == DiffToken::ins && next.kind == DiffToken::del) ||
                                 (token.kind == DiffToken::del && next.kind == DiffToken::ins);
        if (replacement && !text::trimmed(token.text).isEmpty() && !text::trimmed(next.text).isEmpty()) {
            runs.append({QStringLiteral(" "), DiffToken::same});
        }
    }
    return runs;
}

void DiffTextView::setTokens(const DiffTokens& tokens)
{
    m_tokens = tokens;
    m_runs = buildRuns(tokens);
    QString text;
    m_spans.clear();
    for (const Run& run : m_runs) {
        const int style = int(run.kind);
        if (!m_spans.isEmpty() && m_spans.last().style == style) {
            m_spans.last().length += int(run.text.size());
        } else {
            m_spans.append({int(text.size()), int(run.text.size()), style});
        }
        text += run.text;
    }
    m_shownText = layoutText(text);
    m_otherHeights.clear();
    if (m_layout && isVisible() && width() == m_cachedWidth) {
        // Laid out now rather than at the next paint, so whoever changes the tokens sees the
        // whole cost of the change (the stream's pacing depends on it). Only the lines the
        // change reaches are laid out again.
        m_layout->setText(m_shownText, m_spans);
        m_cachedHeight = heightOf(*m_layout, m_text.scale());
    } else {
        m_cachedWidth = -1;
        m_layout.reset();
        if (isVisible() && width() > 0) {
            (void)layoutAt(width());
        }
    }
    updateGeometry();
    update();
}

QString DiffTextView::rewriteText(const DiffTokens& tokens)
{
    QString rewrite;
    for (const DiffToken& token : tokens) {
        if (token.kind != DiffToken::del) {
            rewrite += token.text;
        }
    }
    return text::trimmed(rewrite);
}

QString DiffTextView::changeSummary(const DiffTokens& tokens)
{
    int replaced = 0;
    int removed = 0;
    int added = 0;
    int stretchRemoved = 0;
    int stretchAdded = 0;
    const auto endStretch = [&] {
        const int pairs = std::min(stretchRemoved, stretchAdded);
        replaced += pairs;
        removed += stretchRemoved - pairs;
        added += stretchAdded - pairs;
        stretchRemoved = stretchAdded = 0;
    };
    for (const DiffToken& token : tokens) {
        if (token.kind == DiffToken::del) {
            stretchRemoved += wordCount(token.text);
        } else if (token.kind == DiffToken::ins) {
            stretchAdded += wordCount(token.text);
        } else if (wordCount(token.text) > 0) {  // white space alone does not end a stretch
            endStretch();
        }
    }
    endStretch();
    QStringList parts;
    for (const auto& [count, verb] : {std::pair{replaced, u"replaced"}, {removed, u"removed"}, {added, u"added"}}) {
        if (count == 0) {
            continue;
        }
        parts.append(parts.isEmpty() ? QStringLiteral("%1 %2 %3").arg(count).arg(count == 1 ? u"word" : u"words").arg(verb)
                                     : QStringLiteral("%1 %2").arg(count).arg(verb));
    }
    return parts.isEmpty() ? QStringLiteral("No changes") : parts.join(QStringLiteral(", "));
}

QString DiffTextView::plainText() const
{
    QString text;
    for (const Run& run : m_runs) {
        text += run.text;
    }
    return text;
}

QString DiffTextView::layoutText(const QString& text)
{
    // QTextLayout neither breaks at nor draws \n: line breaks become line separators, which it
    // does break at. Same length, so the run offsets stay valid; CR LF breaks once.
    QString shown = text;
    for (qsizetype k = 0; k < shown.size(); ++k) {
        const QChar c = shown.at(k);
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == u'\v' || c == u'\f' || c == QChar(0x85)) {
            shown[k] = QChar::LineSeparator;
        } else if (c == u'\r') {
            const bool pair = k + 1 < shown.size() && shown.at(k + 1) == u'\n';
            shown[k] = pair ? QChar(0x200B) : QChar::LineSeparator;  // zero width space, then the break
        }
    }
    return shown;
}

std::unique_ptr<ParagraphLayout> DiffTextView::layoutFor(int width) const
{
    // Laid out with the enlarged font at the enlarged width, drawn scaled down: 13.5 stays 13.5.
    // Three formats, indexed by the run's kind: a long diff has thousands of runs, and the
    // layout's cost grows with the number of ranges, so the spans merge runs of one kind.
    const qreal scale = m_text.scale();
    QList<QTextCharFormat> styles(3);
    styles[DiffToken::same].setForeground(palette().color(QPalette::WindowText));
    styles[DiffToken::ins].setForeground(card::kDarkTeal);
    styles[DiffToken::del].setForeground(card::kDeletedText);
    auto layout = std::make_unique<ParagraphLayout>(m_text.largeFont(), styles, std::max(1, width) / scale,
                                                    kLineSpacing / scale);
    layout->setText(m_shownText, m_spans);
    return layout;
}

int DiffTextView::heightOf(const ParagraphLayout& layout, qreal scale)
{
    return int(std::ceil(layout.height() * scale));
}

const ParagraphLayout& DiffTextView::layoutAt(int width) const
{
    if (width != m_cachedWidth || !m_layout) {
        m_layout = layoutFor(width);
        m_cachedHeight = heightOf(*m_layout, m_text.scale());
        m_cachedWidth = width;
    }
    return *m_layout;
}

int DiffTextView::heightForWidth(int width) const
{
    if (width == m_cachedWidth && m_layout) {
        return m_cachedHeight;
    }
    if (width == QWidget::width() || !isVisible()) {
        (void)layoutAt(width);
        return m_cachedHeight;
    }
    // Layouts ask about other widths too; answering those must not drop the kept layout of the
    // shown width (a long text costs milliseconds to lay out).
    if (const auto known = m_otherHeights.constFind(width); known != m_otherHeights.cend()) {
        return *known;
    }
    const int height = heightOf(*layoutFor(width), m_text.scale());
    m_otherHeights.insert(width, height);
    return height;
}

int DiffTextView::lineCount(int width) const
{
    return int(layoutFor(width)->lines().size());
}

QSize DiffTextView::sizeHint() const
{
    // The shown width once there is one: layouts ask for the height at the hint's width, and a
    // second width would mean a second layout of a long text.
    const int width = QWidget::width() > 0 && isVisible() ? QWidget::width() : 360;
    return QSize(width, heightForWidth(width));
}

void DiffTextView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void DiffTextView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void DiffTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGeometry();
}

void DiffTextView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        m_cachedWidth = -1;  // the kept layout has the old font or colours
        m_layout.reset();
        m_otherHeights.clear();
        updateGeometry();
    }
}

void DiffTextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus()) {
        // The keyboard is in the rewrite: a ring around its visible part.
        painter.setPen(QPen(card::kTeal, 1));
        painter.drawRect(QRectF(visibleRegion().boundingRect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    const ParagraphLayout& layout = layoutAt(width());
    // The layout is in the enlarged font's units.
    const qreal scale = m_text.scale();
    painter.scale(scale, scale);
    // A long rewrite has hundreds of lines; only those in the exposed part are drawn.
    const QRectF exposed(QRectF(event->rect()).topLeft() / scale, QRectF(event->rect()).size() / scale);
    layout.draw(painter, exposed);

    // The strike-through of deleted words has its own colour, so it is drawn here. Spans and
    // lines are both in text order: one walk over the visible lines and the spans they hold.
    painter.setPen(QPen(card::kStrike, 1 / scale));
    const std::vector<ParagraphLayout::Line>& lines = layout.lines();
    qsizetype span = 0;
    for (std::size_t k = layout.firstLineReaching(exposed.top()); k < lines.size(); ++k) {
        const ParagraphLayout::Line& line = lines[k];
        if (line.y > exposed.bottom()) {
            break;
        }
        while (span < m_spans.size() && m_spans.at(span).start + m_spans.at(span).length <= line.start) {
            ++span;
        }
        const qreal y = line.y + line.line.ascent() - line.line.ascent() * 0.32;
        for (qsizetype s = span; s < m_spans.size() && m_spans.at(s).start < line.end; ++s) {
            if (m_spans.at(s).style != DiffToken::del) {
                continue;
            }
            const int from = std::max(m_spans.at(s).start, line.start) - line.textShift;
            const int to = std::min(m_spans.at(s).start + m_spans.at(s).length, line.end) - line.textShift;
            if (from < to) {
                painter.drawLine(QPointF(line.line.cursorToX(from), y), QPointF(line.line.cursorToX(to), y));
            }
        }
    }
}

}  // namespace lexiward
