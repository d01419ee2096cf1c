#pragma once

#include "platform/AccessibilityApi.h"

#include <QStringList>

namespace lexiward {

/** How a scripted element treats a write of its selected text. */
enum class FakeWrite {
    applies,          // replaced, and the call says so
    ignored,          // the call says yes and nothing changes (Firefox)
    appliesLate,      // the call times out (false), the change lands anyway
    deletesOnly,      // the deletion lands, the insertion fails (false)
};

/**
 * A scripted element: what each read returns and whether a write is accepted. With `value`
 * set it keeps a whole text: `selectedText` and `range` follow it, writes change it.
 */
struct FakeElement final : AccessibleElement {
    std::optional<QString> role = QStringLiteral("AXTextArea");
    std::optional<QString> subrole;
    std::optional<QString> selectedText;
    std::optional<TextRange> range;
    std::optional<QRectF> bounds;
    std::optional<QString> value;
    bool acceptsWrites = true;
    FakeWrite writeBehaviour = FakeWrite::applies;
    int refusedInserts = 0;  // the next this many inserts fail
    int unreadableAfterWrite = 0;  // after a write, this many reads of the whole text fail
    int staleAfterWrite = 0;       // after a write, this many reads show the text from before it
    std::optional<QString> beforeWrite;
    int pendingUnreadable = 0;
    int pendingStale = 0;
    QStringList writes;

    /** A whole text with `start`..`end` selected. */
    void setValue(const QString& text, qint64 start, qint64 end)
    {
        value = text;
        select(start, end);
    }
    void select(qint64 start, qint64 end)
    {
        range = TextRange{start, end - start};
        selectedText = value->mid(start, end - start);
    }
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
        return frozen ? nullptr : focused;
    }
    bool focusedApplicationUnresponsive() const override { return frozen; }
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
        FakeElement* f = fake(e);
        if (!f || !f->acceptsWrites) {
            return false;
        }
        f->writes.append(text);
        f->beforeWrite = f->value;
        f->pendingUnreadable = f->unreadableAfterWrite;
        f->pendingStale = f->staleAfterWrite;
        if (!f->value || !f->range) {
            return true;
        }
        const qint64 start = f->range->location;
        switch (f->writeBehaviour) {
        case FakeWrite::ignored: return true;
        case FakeWrite::deletesOnly:
            f->value->remove(start, f->range->length);
            f->select(start, start);
            return false;
        case FakeWrite::applies:
        case FakeWrite::appliesLate:
            f->value->replace(start, f->range->length, text);
            f->select(start + text.size(), start + text.size());
            return f->writeBehaviour == FakeWrite::applies;
        }
        return false;
    }
    std::optional<QString> textInRange(const ElementRef& e, const TextRange& r) override
    {
        ++rangeReads;
        FakeElement* f = fake(e);
        if (!f || !f->value || r.location < 0 || r.length < 0) {
            return std::nullopt;
        }
        return f->value->mid(r.location, r.length);
    }
    std::optional<QString> textContents(const ElementRef& e) override
    {
        ++contentReads;
        FakeElement* f = fake(e);
        if (!f) {
            return std::nullopt;
        }
        if (f->pendingUnreadable > 0) {
            --f->pendingUnreadable;
            return std::nullopt;
        }
        if (f->pendingStale > 0) {
            --f->pendingStale;
            return f->beforeWrite;
        }
        return f->value;
    }
    bool insertText(const ElementRef& e, qint64 offset, const QString& text) override
    {
        FakeElement* f = fake(e);
        if (!f || !f->value) {
            return false;
        }
        if (f->refusedInserts > 0) {
            --f->refusedInserts;
            return false;
        }
        f->value->insert(offset, text);
        f->select(offset + text.size(), offset + text.size());
        inserts.append(text);
        return true;
    }

    bool selectRange(const ElementRef& e, const TextRange& range) override
    {
        FakeElement* f = fake(e);
        if (!f || !f->value || range.location < 0 || range.location + range.length > f->value->size()) {
            return false;
        }
        f->select(range.location, range.location + range.length);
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
    int rangeReads = 0;
    int contentReads = 0;
    QStringList inserts;
    std::shared_ptr<FakeElement> focused;
    bool frozen = false;  // the active application does not answer

private:
    static FakeElement* fake(const ElementRef& e) { return dynamic_cast<FakeElement*>(e.get()); }
};

}  // namespace lexiward
