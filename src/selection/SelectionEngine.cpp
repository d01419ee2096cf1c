#include "selection/SelectionEngine.h"

#include "platform/Platform.h"
#include "platform/Workspace.h"
#include "selection/AccessibilityManager.h"
#include "selection/AppCapabilityManager.h"
#include "selection/ClipboardManager.h"
#include "selection/KnownApplications.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <utility>

Q_LOGGING_CATEGORY(lcWriteBack, "com.lexiward.Lexiward.WriteBack", QtInfoMsg)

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

namespace {

QString normalizedLines(QString text)
{
    text.replace(u"\r\n"_qs, u"\n"_qs);
    text.replace(QChar(0x2029), u'\n');  // Qt reports paragraph ends as separators
    text.replace(QChar(0x2028), u'\n');
    text.replace(u'\r', u'\n');
    return text;
}

}  // namespace

bool SelectionEngine::isReplacement(const QString& before, const QString& after, const QString& removed,
                                    const QString& inserted)
{
    const QString b = normalizedLines(before);
    const QString a = normalizedLines(after);
    const QString r = normalizedLines(removed);
    const QString i = normalizedLines(inserted);
    if (a.size() != b.size() - r.size() + i.size()) {
        return false;
    }
    // Only where the two texts part can the replacement start.
    qsizetype prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    for (qsizetype at = std::max<qsizetype>(0, prefix - std::max(r.size(), i.size())); at <= prefix && at <= b.size();
         ++at) {
        if (QStringView(b).mid(at, r.size()) == r && QStringView(a).mid(at, i.size()) == i &&
            QStringView(b).mid(at + r.size()) == QStringView(a).mid(at + i.size()) &&
            QStringView(b).left(at) == QStringView(a).left(at)) {
            return true;
        }
    }
    return false;
}

std::optional<CapturedText> SelectionEngine::capture(bool forceClipboard)
{
    const std::optional<QString> source = frontmostBundleIdentifier();
    if (source && AppCapabilityManager::isSensitive(*source)) {
        return std::nullopt;  // a password manager: nothing read, nothing copied, whoever asks
    }
    const AccessibilityManager::Focus focus = m_accessibility.focus();
    if (focus.isSecure) {
        return std::nullopt;  // never a synthesized copy in a password field, even on request
    }
    if (focus.unresponsive) {
        // A frozen application copies nothing now, and a Ctrl+C it handled after we gave up
        // would replace the user's clipboard with nobody left to put it back.
        return std::nullopt;
    }
    if (focus.isTerminal || AppCapabilityManager::isTerminal(source)) {
        return captureInTerminal(focus.element, source);
    }
    if (forceClipboard || AppCapabilityManager::isClipboardFirst(source)) {
        return captureByClipboard(m_timing.clipboardFirstCaptureTimeout, source);
    }
    if (const ElementRef& element = focus.element) {
        std::optional<QString> text = m_accessibility.getSelectedText(element);
        if (text && text->isEmpty()) {
            // Firefox shows a fresh selection on the bus a moment after the user made it.
            QThread::msleep(quint64(m_timing.selectionRetryDelay.count()));
            text = m_accessibility.getSelectedText(element);
        }
        if (text && !text->isEmpty()) {
            return CapturedText{*text, CaptureMethod::accessibility, m_accessibility.getSelectionBounds(element),
                                element, source};
        }
    }
    return captureByClipboard(m_timing.fallbackCaptureTimeout, source);
}

std::optional<CapturedText> SelectionEngine::captureInTerminal(const ElementRef& element,
                                                               const std::optional<QString>& source)
{
    // Ctrl+C would interrupt the foreground job: read what the terminal offers without a key.
    if (element) {
        const std::optional<QString> text = m_accessibility.getSelectedText(element);
        if (text && !text->isEmpty()) {
            return CapturedText{*text, CaptureMethod::accessibility, m_accessibility.getSelectionBounds(element),
                                element, source};
        }
    }
    const std::optional<QString> selected = m_clipboard.readActiveSelection();
    if (!selected || selected->isEmpty()) {
        return std::nullopt;
    }
    return CapturedText{*selected, CaptureMethod::clipboard, std::nullopt, nullptr, source};
}

std::optional<CapturedText> SelectionEngine::captureByClipboard(std::chrono::milliseconds timeout,
                                                                const std::optional<QString>& sourceBundleIdentifier)
{
    const ClipboardManager::Snapshot snapshot = m_clipboard.takeSnapshot();
    if (!snapshot.complete) {
        // What the user has on the clipboard could not be copied whole, so it could not be put
        // back: the clipboard is not borrowed.
        return std::nullopt;
    }
    m_clipboard.synthesizeCopy();
    if (!m_clipboard.waitForPasteboardChange(snapshot.changeCount, timeout)) {
        // Nothing was copied, so there is nothing to put back, unless an earlier paste's restore was still owed.
        if (snapshot.owed) {
            m_clipboard.restore(snapshot, snapshot.changeCount);
        }
        return std::nullopt;
    }
    const std::optional<QString> text = m_clipboard.readString();
    m_clipboard.restore(snapshot, m_clipboard.changeCount());  // always: the copy was ours
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return CapturedText{*text, CaptureMethod::clipboard, std::nullopt, nullptr, sourceBundleIdentifier};
}

std::optional<QString> SelectionEngine::readBackUntil(const ElementRef& element,
                                                      const std::function<bool(const QString&)>& done,
                                                      std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    for (;;) {
        std::optional<QString> now = m_accessibility.textContents(element);
        if ((now && done(*now)) || deadline.hasExpired()) {
            return now;
        }
        // Not a plain sleep: the application may be asking for the pasted text right now.
        m_clipboard.serveFor(std::chrono::milliseconds(
            std::clamp<qint64>(deadline.remainingTime(), 1, m_timing.readBackInterval.count())));
    }
}

SelectionEngine::WriteOutcome SelectionEngine::writeThroughAccessibility(const ElementRef& element,
                                                                         const QString& captured, const QString& text)
{
    const std::optional<QString> before = m_accessibility.textContents(element);
    const std::optional<TextRange> range = m_accessibility.api().selectedTextRange(element);
    const bool reported = m_accessibility.replaceSelectedText(element, text);
    // What each step saw, never the text: the way a damaged field came about must be readable in the log.
    const auto note = [&](const char* what) {
        qCInfo(lcWriteBack, "Accessibility write (the application said %s): %s", reported ? "done" : "not done", what);
    };
    if (!before) {
        // Nothing to read the write back from: the platform's answer is all there is.
        note("the field could not be read before it");
        return reported ? WriteOutcome::landed : WriteOutcome::notLanded;
    }
    const auto replaced = [&](const QString& now) { return isReplacement(*before, now, captured, text); };
    // A call that timed out may still land; one that said yes may have done nothing (Firefox).
    std::optional<QString> after = readBackUntil(element, replaced, m_timing.readBackTimeout);
    if (!after) {
        // A read that fails says nothing about the field (a busy application, a read that timed
        // out): read again for a while before deciding anything.
        after = readBackUntil(element, [](const QString&) { return true; }, m_timing.unreadableReadBackTimeout);
    }
    if (!after) {
        note("the field could not be read back");
        return WriteOutcome::unknown;
    }
    if (replaced(*after)) {
        note("read back replaced");
        return WriteOutcome::landed;
    }
    if (*after == *before) {
        // Unchanged, as far as the read shows. A paste replaces the selection, so it goes out
        // only while the selection is still the captured one: after a deletion the read has not
        // caught up with (the selection went with it) it would land at the caret.
        const bool stillSelected = m_accessibility.getSelectedText(element) == captured;
        note(stillSelected ? "read back unchanged, the selection still there" : "read back unchanged, the selection gone");
        return stillSelected ? WriteOutcome::notLanded : WriteOutcome::unknown;
    }
    if (range && isReplacement(*before, *after, captured, QString())) {
        // The deletion landed and the insertion did not: insert once more, else put the
        // user's text back so that no failure leaves the selection deleted.
        if (m_accessibility.insertText(element, range->location, text)) {
            const std::optional<QString> again = readBackUntil(element, replaced, m_timing.readBackTimeout);
            if (again && replaced(*again)) {
                note("the selection deleted alone, the rewrite inserted once more");
                return WriteOutcome::landed;
            }
        }
        const auto deletedAlone = [&](const QString& now) { return isReplacement(*before, now, captured, QString()); };
        const std::optional<QString> now = m_accessibility.textContents(element);
        if (now && deletedAlone(*now)) {
            m_accessibility.insertText(element, range->location, captured);
        }
        const std::optional<QString> restored =
            readBackUntil(element, [&](const QString& t) { return t == *before; }, m_timing.readBackTimeout);
        note(restored == before ? "the selection deleted alone, the user's text put back"
                                : "the selection deleted alone, the user's text could not be put back");
        return WriteOutcome::failed;
    }
    note("read back changed some other way");
    return WriteOutcome::failed;  // changed some other way: writing more could only make it worse
}

void SelectionEngine::keepOnClipboard(const QString& text, const std::function<void(InjectionResult)>& completion)
{
    completion(m_clipboard.writeString(text) ? InjectionResult::unconfirmed : InjectionResult::failed);
}

void SelectionEngine::inject(const QString& text, const CapturedText& originalCapture,
                             std::function<void(InjectionResult)> completion)
{
    m_written.reset();
    const qint64 clipboardBefore = m_clipboard.changeCount();
    write(text, originalCapture, [&](InjectionResult result) {
        // Logged once, when it ends: the outcome and whether the clipboard carried it, never the text.
        static constexpr const char* kOutcome[] = {"written and read back", "failed", "left on the clipboard",
                                                   "paste sent, not confirmed"};
        qCInfo(lcWriteBack, "Write-back of %lld characters: %s, %s", static_cast<long long>(text.size()),
               kOutcome[int(result)],
               m_clipboard.changeCount() != clipboardBefore ? "through the clipboard" : "clipboard untouched");
        remember(text, originalCapture, result);
        completion(result);
    });
}

bool SelectionEngine::canConfirmWrite(const CapturedText& capture)
{
    const bool accessible = capture.method == CaptureMethod::accessibility && capture.axElement;
    return !AppCapabilityManager::isTerminal(capture.sourceBundleIdentifier) &&
           !(accessible && m_accessibility.isTerminal(capture.axElement));
}

void SelectionEngine::write(const QString& text, const CapturedText& originalCapture,
                            const std::function<void(InjectionResult)>& completion)
{
    const std::optional<QString>& source = originalCapture.sourceBundleIdentifier;
    const bool clipboardFirst = AppCapabilityManager::isClipboardFirst(source);
    const bool accessible = originalCapture.method == CaptureMethod::accessibility && originalCapture.axElement;

    // A terminal's output cannot be replaced and typing into it is not safe: the rewrite goes
    // to the clipboard and the card says so.
    if (AppCapabilityManager::isTerminal(source) ||
        (accessible && m_accessibility.isTerminal(originalCapture.axElement))) {
        keepOnClipboard(text, completion);
        return;
    }
    if (source) {
        const QList<RunningApplication> running = runningApplications(m_workspace, *source);
        if (std::none_of(running.begin(), running.end(), [](const RunningApplication& a) { return !a.isTerminated; })) {
            completion(InjectionResult::failed);  // the source quit while the card was open
            return;
        }
    }

    if (!clipboardFirst && accessible) {
        // The user may have moved on: never write over a selection that is no longer the one captured.
        if (m_accessibility.getSelectedText(originalCapture.axElement) != originalCapture.text) {
            keepOnClipboard(text, completion);
            return;
        }
        const std::optional<TextRange> range = m_accessibility.api().selectedTextRange(originalCapture.axElement);
        switch (writeThroughAccessibility(originalCapture.axElement, originalCapture.text, text)) {
        case WriteOutcome::landed:
            noteWritten(WriteMethod::accessibility, originalCapture.axElement, range,
                        m_accessibility.textContents(originalCapture.axElement));
            completion(InjectionResult::success);
            return;
        case WriteOutcome::failed: completion(InjectionResult::failed); return;
        // The field may hold the rewrite or may be damaged: nothing is pasted on top of it. The
        // rewrite waits on the clipboard and the card says so.
        case WriteOutcome::unknown: keepOnClipboard(text, completion); return;
        case WriteOutcome::notLanded: break;  // the paste path takes over
        }
    }

    bool bringForward = clipboardFirst;
    if (!clipboardFirst) {
        const std::optional<QString> front = frontmostBundleIdentifier();
        if (front && !source) {
            completion(InjectionResult::failed);
            return;
        }
        bringForward = front != source;  // also when only one of them is known
    }

    if (bringForward) {
        const QList<RunningApplication> candidates = runningApplications(m_workspace, source.value_or(QString()));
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
    paste(text, originalCapture, clipboardFirst, completion);
}

void SelectionEngine::paste(const QString& text, const CapturedText& capture, bool clipboardFirst,
                            const std::function<void(InjectionResult)>& completion)
{
    // The field to read the paste back from: the captured one, else whatever has focus now.
    ElementRef field = capture.method == CaptureMethod::accessibility ? capture.axElement : nullptr;
    bool secureField = false;
    if (!field && !clipboardFirst) {
        const AccessibilityManager::Focus focus = m_accessibility.focus();
        field = focus.isTerminal ? nullptr : focus.element;
        secureField = focus.isSecure;
    }
    const std::optional<QString> before = m_accessibility.textContents(field);
    const std::optional<TextRange> range = before ? m_accessibility.api().selectedTextRange(field) : std::nullopt;

    const ClipboardManager::Snapshot snapshot = m_clipboard.takeSnapshot();
    if (!snapshot.complete) {
        // A paste would replace a clipboard that could not be copied whole: nothing is written.
        completion(InjectionResult::failed);
        return;
    }
    const std::optional<qint64> written = m_clipboard.writeString(text);
    if (!written) {
        // Ctrl+V now would paste the user's old clipboard into the document.
        m_clipboard.restore(snapshot, m_clipboard.changeCount());
        completion(InjectionResult::failed);
        return;
    }
    if (clipboardFirst) {
        QThread::msleep(quint64(m_timing.clipboardFirstWriteSettle.count()));
    }
    // Ctrl+V lands wherever the keyboard focus is. The same application may have moved it to
    // another tab, window or box since the field was checked: the read-back would look at the
    // checked field, see it unchanged and report "not taken" while the text went elsewhere.
    // An application just brought forward may announce the focus a moment after it has it.
    const QDeadlineTimer focusDeadline(m_timing.readBackTimeout, Qt::PreciseTimer);
    while (field && !m_accessibility.api().isFocused(field) && !focusDeadline.hasExpired()) {
        m_clipboard.serveFor(m_timing.readBackInterval);
    }
    if (field && !m_accessibility.api().isFocused(field)) {
        qCInfo(lcWriteBack, "Paste not sent: the field no longer has the keyboard focus; the text stays on the clipboard");
        m_focusMoved = true;
        completion(InjectionResult::unconfirmed);
        return;
    }
    switch (m_clipboard.synthesizePaste(text)) {
    case ClipboardManager::Paste::sent: break;
    case ClipboardManager::Paste::notSent:
        qCInfo(lcWriteBack, "Paste keys not sent: this session's key path refused them or has none");
        completion(InjectionResult::unconfirmed);  // the rewrite stays on the clipboard for a manual paste
        return;
    case ClipboardManager::Paste::notOffered:
        // Ctrl+V now would paste the previous clipboard over the selection.
        qCInfo(lcWriteBack, "Paste keys not sent: the desktop did not offer the rewrite to applications in time; "
                            "the text stays on the clipboard");
        completion(InjectionResult::unconfirmed);
        return;
    }
    InjectionResult result = InjectionResult::pasteSentUnconfirmable;
    if (before) {
        const auto replaced = [&](const QString& now) { return isReplacement(*before, now, capture.text, text); };
        const std::optional<QString> after = readBackUntil(field, replaced, m_timing.pasteReadBackTimeout);
        // Offsets only, never the text: where the selection was, and where the rewrite turned up.
        const long long at = range ? static_cast<long long>(range->location) : -1;
        if (!after) {
            qCInfo(lcWriteBack, "Paste over the selection at %lld: the field could not be read back", at);
        } else if (!replaced(*after) && *after != *before) {
            qCInfo(lcWriteBack,
                   "Paste over the selection at %lld: read back changed some other way (the rewrite at %lld, the "
                   "field %lld characters longer)",
                   at, static_cast<long long>(after->indexOf(text)), static_cast<long long>(after->size() - before->size()));
        }
        if (after && replaced(*after)) {
            result = InjectionResult::success;
            noteWritten(WriteMethod::paste, field, range, after);
        } else if (after && *after == *before) {
            // Nothing arrived (Ctrl+V means something else there): the rewrite stays on the
            // clipboard for a paste by hand, and the user's clipboard is not put back over it.
            qCInfo(lcWriteBack, "Paste keys sent, the field read back unchanged after %lld ms",
                   static_cast<long long>(m_timing.pasteReadBackTimeout.count()));
            completion(InjectionResult::unconfirmed);
            return;
        }
    }
    if (result != InjectionResult::success) {
        noteWritten(WriteMethod::paste, field, std::nullopt, std::nullopt);
    }
    if (m_written) {
        m_written->secureField = secureField;
    }
    const auto delay = clipboardFirst ? m_timing.clipboardFirstRestoreDelay : m_timing.restoreDelay;
    m_clipboard.scheduleRestore(snapshot, *written, delay);
    completion(result);
}

void SelectionEngine::noteWritten(WriteMethod method, const ElementRef& element, const std::optional<TextRange>& range,
                                  const std::optional<QString>& after)
{
    Written written{method, element, std::nullopt, {}, false};
    if (range && after) {
        written.offset = range->location;
        written.fieldDigest = WriteBack::digestOf(*after);
    }
    m_written = std::move(written);
}

void SelectionEngine::remember(const QString& text, const CapturedText& capture, InjectionResult result)
{
    WriteBack record;
    record.application = capture.sourceBundleIdentifier.value_or(QString());
    record.original = capture.text;
    record.rewrite = text;
    record.element = capture.axElement;
    record.inTerminal =
        AppCapabilityManager::isTerminal(capture.sourceBundleIdentifier) || m_accessibility.isTerminal(capture.axElement);
    if (m_written && (result == InjectionResult::success || result == InjectionResult::pasteSentUnconfirmable)) {
        record.method = m_written->method;
        record.element = m_written->element;
        record.offset = m_written->offset;
        record.fieldDigest = m_written->fieldDigest;
        record.secureField = m_written->secureField;
    } else if (result == InjectionResult::failed) {
        record.method = WriteMethod::notWritten;
    } else if (result == InjectionResult::unconfirmed) {
        record.method = WriteMethod::clipboard;
    } else {
        record.method = WriteMethod::paste;  // written, but nothing says where
    }
    m_written.reset();
    m_history.add(std::move(record));
}

bool SelectionEngine::canUndo() const
{
    const WriteBack* last = m_history.latest();
    return last && !last->undone && !last->secureField && !last->inTerminal &&
           last->method != WriteMethod::notWritten;
}

SelectionEngine::UndoOutcome SelectionEngine::undoLast()
{
    if (!canUndo()) {
        return {};
    }
    const WriteBack record = *m_history.latest();
    m_history.markLatestUndone();  // once only, whatever happens below

    const auto decline = [&](UndoDecline reason) {
        if (!m_clipboard.copyForUser(record.original)) {
            return UndoOutcome{UndoResult::copiedOriginal, UndoDecline::clipboardRefused};
        }
        return UndoOutcome{UndoResult::copiedOriginal, reason};
    };
    if (!record.isReadBack()) {
        return decline(UndoDecline::notReadBack);
    }
    if (!record.application.isEmpty()) {
        const QList<RunningApplication> running = runningApplications(m_workspace, record.application);
        if (std::none_of(running.begin(), running.end(), [](const RunningApplication& a) { return !a.isTerminated; })) {
            return decline(UndoDecline::applicationGone);
        }
    }
    const std::optional<QString> now = m_accessibility.textContents(record.element);
    if (!now) {
        return decline(UndoDecline::applicationGone);  // the field (or its window) is gone
    }
    if (WriteBack::digestOf(*now) != record.fieldDigest) {
        qInfo("Undo: the field has changed since the write (%lld characters now)", qint64(now->size()));
        return decline(UndoDecline::fieldChanged);
    }
    // Toolkits count characters, not UTF-16 units.
    const TextRange range{*record.offset, qint64(record.rewrite.toUcs4().size())};
    if (!m_accessibility.api().selectRange(record.element, range)) {
        return decline(UndoDecline::fieldChanged);
    }
    // Firefox reports a new selection a moment after it was made.
    const QDeadlineTimer deadline(m_timing.readBackTimeout, Qt::PreciseTimer);
    while (m_accessibility.getSelectedText(record.element) != record.rewrite) {
        if (deadline.hasExpired()) {
            qInfo("Undo: the rewrite is not where it was written");
            return decline(UndoDecline::fieldChanged);
        }
        m_clipboard.serveFor(m_timing.readBackInterval);
    }
    // The rewrite is now the selection: write the original over it the way Accept wrote the rewrite.
    const CapturedText target{record.rewrite, CaptureMethod::accessibility, std::nullopt, record.element,
                              record.application.isEmpty() ? std::nullopt : std::optional(record.application)};
    std::optional<InjectionResult> written;
    m_written.reset();
    m_focusMoved = false;
    write(record.original, target, [&](InjectionResult result) { written = result; });
    m_written.reset();
    if (written == InjectionResult::success) {
        qInfo("Undo: the original (%lld characters) is back in the field", qint64(record.original.size()));
        return {UndoResult::restored, UndoDecline::none};
    }
    return decline(std::exchange(m_focusMoved, false) ? UndoDecline::focusMoved : UndoDecline::writeRefused);
}

std::optional<InjectionResult> SelectionEngine::pasteLast()
{
    const WriteBack* last = m_history.latest();
    if (!last) {
        return std::nullopt;
    }
    const QString rewrite = last->rewrite;
    const AccessibilityManager::Focus focus = m_accessibility.focus();
    if (focus.isSecure) {
        return std::nullopt;  // never into a password field
    }
    const std::optional<QString> source = frontmostBundleIdentifier();
    if (source && AppCapabilityManager::isSensitive(*source)) {
        return std::nullopt;
    }
    // The focused field as if its selection (possibly none: the caret) had just been captured.
    CapturedText target{QString(), CaptureMethod::clipboard, std::nullopt, nullptr, source};
    if (focus.element && !focus.isTerminal) {
        if (const std::optional<QString> selected = m_accessibility.getSelectedText(focus.element)) {
            target.text = *selected;
            target.method = CaptureMethod::accessibility;
            target.axElement = focus.element;
        }
    } else if (focus.isTerminal) {
        target.axElement = focus.element;
        target.method = CaptureMethod::accessibility;
    }
    std::optional<InjectionResult> outcome;
    m_written.reset();
    write(rewrite, target, [&](InjectionResult result) { outcome = result; });
    m_written.reset();
    return outcome;
}

}  // namespace lexiward
