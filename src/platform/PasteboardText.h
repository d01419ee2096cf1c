#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace lexiward {

/**
 * Text as another application offered it on a clipboard, decoded by its type's rules: UTF-8
 * types must be valid UTF-8, STRING is Latin-1. Terminating NULs (some owners send C strings)
 * are dropped; bytes with a NUL inside or that are not valid in their encoding are not text and
 * give nothing, never a lossy guess.
 */
[[nodiscard]] std::optional<QString> pasteboardTextFromUtf8(QByteArray bytes);
[[nodiscard]] std::optional<QString> pasteboardTextFromLatin1(QByteArray bytes);

}  // namespace lexiward
