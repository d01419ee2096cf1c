#include "rewrite/ThinkFilter.h"

namespace lexiward {

namespace {

const QString kOpen = QStringLiteral("<think>");
const QString kClose = QStringLiteral("</think>");

// Length of the longest end of `s` that is a proper beginning of `tag` (a tag still arriving).
qsizetype partialTagAtEnd(const QString& s, const QString& tag)
{
    for (qsizetype n = std::min(s.size(), tag.size() - 1); n > 0; --n) {
        if (QStringView(s).right(n) == QStringView(tag).left(n)) {
            return n;
        }
    }
    return 0;
}

}  // namespace

void ThinkFilter::emitVisible(const QString& s)
{
    if (m_afterBlock) {
        qsizetype k = 0;
        while (k < s.size() && s.at(k).isSpace()) {
            ++k;
        }
        if (k == s.size()) {
            return;
        }
        m_afterBlock = false;
        m_visible += QStringView(s).mid(k);
        return;
    }
    m_visible += s;
}

bool ThinkFilter::feed(const QString& piece)
{
    const QString before = m_visible;
    QString work = m_pending + piece;
    m_pending.clear();
    while (!work.isEmpty()) {
        if (m_inside) {
            const qsizetype close = work.indexOf(kClose);
            if (close < 0) {
                const qsizetype keep = partialTagAtEnd(work, kClose);
                m_pending = work.right(keep);
                break;
            }
            work = work.mid(close + kClose.size());
            m_inside = false;
            m_afterBlock = true;
            continue;
        }
        const qsizetype open = work.indexOf(kOpen);
        const qsizetype strayClose = work.indexOf(kClose);
        if (strayClose >= 0 && (open < 0 || strayClose < open)) {
            // The block was opened by the prompt template: all so far was reasoning.
            m_visible.clear();
            work = work.mid(strayClose + kClose.size());
            m_afterBlock = true;
            continue;
        }
        if (open < 0) {
            const qsizetype keep = std::max(partialTagAtEnd(work, kOpen), partialTagAtEnd(work, kClose));
            emitVisible(work.left(work.size() - keep));
            m_pending = work.right(keep);
            break;
        }
        emitVisible(work.left(open));
        work = work.mid(open + kOpen.size());
        m_inside = true;
    }
    return m_visible != before;
}

bool ThinkFilter::finish()
{
    const QString before = m_visible;
    if (!m_inside) {
        emitVisible(std::exchange(m_pending, QString()));
    }
    m_pending.clear();
    return m_visible != before;
}

}  // namespace lexiward
