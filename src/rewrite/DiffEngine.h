#pragma once

#include "rewrite/DiffToken.h"

#include <QStringList>

namespace lexiward {

/**
 * Word diff of a captured text against a (possibly partial) rewrite: a longest-common-
 * subsequence diff over word and white-space tokens, read from the front, deleting before
 * inserting on ties. Stateless; safe to call from any thread.
 *
 * The suffix table is kept as one bit per cell (bit-parallel rows), so a diff of 5,000 words
 * a side costs a few milliseconds and ~12 MB. Past kMaxTableCells cells of the part that
 * differs, the exact table is not built: the common prefix and suffix stay `same` and the
 * middle shows as deleted, then inserted (still a faithful before/after of both texts).
 */
class DiffEngine final {
public:
    DiffEngine() = delete;

    /** Bound on (differing original tokens) × (differing rewrite tokens) for the exact diff. */
    static constexpr qint64 kMaxTableCells = 160'000'000;

    /** Maximal runs of white space (tab, LF, FF, CR, Unicode Z) and of everything else. */
    [[nodiscard]] static QStringList tokenize(const QString& text);

    [[nodiscard]] static DiffTokens diffWords(const QString& original, const QString& target);
};

}  // namespace lexiward
