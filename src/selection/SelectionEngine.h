#pragma once

#include "selection/CapturedText.h"
#include "selection/RewriteHistory.h"
#include "selection/TextInjector.h"

#include <QObject>

#include <chrono>
#include <optional>

namespace lexiward {

class AccessibilityManager;
class ClipboardManager;
class Workspace;

/**
 * Captures the selection of the frontmost application (accessibility first, a borrowed
 * clipboard otherwise or for clipboard-first applications) and writes a rewrite back (by
 * accessibility, or by activating the source and pasting, with the user's clipboard restored
 * afterwards unless somebody copied in between). Blocks the GUI thread only for the short
 * waits listed in Timing.
 */
class SelectionEngine final : public QObject, public TextInjector {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds clipboardFirstCaptureTimeout{450};
        std::chrono::milliseconds fallbackCaptureTimeout{200};
        std::chrono::milliseconds activationSettle{80};
        std::chrono::milliseconds clipboardFirstWriteSettle{50};
        std::chrono::milliseconds restoreDelay{500};
        std::chrono::milliseconds clipboardFirstRestoreDelay{700};
        /** How long a written or pasted rewrite may take to show in the field. */
        std::chrono::milliseconds readBackTimeout{250};
        /** How long to keep trying when the field cannot be read back at all after a write. */
        std::chrono::milliseconds unreadableReadBackTimeout{1000};
        std::chrono::milliseconds pasteReadBackTimeout{600};
        std::chrono::milliseconds readBackInterval{20};
        /** A selection made just now may not have reached the accessibility bus yet (Firefox). */
        std::chrono::milliseconds selectionRetryDelay{30};
    };

    static SelectionEngine& shared();

    SelectionEngine(AccessibilityManager& accessibility, ClipboardManager& clipboard, Workspace& workspace,
                    QObject* parent = nullptr);

    /** Tests shorten the waits. */
    void setTiming(const Timing& timing) { m_timing = timing; }
    [[nodiscard]] const Timing& timing() const { return m_timing; }

    [[nodiscard]] std::optional<CapturedText> capture(bool forceClipboard);

    /**
     * Completes exactly once, before returning; a clipboard restore may follow later. A write
     * counts only when a read of the field shows it: `success` for a verified write or paste,
     * `pasteSentUnconfirmable` only when nothing can be read. No paste follows an accessibility
     * write unless a read shows the field unchanged, and a paste goes out only while the field
     * it is read back from has the keyboard focus. In a terminal, when the field no longer holds
     * the captured selection or has lost the focus, nothing is typed: the rewrite stays on the
     * clipboard (`unconfirmed`).
     */
    void inject(const QString& text, const CapturedText& originalCapture,
                std::function<void(InjectionResult)> completion) override;
    /** False for a terminal's capture, by application id or the element's role. */
    [[nodiscard]] bool canConfirmWrite(const CapturedText& capture) override;

    /**
     * Whether `after` is `before` with one occurrence of `removed` replaced by `inserted`
     * (line and paragraph separators compared alike).
     */
    [[nodiscard]] static bool isReplacement(const QString& before, const QString& after, const QString& removed,
                                            const QString& inserted);

    /** Every inject() is kept here (in memory only) as the newest accepted rewrite. */
    [[nodiscard]] RewriteHistory& history() { return m_history; }

    enum class UndoResult {
        restored,        // the field holds the original again, read back
        copiedOriginal,  // nothing in the application was touched; the original is on the clipboard
        notOffered,      // nothing to undo, already undone, or a terminal or password field
    };
    /** Why an undo left the application alone. */
    enum class UndoDecline {
        none,
        fieldChanged,
        applicationGone,
        notReadBack,
        writeRefused,
        clipboardRefused,
        focusMoved,  // a paste was needed, and the field had lost the keyboard focus: none was sent
    };
    struct UndoOutcome {
        UndoResult result = UndoResult::notOffered;
        UndoDecline reason = UndoDecline::none;
    };
    /** Whether the newest accepted rewrite may be undone: once, never in a terminal or a password field. */
    [[nodiscard]] bool canUndo() const;
    /**
     * Puts the original of the newest accepted rewrite back, only where the field still holds
     * exactly what the write left (read through the accessibility bus): selects the rewrite and
     * writes the original over it as inject() does, verified by reading back. Otherwise touches
     * nothing in the application and puts the original on the clipboard.
     */
    UndoOutcome undoLast();
    /**
     * Writes the newest accepted rewrite into the focused field (over its selection, or at the
     * caret) through the same verified path as inject(). Nothing in a password field, a
     * terminal gets the clipboard only. Not kept in the history.
     */
    std::optional<InjectionResult> pasteLast();

private:
    /** notLanded: a read shows the field as it was, with the captured selection still in it. */
    enum class WriteOutcome { landed, notLanded, failed, unknown };

    WriteOutcome writeThroughAccessibility(const ElementRef& element, const QString& captured, const QString& text);
    void paste(const QString& text, const CapturedText& capture, bool clipboardFirst,
               const std::function<void(InjectionResult)>& completion);
    /** Leaves the rewrite on the clipboard for the user: `unconfirmed`, or `failed` when it could not be put there. */
    void keepOnClipboard(const QString& text, const std::function<void(InjectionResult)>& completion);
    [[nodiscard]] std::optional<QString> readBackUntil(const ElementRef& element,
                                                      const std::function<bool(const QString&)>& done,
                                                      std::chrono::milliseconds timeout);
    /** What the last write did, for the record of an accepted rewrite. */
    struct Written {
        WriteMethod method = WriteMethod::clipboard;
        ElementRef element;
        std::optional<qint64> offset;
        QByteArray fieldDigest;
        bool secureField = false;
    };
    void noteWritten(WriteMethod method, const ElementRef& element, const std::optional<TextRange>& range,
                     const std::optional<QString>& after);
    void remember(const QString& text, const CapturedText& capture, InjectionResult result);
    void write(const QString& text, const CapturedText& originalCapture,
               const std::function<void(InjectionResult)>& completion);
    std::optional<CapturedText> captureInTerminal(const ElementRef& element, const std::optional<QString>& source);
    std::optional<CapturedText> captureByClipboard(std::chrono::milliseconds timeout,
                                                   const std::optional<QString>& sourceBundleIdentifier);
    [[nodiscard]] std::optional<QString> frontmostBundleIdentifier();

    AccessibilityManager& m_accessibility;
    ClipboardManager& m_clipboard;
    Workspace& m_workspace;
    Timing m_timing;
    RewriteHistory m_history;
    std::optional<Written> m_written;
    /** The last paste was withheld because the checked field had lost the keyboard focus. */
    bool m_focusMoved = false;
};

}  // namespace lexiward
