#include "rewrite/DiffEngine.h"

#include <QHash>
#include <QStringView>

#include <bit>
#include <cstdint>
#include <deque>
#include <vector>

namespace lexiward {

namespace {

struct Span {
    qsizetype start;
    qsizetype length;
};

// Tab, LF, FF, CR and the Unicode separator categories; not VT, not NEL. All of them are in
// the BMP, so a UTF-16 code unit walk never splits a surrogate pair at a token boundary.
inline bool isDiffSpace(char16_t u)
{
    if (u < 0x80) {
        return u == u' ' || u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r';
    }
    switch (QChar::category(char32_t(u))) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

std::vector<Span> tokenSpans(QStringView text)
{
    std::vector<Span> spans;
    const qsizetype n = text.size();
    const char16_t* data = text.utf16();
    qsizetype start = 0;
    while (start < n) {
        const bool space = isDiffSpace(data[start]);
        qsizetype end = start + 1;
        while (end < n && isDiffSpace(data[end]) == space) {
            ++end;
        }
        spans.push_back({start, end - start});
        start = end;
    }
    return spans;
}

// Maps every token to an integer so that canonically equivalent tokens share one id.
class TokenInterner {
public:
    std::vector<int> intern(const QString& text, const std::vector<Span>& spans)
    {
        std::vector<int> ids;
        ids.reserve(spans.size());
        for (const Span& span : spans) {
            QStringView token = QStringView(text).mid(span.start, span.length);
            if (needsNormalization(token)) {
                m_normalized.push_back(token.toString().normalized(QString::NormalizationForm_C));
                token = m_normalized.back();
            }
            const auto it = m_ids.constFind(token);
            if (it != m_ids.constEnd()) {
                ids.push_back(*it);
            } else {
                const int id = int(m_ids.size());
                m_ids.insert(token, id);
                ids.push_back(id);
            }
        }
        return ids;
    }

    [[nodiscard]] int count() const { return int(m_ids.size()); }

private:
    // Every code point below U+0300 is NFC-stable and never composes with what precedes it.
    static bool needsNormalization(QStringView token)
    {
        for (const QChar c : token) {
            if (c.unicode() >= 0x0300) {
                return true;
            }
        }
        return false;
    }

    QHash<QStringView, int> m_ids;
    std::deque<QString> m_normalized;  // owns the keys of normalized tokens; deque keeps them in place
};

// Suffix-LCS table of a[0..m) × b[0..n), one bit per cell. Row r describes a[m-r..m) against
// the reversed b: bit c of row r is clear exactly when L[m-r][n-c-1] = L[m-r][n-c] + 1, where
// L[i][j] is the LCS length of a[i..] and b[j..]. Rows follow the classic bit-vector LCS
// recurrence V' = (V + (V & M)) | (V & ~M) (Crochemore et al., Hyyrö).
class BitTable {
public:
    BitTable(const std::vector<int>& a, const std::vector<int>& b, int idCount)
        : m_m(qsizetype(a.size())), m_n(qsizetype(b.size())), m_words((m_n + 63) / 64),
          m_rows(size_t((m_m + 1) * m_words), ~std::uint64_t(0))
    {
        // Occurrence lists of each id in the reversed b.
        std::vector<int> head(size_t(idCount), -1);
        std::vector<int> next(size_t(m_n), -1);
        for (qsizetype c = 0; c < m_n; ++c) {
            const int id = b[size_t(m_n - 1 - c)];
            next[size_t(c)] = head[size_t(id)];
            head[size_t(id)] = int(c);
        }
        std::vector<std::uint64_t> u(size_t(m_words), 0);
        for (qsizetype r = 1; r <= m_m; ++r) {
            const std::uint64_t* prev = row(r - 1);
            std::uint64_t* cur = row(r);
            const int first = head[size_t(a[size_t(m_m - r)])];
            if (first < 0) {
                std::copy(prev, prev + m_words, cur);
                continue;
            }
            for (int c = first; c >= 0; c = next[size_t(c)]) {
                u[size_t(c >> 6)] |= std::uint64_t(1) << (c & 63);
            }
            std::uint64_t carry = 0;
            for (qsizetype w = 0; w < m_words; ++w) {
                const std::uint64_t v = prev[w];
                const std::uint64_t match = u[size_t(w)];
                const std::uint64_t x = v & match;
                const std::uint64_t sum = v + x;
                const std::uint64_t withCarry = sum + carry;
                carry = (sum < v || withCarry < sum) ? 1 : 0;
                cur[w] = withCarry | (v & ~match);
            }
            for (int c = first; c >= 0; c = next[size_t(c)]) {
                u[size_t(c >> 6)] = 0;
            }
        }
    }

    [[nodiscard]] bool bit(qsizetype r, qsizetype c) const { return (row(r)[c >> 6] >> (c & 63)) & 1; }

    /** L[m - r][n - len]: the clear bits of row r among positions [0, len). */
    [[nodiscard]] qsizetype zerosBelow(qsizetype r, qsizetype len) const
    {
        const std::uint64_t* v = row(r);
        qsizetype ones = 0;
        const qsizetype full = len >> 6;
        for (qsizetype w = 0; w < full; ++w) {
            ones += std::popcount(v[w]);
        }
        if (const qsizetype rest = len & 63) {
            ones += std::popcount(v[full] & ((std::uint64_t(1) << rest) - 1));
        }
        return len - ones;
    }

private:
    [[nodiscard]] const std::uint64_t* row(qsizetype r) const { return m_rows.data() + r * m_words; }
    [[nodiscard]] std::uint64_t* row(qsizetype r) { return m_rows.data() + r * m_words; }

    qsizetype m_m;
    qsizetype m_n;
    qsizetype m_words;
    std::vector<std::uint64_t> m_rows;
};

class DiffBuilder {
public:
    DiffBuilder(const QString& original, const QString& target)
        : m_original(original), m_target(target), m_a(tokenSpans(original)), m_b(tokenSpans(target))
    {
        m_result.reserve(qsizetype(m_a.size() + m_b.size()));
    }

    DiffTokens build()
    {
        TokenInterner interner;
        const std::vector<int> a = interner.intern(m_original, m_a);
        const std::vector<int> b = interner.intern(m_target, m_b);
        const qsizetype m = qsizetype(a.size());
        const qsizetype n = qsizetype(b.size());

        // The walk matches equal tokens as soon as they meet, so a common prefix is always `same`.
        qsizetype i = 0;
        while (i < m && i < n && a[size_t(i)] == b[size_t(i)]) {
            emitSame(i++);
        }
        const std::vector<int> restA(a.begin() + i, a.end());
        const std::vector<int> restB(b.begin() + i, b.end());
        const qsizetype mm = m - i;
        const qsizetype nn = n - i;
        if (mm > 0 && nn > 0 && mm * nn > DiffEngine::kMaxTableCells) {
            coarse(restA, restB, i);
        } else {
            walk(restA, restB, i, interner.count());
        }
        return std::move(m_result);
    }

private:
    void emitSame(qsizetype ai) { emit(DiffToken::same, m_original, m_a[size_t(ai)]); }
    void emitDel(qsizetype ai) { emit(DiffToken::del, m_original, m_a[size_t(ai)]); }
    void emitIns(qsizetype bj) { emit(DiffToken::ins, m_target, m_b[size_t(bj)]); }
    void emit(DiffToken::Kind kind, const QString& text, Span span)
    {
        m_result.append(DiffToken{kind, text.mid(span.start, span.length)});
    }

    // Exact walk over the suffix table; `offset` tokens of both texts are already emitted.
    void walk(const std::vector<int>& a, const std::vector<int>& b, qsizetype offset, int idCount)
    {
        const qsizetype m = qsizetype(a.size());
        const qsizetype n = qsizetype(b.size());
        qsizetype i = 0;
        qsizetype j = 0;
        if (m > 0 && n > 0) {
            const BitTable table(a, b, idCount);
            qsizetype here = table.zerosBelow(m, n);  // L[i][j]; only a match lowers it
            qsizetype below = 0;                       // L[i+1][j] when belowValid
            bool belowValid = false;
            while (i < m && j < n) {
                if (a[size_t(i)] == b[size_t(j)]) {
                    emitSame(offset + i);
                    ++i;
                    ++j;
                    --here;
                    belowValid = false;
                    continue;
                }
                const qsizetype c = n - j - 1;
                // Bit set: L[i][j+1] == L[i][j]; clear: L[i][j+1] == L[i][j] - 1, so L[i+1][j] wins.
                bool dropOriginal = true;
                if (table.bit(m - i, c)) {
                    if (!belowValid) {
                        below = table.zerosBelow(m - i - 1, n - j);
                        belowValid = true;
                    }
                    dropOriginal = below >= here;
                }
                if (dropOriginal) {
                    emitDel(offset + i);
                    ++i;
                    belowValid = false;
                } else {
                    emitIns(offset + j);
                    below -= table.bit(m - i - 1, c) ? 0 : 1;  // L[i+1][j+1]
                    ++j;
                }
            }
        }
        for (; i < m; ++i) {
            emitDel(offset + i);
        }
        for (; j < n; ++j) {
            emitIns(offset + j);
        }
    }

    // Beyond the table bound: keep the common suffix, replace the middle wholesale.
    void coarse(const std::vector<int>& a, const std::vector<int>& b, qsizetype offset)
    {
        const qsizetype m = qsizetype(a.size());
        const qsizetype n = qsizetype(b.size());
        qsizetype suffix = 0;
        while (suffix < m && suffix < n && a[size_t(m - 1 - suffix)] == b[size_t(n - 1 - suffix)]) {
            ++suffix;
        }
        for (qsizetype i = 0; i < m - suffix; ++i) {
            emitDel(offset + i);
        }
        for (qsizetype j = 0; j < n - suffix; ++j) {
            emitIns(offset + j);
        }
        for (qsizetype i = m - suffix; i < m; ++i) {
            emitSame(offset + i);
        }
    }

    const QString& m_original;
    const QString& m_target;
    std::vector<Span> m_a;
    std::vector<Span> m_b;
    DiffTokens m_result;
};

}  // namespace

QStringList DiffEngine::tokenize(const QString& text)
{
    QStringList tokens;
    for (const Span& span : tokenSpans(text)) {
        tokens.append(text.mid(span.start, span.length));
    }
    return tokens;
}

DiffTokens DiffEngine::diffWords(const QString& original, const QString& target)
{
    return DiffBuilder(original, target).build();
}

}  // namespace lexiward
