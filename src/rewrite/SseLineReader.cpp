#include "rewrite/SseLineReader.h"

namespace lexiward {

bool SseLineReader::feed(QByteArrayView bytes, QList<QByteArray>& lines)
{
    if (m_overflowed) {
        return false;
    }
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (m_afterCR && size > 0) {
        m_afterCR = false;
        if (data[0] == '\n') {
            start = 1;  // the LF of a CR LF split across chunks
        }
    }
    for (qsizetype k = start; k < size; ++k) {
        const char c = data[k];
        if (c != '\n' && c != '\r') {
            continue;
        }
        m_partial.append(data + start, k - start);
        if (m_partial.size() > kMaxLineBytes) {
            m_overflowed = true;
            m_partial.clear();
            return false;
        }
        lines.append(std::exchange(m_partial, QByteArray()));
        if (c == '\r') {
            if (k + 1 < size) {
                if (data[k + 1] == '\n') {
                    ++k;
                }
            } else {
                m_afterCR = true;
            }
        }
        start = k + 1;
    }
    m_partial.append(data + start, size - start);
    if (m_partial.size() > kMaxLineBytes) {
        m_overflowed = true;
        m_partial.clear();
        return false;
    }
    return true;
}

void SseLineReader::finish(QList<QByteArray>& lines)
{
    if (!m_overflowed && !m_partial.isEmpty()) {
        lines.append(std::exchange(m_partial, QByteArray()));
    }
}

}  // namespace lexiward
