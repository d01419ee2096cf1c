#pragma once

#include <QString>

namespace lexiward::text {

/** Trims Unicode white space and line breaks (Z categories, U+0009–U+000D, U+0085) at both ends. */
[[nodiscard]] QString trimmed(const QString& s);

/** True if s holds a control character or a line/paragraph separator (C0, DEL, C1, U+2028/9). */
[[nodiscard]] bool containsControlCharacter(const QString& s);

/** Number of user-perceived characters (extended grapheme clusters). */
[[nodiscard]] qsizetype characterCount(const QString& s);

/** The first user-perceived character of s, or empty. */
[[nodiscard]] QString firstCharacter(const QString& s);

/** The last user-perceived character of s, or empty. */
[[nodiscard]] QString lastCharacter(const QString& s);

}  // namespace lexiward::text
