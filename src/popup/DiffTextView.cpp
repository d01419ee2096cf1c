#include "popup/DiffTextView.h"

#include "popup/CardPalette.h"
#include "rewrite/TextUtil.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace lexiward {

namespace {

constexpr qreal kLineSpacing = 4;

// Read as text, not as an unnamed filler: the description carries the rewrite and what it removes.
QAccessibleInterface* diffAccessible(const QString& key, QObject* object)
{
    if (key == u"lexiward::DiffTextView" && object && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
    }
    return nullptr;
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
    m_runs = buildRuns(tokens);
    m_cachedWidth = -1;
    m_layout.reset();
    m_otherHeights.clear();
    setAccessibleDescription(spokenText(tokens));
    if (isVisible() && width() > 0) {
        // Laid out now rather than at the next paint, so whoever changes the tokens sees the
        // whole cost of the change (the stream's pacing depends on it).
        (void)layoutAt(width());
    }
    updateGeometry();
    update();
}

QString DiffTextView::spokenText(const DiffTokens& tokens)
{
    QString rewrite;
    QStringList removed;
    for (const DiffToken& token : tokens) {
        if (token.kind != DiffToken::del) {
            rewrite += token.text;
        } else if (const QString word = text::trimmed(token.text); !word.isEmpty()) {
            removed.append(word);
        }
    }
    rewrite = text::trimmed(rewrite);
    if (removed.isEmpty()) {
        return rewrite;
    }
    return rewrite + QStringLiteral("\nRemoved: ") + removed.join(QStringLiteral(", "));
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

qreal DiffTextView::layoutFor(QTextLayout& layout, int width) const
{
    // Laid out with the enlarged font at the enlarged width, drawn scaled down: 13.5 stays 13.5.
    const qreal scale = m_text.scale();
    layout.setText(layoutText(plainText()));
    layout.setFont(m_text.largeFont());
    // One range per stretch of one kind, with three shared formats: a long diff has thousands of
    // runs, and the layout's cost grows with the number of ranges.
    QTextCharFormat same;
    same.setForeground(palette().color(QPalette::WindowText));
    QTextCharFormat inserted;
    inserted.setForeground(card::kDarkTeal);
    QTextCharFormat deleted;
    deleted.setForeground(card::kDeletedText);
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (const Run& run : m_runs) {
        const int length = int(run.text.size());
        const QTextCharFormat& format = run.kind == DiffToken::ins ? inserted : run.kind == DiffToken::del ? deleted : same;
        if (!formats.isEmpty() && formats.last().format == format && formats.last().start + formats.last().length == at) {
            formats.last().length += length;
        } else {
            formats.append({at, length, format});
        }
        at += length;
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width / scale);
        line.setPosition(QPointF(0, y));
        y += line.height() + kLineSpacing / scale;
    }
    layout.endLayout();
    return y > 0 ? (y - kLineSpacing / scale) * scale : 0;
}

const QTextLayout& DiffTextView::layoutAt(int width) const
{
    if (width != m_cachedWidth || !m_layout) {
        m_layout = std::make_unique<QTextLayout>();
        m_cachedHeight = int(std::ceil(layoutFor(*m_layout, std::max(1, width))));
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
    QTextLayout layout;
    const int height = int(std::ceil(layoutFor(layout, std::max(1, width))));
    m_otherHeights.insert(width, height);
    return height;
}

int DiffTextView::lineCount(int width) const
{
    QTextLayout layout;
    layoutFor(layout, std::max(1, width));
    return layout.lineCount();
}

QSize DiffTextView::sizeHint() const
{
    // The shown width once there is one: layouts ask for the height at the hint's width, and a
    // second width would mean a second layout of a long text.
    const int width = QWidget::width() > 0 && isVisible() ? QWidget::width() : 360;
    return QSize(width, heightForWidth(width));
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
    const QTextLayout& layout = layoutAt(width());
    // The layout is in the enlarged font's units.
    const qreal scale = m_text.scale();
    painter.scale(scale, scale);
    // A long rewrite has hundreds of lines; only those in the exposed part are drawn.
    const QRectF exposed(QRectF(event->rect()).topLeft() / scale, QRectF(event->rect()).size() / scale);
    layout.draw(&painter, QPointF(0, 0), {}, exposed);

    // The strike-through of deleted words has its own colour, so it is drawn here. Runs and
    // lines are both in text order: one walk over the visible lines and the runs they hold.
    painter.setPen(QPen(card::kStrike, 1 / scale));
    int firstLine = 0;
    while (firstLine < layout.lineCount() && layout.lineAt(firstLine).rect().bottom() < exposed.top()) {
        ++firstLine;
    }
    qsizetype run = 0;
    int runStart = 0;
    for (int k = firstLine; k < layout.lineCount(); ++k) {
        const QTextLine line = layout.lineAt(k);
        if (line.y() > exposed.bottom()) {
            break;
        }
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        while (run < m_runs.size() && runStart + m_runs.at(run).text.size() <= lineStart) {
            runStart += int(m_runs.at(run).text.size());
            ++run;
        }
        const qreal y = line.y() + line.ascent() - line.ascent() * 0.32;
        for (qsizetype r = run, at = runStart; r < m_runs.size() && at < lineEnd; at += m_runs.at(r).text.size(), ++r) {
            if (m_runs.at(r).kind != DiffToken::del) {
                continue;
            }
            const int from = std::max(int(at), lineStart);
            const int to = std::min(int(at + m_runs.at(r).text.size()), lineEnd);
            if (from < to) {
                painter.drawLine(QPointF(line.cursorToX(from), y), QPointF(line.cursorToX(to), y));
            }
        }
    }
}

}  // namespace lexiward
