#pragma once

#include "platform/AccessibilityApi.h"

#include <QStringList>

namespace lexiward {

/** A scripted element: what each read returns and whether a write is accepted. */
struct FakeElement final : AccessibleElement {
    std::optional<QString> role = QStringLiteral("AXTextArea");
    std::optional<QString> subrole;
    std::optional<QString> selectedText;
    std::optional<TextRange> range;
    std::optional<QRectF> bounds;
    bool acceptsWrites = true;
    QStringList writes;
};

/** Trust and a focused element as a test sets them. */
class FakeAccessibilityApi final : public AccessibilityApi {
public:
    bool isProcessTrusted() override
    {
        ++checks;
        return trusted;
    }
    bool requestTrust() override
    {
        ++requests;
        trusted = trusted || grantOnRequest;
        return trusted;
    }
    bool openAccessibilitySettings() override
    {
        ++settingsOpened;
        return true;
    }

    ElementRef focusedElement() override
    {
        ++focusLookups;
        return focused;
    }
    bool isFocused(const ElementRef& e) override
    {
        ++focusChecks;
        return e && e == focused;
    }
    std::optional<QString> role(const ElementRef& e) override { return fake(e) ? fake(e)->role : std::nullopt; }
    std::optional<QString> subrole(const ElementRef& e) override { return fake(e) ? fake(e)->subrole : std::nullopt; }
    std::optional<QString> selectedText(const ElementRef& e) override
    {
        ++textReads;
        return fake(e) ? fake(e)->selectedText : std::nullopt;
    }
    std::optional<TextRange> selectedTextRange(const ElementRef& e) override
    {
        return fake(e) ? fake(e)->range : std::nullopt;
    }
    std::optional<QRectF> boundsForRange(const ElementRef& e, const TextRange& range) override
    {
        if (!fake(e) || !fake(e)->range || !(*fake(e)->range == range)) {
            return std::nullopt;
        }
        return fake(e)->bounds;
    }
    bool setSelectedText(const ElementRef& e, const QString& text) override
    {
        if (!fake(e) || !fake(e)->acceptsWrites) {
            return false;
        }
        fake(e)->writes.append(text);
        return true;
    }

    bool observe(qint64 processId, AccessibilityObserver handler) override
    {
        observedProcess = processId;
        observer = std::move(handler);
        return true;
    }
    void stopObserving() override
    {
        observedProcess.reset();
        observer = nullptr;
    }
    /** The observed application reports an event (only if it is the observed process). */
    void emitEvent(qint64 processId, AccessibilityEvent event, const ElementRef& source)
    {
        if (observer && observedProcess == processId) {
            observer(event, source);
        }
    }

    bool trusted = false;
    bool grantOnRequest = false;
    std::optional<qint64> observedProcess;
    AccessibilityObserver observer;
    int checks = 0;
    int requests = 0;
    int settingsOpened = 0;
    int textReads = 0;
    int focusLookups = 0;  // focusedElement() calls: whole-tree searches on a real desktop
    int focusChecks = 0;
    std::shared_ptr<FakeElement> focused;

private:
    static FakeElement* fake(const ElementRef& e) { return dynamic_cast<FakeElement*>(e.get()); }
};

}  // namespace lexiward
