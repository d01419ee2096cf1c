#include "popup/ParagraphLayout.h"

#include <QPainter>

#include <algorithm>

namespace lexiward {

namespace {

// Characters laid out in one piece beyond the change, growing fourfold with each further piece:
// a small change costs a few lines, a text laid out from scratch a few large pieces.
constexpr int kFirstPiece = 1024;

// A line that ends with one of these ends at a break the text itself offers; the next line's
// content does not depend on anything before it.
bool endsLine(QChar c)
{
    return c == u' ' || c == u'\t' || c == QChar::LineSeparator;
}

// A piece may start at `at` when a line may: after a breaking space, and not on a mark or
// joiner that belongs to the space's cluster.
bool canStartPiece(const QString& text, int at)
{
    if (at <= 0 || at >= text.size() || !endsLine(text.at(at - 1))) {
        return false;
    }
    char32_t c = text.at(at).unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
    }
    return !QChar::isMark(c) && c != 0x200C && c != 0x200D;
}

// Letters, digits and signs that shape on their own: Latin without combining marks, and the
// CJK scripts, which are written without spaces.
bool isSimple(QChar c)
{
    const char16_t u = c.unicode();
    return (u > 0x20 && u < 0x300 && u != 0xAD && u != 0x7F && !(u >= 0x80 && u < 0xA0)) ||
           (u >= 0x3040 && u < 0x3100) || (u >= 0x3400 && u < 0x4DC0) || (u >= 0x4E00 && u < 0xA000) ||
           (u >= 0xAC00 && u < 0xD7A4) || (u >= 0xF900 && u < 0xFB00) || (u >= 0xFF01 && u < 0xFF61);
}

// A run of text without spaces wider than a line (a flood of one letter, a long address, text
// in a script written without spaces) is broken anywhere, and the line after such a break
// depends only on where it starts, as after a space. A piece may start there when simple
// characters meet across it, so nothing shapes across the cut.
bool canCutRun(const QString& text, int at)
{
    return at > 0 && at < text.size() && isSimple(text.at(at - 1)) && isSimple(text.at(at));
}

// The line [start, at) lies inside one run without spaces and ends inside it.
bool endsInsideRun(const QString& text, int start, int at)
{
    if (!canCutRun(text, at)) {
        return false;
    }
    const QChar* p = text.constData();
    return std::none_of(p + start, p + at, [](QChar c) { return endsLine(c); });
}

// Right-to-left letters, Arabic digits and direction controls reorder the paragraph as a whole.
bool needsWholeParagraph(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t u = text.at(k).unicode();
        if (u < 0x0590) {
            continue;
        }
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && k + 1 < n && text.at(k + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(u, text.at(++k).unicode());
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirRLI:
        case QChar::DirLRI:
        case QChar::DirFSI:
        case QChar::DirPDI: return true;
        default: break;
        }
    }
    return false;
}

// The span holding `at`, by binary search; spans are in order and cover the text.
qsizetype spanAt(const QList<ParagraphLayout::Span>& spans, int at)
{
    const auto it = std::upper_bound(spans.cbegin(), spans.cend(), at,
                                     [](int position, const ParagraphLayout::Span& span) { return position < span.start; });
    return std::max<qsizetype>(0, (it - spans.cbegin()) - 1);
}

int styleAt(const QList<ParagraphLayout::Span>& spans, qsizetype& index, int at)
{
    while (index + 1 < spans.size() && spans.at(index + 1).start <= at) {
        ++index;
    }
    return index < spans.size() ? spans.at(index).style : -1;
}

// The first offset where the two texts, or their styles, differ.
int firstDifference(const QString& a, const QList<ParagraphLayout::Span>& aSpans, const QString& b,
                    const QList<ParagraphLayout::Span>& bSpans)
{
    const qsizetype n = std::min(a.size(), b.size());
    int end = int(std::mismatch(a.cbegin(), a.cbegin() + n, b.cbegin()).first - a.cbegin());
    qsizetype i = 0;
    qsizetype j = 0;
    for (int at = 0; at < end;) {
        if (styleAt(aSpans, i, at) != styleAt(bSpans, j, at)) {
            return at;
        }
        const int aNext = i + 1 < aSpans.size() ? aSpans.at(i + 1).start : end;
        const int bNext = j + 1 < bSpans.size() ? bSpans.at(j + 1).start : end;
        at = std::min(aNext, bNext);
    }
    return end;
}

// How many characters the two texts share at their ends, with the same styles, at most `limit`.
int commonSuffix(const QString& a, const QList<ParagraphLayout::Span>& aSpans, const QString& b,
                 const QList<ParagraphLayout::Span>& bSpans, int limit)
{
    int length = 0;
    const QChar* pa = a.constData() + a.size();
    const QChar* pb = b.constData() + b.size();
    while (length < limit && pa[-1 - length] == pb[-1 - length]) {
        ++length;
    }
    // Walk the style spans back from the end while both sides agree.
    const int shift = int(b.size() - a.size());
    qsizetype i = aSpans.size() - 1;
    qsizetype j = bSpans.size() - 1;
    int at = int(a.size());  // in a's offsets; the suffix is [at - ..., a.size())
    while (i >= 0 && j >= 0 && at > a.size() - length) {
        if (aSpans.at(i).style != bSpans.at(j).style) {
            return int(a.size()) - at;
        }
        const int aStart = aSpans.at(i).start;
        const int bStart = bSpans.at(j).start - shift;
        at = std::max(aStart, bStart);
        if (aStart == at) {
            --i;
        }
        if (bStart == at) {
            --j;
        }
    }
    return length;
}

}  // namespace

ParagraphLayout::ParagraphLayout(const QFont& font, QList<QTextCharFormat> styles, qreal width, qreal spacing)
    : m_font(font), m_styles(std::move(styles)), m_width(width), m_spacing(spacing)
{
}

qreal ParagraphLayout::height() const
{
    return m_lines.empty() ? 0 : m_lines.back().y + m_lines.back().height;
}

std::size_t ParagraphLayout::firstLineReaching(qreal y) const
{
    const auto it = std::lower_bound(m_lines.cbegin(), m_lines.cend(), y,
                                     [](const Line& line, qreal top) { return line.y + line.height < top; });
    return std::size_t(it - m_lines.cbegin());
}

void ParagraphLayout::setText(const QString& text, const QList<Span>& spans)
{
    std::vector<Line> old;
    old.swap(m_lines);
    const QString oldText = std::exchange(m_text, text);
    const QList<Span> oldSpans = std::exchange(m_spans, spans);
    const bool wasWhole = std::exchange(m_whole, needsWholeParagraph(text));
    if (m_whole || wasWhole || old.empty() || text.isEmpty() || oldText.isEmpty()) {
        layOutFrom(0, 0, {}, 0, 0);
        return;
    }
    const int change = firstDifference(oldText, oldSpans, text, spans);
    if (change == text.size() && change == oldText.size()) {
        m_lines.swap(old);
        return;
    }
    const int shift = int(text.size() - oldText.size());
    const int suffix =
        commonSuffix(oldText, oldSpans, text, spans, int(std::min(text.size(), oldText.size())) - change);

    // An old line stays when a later line ends at a space before the change (the word after it
    // is then whole and unchanged); the new lines start after the last such line that ends at a space.
    // So does a line broken inside a run without spaces, with it, when the character that did
    // not fit on it is unchanged too.
    std::size_t settled = 0;  // lines [0, settled) are unchanged
    for (std::size_t k = 0; k < old.size() && old[k].end < change; ++k) {
        if (endsLine(oldText.at(old[k].end - 1))) {
            settled = k;
        } else if (old[k].end + 1 < change && endsInsideRun(oldText, old[k].start, old[k].end)) {
            settled = k + 1;
        }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < settled; ++k) {
        if (canStartPiece(text, old[k].end) || endsInsideRun(text, old[k].start, old[k].end)) {
            kept = k + 1;
        }
    }
    m_lines.assign(old.begin(), old.begin() + qsizetype(kept));
    const int start = kept > 0 ? m_lines.back().end : 0;
    const qreal top = kept > 0 ? m_lines.back().y + m_lines.back().height + m_spacing : 0;
    layOutFrom(start, top, old, int(text.size()) - suffix, shift);
}

std::shared_ptr<QTextLayout> ParagraphLayout::pieceLayout(int start, int end) const
{
    auto layout = std::make_shared<QTextLayout>(m_text.mid(start, end - start), m_font);
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype k = spanAt(m_spans, start); k < m_spans.size() && m_spans.at(k).start < end; ++k) {
        const Span& span = m_spans.at(k);
        const int from = std::max(span.start, start);
        const int to = std::min(span.start + span.length, end);
        if (from < to) {
            formats.append({from - start, to - from, m_styles.value(span.style)});
        }
    }
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    return layout;
}

void ParagraphLayout::layOutFrom(int start, qreal top, const std::vector<Line>& old, int changeEnd, int shift)
{
    const int length = int(m_text.size());
    int window = std::max(0, changeEnd - start) + kFirstPiece;
    do {
        // A piece ends after a space, so it never splits a character or a cluster; a run without
        // spaces far longer than a line may also be cut between two simple characters, so one
        // huge word is not laid out whole on every change.
        int end = m_whole ? length : std::min(length, start + window);
        const int runCut = end + kFirstPiece;
        while (end < length && !endsLine(m_text.at(end - 1)) && !(end >= runCut && canCutRun(m_text, end))) {
            ++end;
        }
        const std::shared_ptr<QTextLayout> piece = pieceLayout(start, end);
        std::vector<Line> fresh;
        std::size_t settled = 0;   // fresh lines [0, settled) are those of the whole text
        std::size_t resumeAt = 0;  // the next piece may start after fresh lines [0, resumeAt)
        qreal y = top;
        piece->beginLayout();
        for (QTextLine line = piece->createLine(); line.isValid(); line = piece->createLine()) {
            line.setLineWidth(m_width);
            line.setPosition(QPointF(0, y));
            const int lineStart = start + line.textStart();
            fresh.push_back({piece, line, lineStart, lineStart + line.textLength(), y, line.height(), start, 0});
            y += line.height() + m_spacing;
            // A line ending at a space before the piece's end shows the lines before it are final;
            // a line broken inside a run that goes on in the piece is final itself.
            const int lineEnd = fresh.back().end;
            const bool last = end == length;
            const bool insideRun = !last && lineEnd < end && endsInsideRun(m_text, lineStart, lineEnd);
            if (!last && !insideRun && !(lineEnd < end && endsLine(m_text.at(lineEnd - 1)))) {
                continue;
            }
            const std::size_t newlySettled = last || insideRun ? fresh.size() : fresh.size() - 1;
            for (; settled < newlySettled; ++settled) {
                const int boundary = fresh[settled].end;
                if (!canStartPiece(m_text, boundary) && !endsInsideRun(m_text, fresh[settled].start, boundary)) {
                    continue;
                }
                resumeAt = settled + 1;
                if (old.empty() || boundary - 1 < changeEnd) {
                    continue;
                }
                // In the unchanged end: where an old line started here, the rest is the old lines.
                const auto match = std::lower_bound(old.cbegin(), old.cend(), boundary - shift,
                                                    [](const Line& l, int at) { return l.start < at; });
                if (match == old.cend() || match->start != boundary - shift) {
                    continue;
                }
                piece->endLayout();
                m_lines.insert(m_lines.end(), fresh.begin(), fresh.begin() + qsizetype(settled + 1));
                const qreal moved = fresh[settled].y + fresh[settled].height + m_spacing - match->y;
                for (auto it = match; it != old.cend(); ++it) {
                    Line reused = *it;
                    reused.start += shift;
                    reused.end += shift;
                    reused.textShift += shift;
                    reused.y += moved;
                    reused.yShift += moved;
                    m_lines.push_back(std::move(reused));
                }
                return;
            }
        }
        piece->endLayout();
        if (end == length) {
            m_lines.insert(m_lines.end(), fresh.begin(), fresh.end());
            return;
        }
        // The piece's last lines may change with the text after it: go on after the last final
        // line that ends at a space or inside a run (none: one long word that cannot be cut filled
        // the piece, so take a larger one).
        if (resumeAt > 0) {
            m_lines.insert(m_lines.end(), fresh.begin(), fresh.begin() + qsizetype(resumeAt));
            start = m_lines.back().end;
            top = m_lines.back().y + m_lines.back().height + m_spacing;
        }
        window *= 4;
    } while (start < length);
}

void ParagraphLayout::draw(QPainter& painter, const QRectF& exposed) const
{
    for (std::size_t k = firstLineReaching(exposed.top()); k < m_lines.size(); ++k) {
        const Line& line = m_lines[k];
        if (line.y > exposed.bottom()) {
            break;
        }
        line.line.draw(&painter, QPointF(0, line.yShift));
    }
}

}  // namespace lexiward
