#pragma once

#include "platform/AccessibilityApi.h"

namespace lexiward {

/**
 * Reads and writes the focused text element of another application: which element counts
 * (never a password field), when a value counts as present, what is returned. Every failure
 * is "nothing". Stateless; GUI thread.
 */
class AccessibilityManager final {
public:
    static AccessibilityManager& shared();

    explicit AccessibilityManager(AccessibilityApi& api) : m_api(api) {}

    [[nodiscard]] ElementRef getFocusedElement();
    [[nodiscard]] std::optional<QString> getSelectedText(const ElementRef& element);
    [[nodiscard]] std::optional<QRectF> getSelectionBounds(const ElementRef& element);
    bool replaceSelectedText(const ElementRef& element, const QString& text);

    [[nodiscard]] AccessibilityApi& api() { return m_api; }

private:
    AccessibilityApi& m_api;
};

}  // namespace lexiward
