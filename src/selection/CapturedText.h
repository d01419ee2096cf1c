#pragma once

#include "platform/AccessibilityApi.h"

#include <QRectF>
#include <QString>

#include <optional>

namespace lexiward {

enum class CaptureMethod { accessibility, clipboard };

/** One captured selection. `text` is never empty. */
struct CapturedText {
    QString text;
    CaptureMethod method = CaptureMethod::accessibility;
    /** Selection rectangle in accessibility coordinates (top-left origin, y down). */
    std::optional<QRectF> bounds;
    /** The element the text was read from (accessibility captures only). */
    ElementRef axElement;
    /** Application id of the application frontmost at capture. */
    std::optional<QString> sourceBundleIdentifier;
};

/** How writing a rewrite back into the source application ended. */
enum class InjectionResult {
    success,
    failed,
    unconfirmed,             // the paste keys could not be sent; the rewrite stays on the clipboard
    pasteSentUnconfirmable,  // Ctrl+V was sent; nothing can confirm it landed
};

}  // namespace lexiward
