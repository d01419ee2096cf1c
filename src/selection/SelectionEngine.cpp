#include "selection/SelectionEngine.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "selection/ClipboardManager.h"

#include <QThread>
#include <QTimer>

namespace lexiward {

SelectionEngine& SelectionEngine::shared()
{
    static SelectionEngine* const instance = new SelectionEngine(
        AccessibilityManager::shared(), ClipboardManager::shared(), *Platform::current().workspace);
    return *instance;
}

SelectionEngine::SelectionEngine(AccessibilityManager& accessibility, ClipboardManager& clipboard,
                                 Workspace& workspace, QObject* parent)
    : QObject(parent), m_accessibility(accessibility), m_clipboard(clipboard), m_workspace(workspace)
{
}

std::optional<QString> SelectionEngine::frontmostBundleIdentifier()
{
    const std::optional<RunningApplication> front = m_workspace.frontmostApplication();
    if (!front || front->bundleIdentifier.isEmpty()) {
        return std::nullopt;
    }
    return front->bundleIdentifier;
}

std::optional<CapturedText> SelectionEngine::capture(bool forceClipboard)
{
    const std::optional<QString> source = frontmostBundleIdentifier();
    if (forceClipboard || AppCapabilityManager::isClipboardFirst(source)) {
        return captureByClipboard(m_timing.clipboardFirstCaptureTimeout, source);
    }
    if (const ElementRef element = m_accessibility.getFocusedElement()) {
        const std::optional<QString> text = m_accessibility.getSelectedText(element);
        if (text && !text->isEmpty()) {
            return CapturedText{*text, CaptureMethod::accessibility, m_accessibility.getSelectionBounds(element),
                                element, source};
        }
    }
    return captureByClipboard(m_timing.fallbackCaptureTimeout, source);
}

std::optional<CapturedText> SelectionEngine::captureByClipboard(std::chrono::milliseconds timeout,
                                                                const std::optional<QString>& sourceBundleIdentifier)
{
    const ClipboardManager::Snapshot snapshot = m_clipboard.takeSnapshot();
    m_clipboard.synthesizeCopy();
    if (!m_clipboard.waitForPasteboardChange(snapshot.changeCount, timeout)) {
        return std::nullopt;  // nothing was copied, so there is nothing to put back
    }
    const std::optional<QString> text = m_clipboard.readString();
    m_clipboard.restore(snapshot, m_clipboard.changeCount());  // always: the copy was ours
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return CapturedText{*text, CaptureMethod::clipboard, std::nullopt, nullptr, sourceBundleIdentifier};
}

void SelectionEngine::inject(const QString& text, const CapturedText& originalCapture,
                             std::function<void(InjectionResult)> completion)
{
    const std::optional<QString>& source = originalCapture.sourceBundleIdentifier;
    const bool clipboardFirst = AppCapabilityManager::isClipboardFirst(source);

    bool bringForward = clipboardFirst;
    if (!clipboardFirst) {
        if (originalCapture.method == CaptureMethod::accessibility && originalCapture.axElement &&
            m_accessibility.replaceSelectedText(originalCapture.axElement, text)) {
            completion(InjectionResult::success);
            return;
        }
        const std::optional<QString> front = frontmostBundleIdentifier();
        if (front && !source) {
            completion(InjectionResult::failed);
            return;
        }
        bringForward = front != source;  // also when only one of them is known
    }

    if (bringForward) {
        const QList<RunningApplication> candidates = m_workspace.runningApplications(source.value_or(QString()));
        const auto app = std::find_if(candidates.begin(), candidates.end(),
                                      [](const RunningApplication& a) { return !a.isTerminated; });
        if (!source || app == candidates.end()) {
            completion(InjectionResult::failed);
            return;
        }
        if (!m_workspace.activate(*app) && !m_workspace.isActive(*app)) {
            completion(InjectionResult::failed);
            return;
        }
        QThread::msleep(quint64(m_timing.activationSettle.count()));
    }

    if (frontmostBundleIdentifier() != source) {
        completion(InjectionResult::failed);
        return;
    }

    const ClipboardManager::Snapshot snapshot = m_clipboard.takeSnapshot();
    const qint64 written = m_clipboard.writeString(text);
    if (clipboardFirst) {
        QThread::msleep(quint64(m_timing.clipboardFirstWriteSettle.count()));
    }
    if (!m_clipboard.synthesizePaste()) {
        completion(InjectionResult::unconfirmed);  // the rewrite stays on the clipboard for a manual paste
        return;
    }
    const auto delay = clipboardFirst ? m_timing.clipboardFirstRestoreDelay : m_timing.restoreDelay;
    QTimer::singleShot(delay, this, [this, snapshot, written] { m_clipboard.restore(snapshot, written); });
    completion(InjectionResult::pasteSentUnconfirmable);
}

}  // namespace lexiward
