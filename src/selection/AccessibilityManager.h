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

    /** The focused element with what kind of field it is. */
    struct Focus {
        ElementRef element;     // empty for a password field: it is never read or written
        bool isSecure = false;  // a password field has focus
        bool isTerminal = false;
        bool unresponsive = false;  // the application did not answer: frozen
    };

    [[nodiscard]] Focus focus();
    [[nodiscard]] ElementRef getFocusedElement() { return focus().element; }
    [[nodiscard]] bool isTerminal(const ElementRef& element);
    [[nodiscard]] std::optional<QString> getSelectedText(const ElementRef& element);
    [[nodiscard]] std::optional<QRectF> getSelectionBounds(const ElementRef& element);
    bool replaceSelectedText(const ElementRef& element, const QString& text);
    /** The element's whole text, to read a write back; nothing when it cannot be read. */
    [[nodiscard]] std::optional<QString> textContents(const ElementRef& element);
    bool insertText(const ElementRef& element, qint64 offset, const QString& text);

    [[nodiscard]] AccessibilityApi& api() { return m_api; }

private:
    AccessibilityApi& m_api;
};

}  // namespace lexiward
