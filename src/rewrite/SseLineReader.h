#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace lexiward {

/**
 * Splits a byte stream into lines. Any of CR, LF or CR LF ends a line, also when the CR and
 * the LF arrive in different chunks. Lines stay bytes, so a UTF-8 sequence split across
 * chunks is whole again by the time its line is decoded. A line longer than kMaxLineBytes
 * stops the reader: a server that never ends its line cannot exhaust memory.
 */
class SseLineReader final {
public:
    static constexpr qsizetype kMaxLineBytes = 1024 * 1024;

    /** Appends bytes and moves every completed line to `lines`. False once the reader overflowed. */
    bool feed(QByteArrayView bytes, QList<QByteArray>& lines);
    /** End of input: the last line, if it had no line break. */
    void finish(QList<QByteArray>& lines);

    [[nodiscard]] bool overflowed() const { return m_overflowed; }

private:
    QByteArray m_partial;
    bool m_afterCR = false;
    bool m_overflowed = false;
};

}  // namespace lexiward
