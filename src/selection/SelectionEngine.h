#pragma once

#include "selection/CapturedText.h"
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
    };

    static SelectionEngine& shared();

    SelectionEngine(AccessibilityManager& accessibility, ClipboardManager& clipboard, Workspace& workspace,
                    QObject* parent = nullptr);

    /** Tests shorten the waits. */
    void setTiming(const Timing& timing) { m_timing = timing; }
    [[nodiscard]] const Timing& timing() const { return m_timing; }

    [[nodiscard]] std::optional<CapturedText> capture(bool forceClipboard);

    /** Completes exactly once, before returning; a clipboard restore may follow later. */
    void inject(const QString& text, const CapturedText& originalCapture,
                std::function<void(InjectionResult)> completion) override;

private:
    std::optional<CapturedText> captureByClipboard(std::chrono::milliseconds timeout,
                                                   const std::optional<QString>& sourceBundleIdentifier);
    [[nodiscard]] std::optional<QString> frontmostBundleIdentifier();

    AccessibilityManager& m_accessibility;
    ClipboardManager& m_clipboard;
    Workspace& m_workspace;
    Timing m_timing;
};

}  // namespace lexiward
