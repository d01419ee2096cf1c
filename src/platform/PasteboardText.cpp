#include "platform/PasteboardText.h"

#include <QStringDecoder>

namespace lexiward {

namespace {

/** The bytes without terminating NULs, or nothing when a NUL is left inside. */
std::optional<QByteArray> withoutTerminatingNuls(QByteArray bytes)
{
    while (bytes.endsWith('\0')) {
        bytes.chop(1);
    }
    if (bytes.contains('\0')) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::optional<QString> pasteboardTextFromUtf8(QByteArray bytes)
{
    const std::optional<QByteArray> clean = withoutTerminatingNuls(std::move(bytes));
    if (!clean) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(*clean);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> pasteboardTextFromLatin1(QByteArray bytes)
{
    const std::optional<QByteArray> clean = withoutTerminatingNuls(std::move(bytes));
    if (!clean) {
        return std::nullopt;
    }
    return QString::fromLatin1(*clean);
}

}  // namespace lexiward
