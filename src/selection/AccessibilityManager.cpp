#include "selection/AccessibilityManager.h"

#include "platform/Platform.h"

namespace lexiward {

AccessibilityManager& AccessibilityManager::shared()
{
    static AccessibilityManager* const instance = new AccessibilityManager(*Platform::current().accessibility);
    return *instance;
}

ElementRef AccessibilityManager::getFocusedElement()
{
    ElementRef element = m_api.focusedElement();
    if (!element) {
        return nullptr;
    }
    static const QString kSecure = QStringLiteral("AXSecureTextField");
    if (m_api.role(element) == kSecure || m_api.subrole(element) == kSecure) {
        return nullptr;  // password fields are never read or written
    }
    return element;
}

std::optional<QString> AccessibilityManager::getSelectedText(const ElementRef& element)
{
    return element ? m_api.selectedText(element) : std::nullopt;
}

std::optional<QRectF> AccessibilityManager::getSelectionBounds(const ElementRef& element)
{
    if (!element) {
        return std::nullopt;
    }
    const std::optional<TextRange> range = m_api.selectedTextRange(element);
    if (!range) {
        return std::nullopt;
    }
    return m_api.boundsForRange(element, *range);
}

bool AccessibilityManager::replaceSelectedText(const ElementRef& element, const QString& text)
{
    return element && m_api.setSelectedText(element, text);
}

}  // namespace lexiward
