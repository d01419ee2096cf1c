#pragma once

#include "platform/Pasteboard.h"

#include <QTimer>

#include <chrono>
#include <optional>

namespace lexiward {

class KeySynthesizer;

/**
 * Borrows the user's clipboard for a moment without losing it: a full copy, the copy and paste
 * chords, a short blocking wait for the clipboard to change, a plain-text write, and a restore
 * that only happens if nobody else wrote since. Its one piece of state is a restore that waits
 * for an application to finish pasting: a snapshot taken meanwhile takes it over, so a quick
 * second borrow never copies Lexiward's own text as the user's. GUI thread.
 */
class ClipboardManager final {
public:
    struct Snapshot {
        qint64 changeCount = 0;
        QList<PasteboardItem> items;
        /** False when an owner held the clipboard but could not be read whole: nothing to put back then. */
        bool complete = true;
        /** Taken over from a waiting restore: Lexiward's own text is on the clipboard, so this must go back. */
        bool owed = false;
    };

    static constexpr std::chrono::milliseconds kPollInterval{20};

    static ClipboardManager& shared();

    ClipboardManager(Pasteboard& pasteboard, KeySynthesizer& keys);

    /** The clipboard now; while a restore waits and nobody wrote since, the snapshot it waits to put back. */
    [[nodiscard]] Snapshot takeSnapshot();
    /**
     * restore() after `delay`, from the event loop. One restore waits at a time; a newer one
     * replaces it, and takeSnapshot() takes it over.
     */
    void scheduleRestore(const Snapshot& snapshot, qint64 expectedChangeCount, std::chrono::milliseconds delay);
    [[nodiscard]] bool hasPendingRestore() const { return m_pending.has_value(); }
    /**
     * Puts the snapshot back if the counter still equals `expectedChangeCount`; else, or when
     * the snapshot is incomplete, leaves the clipboard alone.
     */
    void restore(const Snapshot& snapshot, qint64 expectedChangeCount);
    /** Posts the copy chord; true even when nothing could be posted. */
    bool synthesizeCopy();
    enum class Paste { sent, notSent, notOffered };
    /**
     * Posts the paste chord once a paste would insert `text` (just written); `notOffered` when
     * the desktop did not offer it to applications in time, `notSent` when the keys could not go out.
     */
    Paste synthesizePaste(const QString& text);
    /** Blocks, polling every kPollInterval, until the counter differs from `from` or the timeout ends. */
    [[nodiscard]] bool waitForPasteboardChange(qint64 from, std::chrono::milliseconds timeout);
    /**
     * Replaces the clipboard with plain text and reads it back; the counter right after the
     * write, or nothing when the clipboard refused the write or does not hold the text now
     * (a paste then would insert the user's old clipboard).
     */
    [[nodiscard]] std::optional<qint64> writeString(const QString& text);
    [[nodiscard]] std::optional<QString> readString();
    /** Puts text on the clipboard as the user's own copy (clipboard managers keep it). */
    bool copyForUser(const QString& text) { return m_pasteboard.copyPlainText(text); }
    /** What the frontmost window has selected, read without any key press (X11 PRIMARY). */
    [[nodiscard]] std::optional<QString> readActiveSelection() { return m_pasteboard.readActiveSelection(); }
    [[nodiscard]] qint64 changeCount() { return m_pasteboard.changeCount(); }
    /** Blocks for `duration`, still answering applications that paste what Lexiward put on the clipboard. */
    void serveFor(std::chrono::milliseconds duration) { m_pasteboard.serveFor(duration); }

private:
    struct PendingRestore {
        Snapshot snapshot;
        qint64 expectedChangeCount = 0;
    };

    Pasteboard& m_pasteboard;
    KeySynthesizer& m_keys;
    std::optional<PendingRestore> m_pending;
    QTimer m_restoreTimer;
};

}  // namespace lexiward
