#pragma once

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace lexiward {

/** An opaque handle to a user-interface element of another application. */
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    /** Equal for two handles of the same element (events hand out new handles each time). */
    [[nodiscard]] virtual const void* identity() const { return this; }
};
using ElementRef = std::shared_ptr<AccessibleElement>;

/** A character range of an element's text, in the units its toolkit reports. */
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/** What an observed application reported. */
enum class AccessibilityEvent { focusChanged, selectionChanged, valueChanged };
/** Receives the events of the observed process, with the element they came from. */
using AccessibilityObserver = std::function<void(AccessibilityEvent event, const ElementRef& source)>;

/**
 * The desktop's accessibility interface (AT-SPI on Linux). Every read returns nothing when the
 * platform refuses, the element is gone, the application does not implement it or a call times
 * out; nothing here raises. GUI thread only.
 */
class AccessibilityApi {
public:
    virtual ~AccessibilityApi() = default;

    /** Whether Lexiward may read and change other applications' text: the bus answers and is on. */
    [[nodiscard]] virtual bool isProcessTrusted() = 0;
    /** Asks for access (turns the accessibility bus on where that is all it takes); then as isProcessTrusted. */
    virtual bool requestTrust() = 0;
    /** Opens the desktop's accessibility settings; false when no known settings application exists. */
    virtual bool openAccessibilitySettings() = 0;
    /**
     * Makes the first-time calls of a capture ahead of the first press (done after start-up):
     * the accessibility connection and the active application's focused element, its role and
     * the place of its selection or caret. Reads no text.
     */
    virtual void prepare() {}

    /**
     * The element with keyboard focus anywhere on the desktop, or nothing. May search the whole
     * tree of the active application: costly in large applications, so callers that ask often
     * keep the answer and check it with isFocused().
     */
    [[nodiscard]] virtual ElementRef focusedElement() = 0;
    /**
     * Whether the last focusedElement() gave up because the active application did not answer
     * in time (a frozen application): nothing should be asked of it, or sent to it, now.
     */
    [[nodiscard]] virtual bool focusedApplicationUnresponsive() const { return false; }
    /** Whether the element still exists and has keyboard focus: one cheap read; false when refused. */
    [[nodiscard]] virtual bool isFocused(const ElementRef& element) = 0;
    /** The element's role and subrole names; "AXSecureTextField" stands for a password field. */
    [[nodiscard]] virtual std::optional<QString> role(const ElementRef& element) = 0;
    [[nodiscard]] virtual std::optional<QString> subrole(const ElementRef& element) = 0;
    /** The selected text; an empty selection is an empty text, not nothing. */
    [[nodiscard]] virtual std::optional<QString> selectedText(const ElementRef& element) = 0;
    [[nodiscard]] virtual std::optional<TextRange> selectedTextRange(const ElementRef& element) = 0;
    /** Screen rectangle of a range, top-left origin, y down (the accessibility space). */
    [[nodiscard]] virtual std::optional<QRectF> boundsForRange(const ElementRef& element, const TextRange& range) = 0;
    /**
     * Replaces the selected text; true when the platform accepted it. Some applications accept
     * and change nothing, others apply a call after it timed out: only a read of
     * textContents() tells what happened.
     */
    virtual bool setSelectedText(const ElementRef& element, const QString& text) = 0;
    /** The element's whole text, for reading a write back; nothing when it has no readable text. */
    [[nodiscard]] virtual std::optional<QString> textContents(const ElementRef& element) = 0;
    /**
     * The text of `range` (the units selectedTextRange() reports), cut short where the element's
     * text ends; nothing when it cannot be read. Reads only that part, however long the text.
     */
    [[nodiscard]] virtual std::optional<QString> textInRange(const ElementRef& element, const TextRange& range)
    {
        (void)element;
        (void)range;
        return std::nullopt;
    }
    /** Inserts `text` at `offset` (the units selectedTextRange() reports); true when accepted. */
    virtual bool insertText(const ElementRef& element, qint64 offset, const QString& text) = 0;
    /** Selects `range` (the units selectedTextRange() reports); true when accepted. */
    virtual bool selectRange(const ElementRef& element, const TextRange& range) = 0;

    /**
     * Delivers focus, selection and text changes of one process to `observer`, on the GUI
     * thread, until stopObserving() or another observe(). False when the platform refuses.
     */
    virtual bool observe(qint64 processId, AccessibilityObserver observer) = 0;
    virtual void stopObserving() = 0;
};

}  // namespace lexiward
