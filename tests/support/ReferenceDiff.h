#pragma once

// The straightforward word diff: the full (m+1)×(n+1) table of ints, filled from the bottom
// right and walked from the front. Tests and benchmarks compare the engine against it.

#include "rewrite/DiffToken.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace lexiward::reference {

inline QStringList tokenize(const QString& text)
{
    static const QRegularExpression tokens(QStringLiteral("[\\t\\n\\f\\r\\p{Z}]+|[^\\t\\n\\f\\r\\p{Z}]+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QStringList result;
    auto it = tokens.globalMatch(text);
    while (it.hasNext()) {
        result.append(it.next().captured());
    }
    return result;
}

inline DiffTokens diffWords(const QString& original, const QString& target)
{
    const QStringList a = tokenize(original);
    const QStringList b = tokenize(target);
    std::vector<QString> na;
    std::vector<QString> nb;
    for (const QString& t : a) {
        na.push_back(t.normalized(QString::NormalizationForm_C));
    }
    for (const QString& t : b) {
        nb.push_back(t.normalized(QString::NormalizationForm_C));
    }
    const size_t m = na.size();
    const size_t n = nb.size();
    std::vector<int> cell((m + 1) * (n + 1), 0);
    auto at = [&](size_t i, size_t j) -> int& { return cell[i * (n + 1) + j]; };
    for (size_t i = m; i-- > 0;) {
        for (size_t j = n; j-- > 0;) {
            at(i, j) = na[i] == nb[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    DiffTokens result;
    size_t i = 0;
    size_t j = 0;
    while (i < m && j < n) {
        if (na[i] == nb[j]) {
            result.append({DiffToken::same, a[qsizetype(i)]});
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            result.append({DiffToken::del, a[qsizetype(i++)]});
        } else {
            result.append({DiffToken::ins, b[qsizetype(j++)]});
        }
    }
    for (; i < m; ++i) {
        result.append({DiffToken::del, a[qsizetype(i)]});
    }
    for (; j < n; ++j) {
        result.append({DiffToken::ins, b[qsizetype(j)]});
    }
    return result;
}

}  // namespace lexiward::reference
