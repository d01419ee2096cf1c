#include "selection/AccessibilityManager.h"

#include "platform/Platform.h"

namespace lexiward {

AccessibilityManager& AccessibilityManager::shared()
{
    static AccessibilityManager* const instance = new AccessibilityManager(*Platform::current().accessibility);
    return *instance;
}

AccessibilityManager::Focus AccessibilityManager::focus()
{
    ElementRef element = m_api.focusedElement();
    if (!element) {
        return {nullptr, false, false, m_api.focusedApplicationUnresponsive()};
    }
    static const QString kSecure = QStringLiteral("AXSecureTextField");
    const std::optional<QString> role = m_api.role(element);
    if (role == kSecure || m_api.subrole(element) == kSecure) {
        return {nullptr, true, false};  // password fields are never read or written
    }
    return {element, false, role == u"terminal"};
}

bool AccessibilityManager::isTerminal(const ElementRef& element)
{
    return element && m_api.role(element) == u"terminal";
}

std::optional<QString> AccessibilityManager::textContents(const ElementRef& element)
{
    return element ? m_api.textContents(element) : std::nullopt;
}

bool AccessibilityManager::insertText(const ElementRef& element, qint64 offset, const QString& text)
{
    return element && m_api.insertText(element, offset, text);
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
