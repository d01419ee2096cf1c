#include "popup/DiffTextView.h"

#include "popup/CardPalette.h"
#include "rewrite/TextUtil.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
    setFont(card::font(13.5));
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
    setAccessibleDescription(spokenText(tokens));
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
    layout.setText(layoutText(plainText()));
    layout.setFont(font());
    QList<QTextLayout::FormatRange> formats;
    int at = 0;
    for (const Run& run : m_runs) {
        QTextCharFormat format;
        if (run.kind == DiffToken::ins) {
            format.setForeground(card::kDarkTeal);
        } else if (run.kind == DiffToken::del) {
            format.setForeground(card::kDeletedText);
        } else {
            format.setForeground(palette().color(QPalette::WindowText));
        }
        formats.append({at, int(run.text.size()), format});
        at += int(run.text.size());
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height() + kLineSpacing;
    }
    layout.endLayout();
    return y > 0 ? y - kLineSpacing : 0;
}

int DiffTextView::heightForWidth(int width) const
{
    if (width != m_cachedWidth) {
        QTextLayout layout;
        m_cachedHeight = int(std::ceil(layoutFor(layout, std::max(1, width))));
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

int DiffTextView::lineCount(int width) const
{
    QTextLayout layout;
    layoutFor(layout, std::max(1, width));
    return layout.lineCount();
}

QSize DiffTextView::sizeHint() const
{
    return QSize(360, heightForWidth(360));
}

void DiffTextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGeometry();
}

void DiffTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QTextLayout layout;
    layoutFor(layout, width());
    layout.draw(&painter, QPointF(0, 0));

    // The strike-through of deleted words has its own colour, so it is drawn here, line by line.
    painter.setPen(QPen(card::kStrike, 1));
    int at = 0;
    for (const Run& run : m_runs) {
        const int start = at;
        const int end = at + int(run.text.size());
        at = end;
        if (run.kind != DiffToken::del) {
            continue;
        }
        for (int k = 0; k < layout.lineCount(); ++k) {
            const QTextLine line = layout.lineAt(k);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            const int from = std::max(start, lineStart);
            const int to = std::min(end, lineEnd);
            if (from >= to) {
                continue;
            }
            const qreal y = line.y() + line.ascent() - line.ascent() * 0.32;
            painter.drawLine(QPointF(line.cursorToX(from), y), QPointF(line.cursorToX(to), y));
        }
    }
}

}  // namespace lexiward
