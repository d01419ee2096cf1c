#include "selection/ClipboardManager.h"

#include "platform/KeySynthesizer.h"
#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QThread>

namespace lexiward {

ClipboardManager& ClipboardManager::shared()
{
    static ClipboardManager* const instance =
        new ClipboardManager(*Platform::current().pasteboard, *Platform::current().keys);
    return *instance;
}

ClipboardManager::ClipboardManager(Pasteboard& pasteboard, KeySynthesizer& keys)
    : m_pasteboard(pasteboard), m_keys(keys)
{
    m_restoreTimer.setSingleShot(true);
    QObject::connect(&m_restoreTimer, &QTimer::timeout, [this] {
        if (const std::optional<PendingRestore> pending = std::exchange(m_pending, std::nullopt)) {
            restore(pending->snapshot, pending->expectedChangeCount);
        }
    });
}

void ClipboardManager::scheduleRestore(const Snapshot& snapshot, qint64 expectedChangeCount,
                                       std::chrono::milliseconds delay)
{
    m_pending = PendingRestore{snapshot, expectedChangeCount};
    m_restoreTimer.start(delay);
}

ClipboardManager::Snapshot ClipboardManager::takeSnapshot()
{
    const qint64 counter = m_pasteboard.changeCount();
    if (const std::optional<PendingRestore> pending = std::exchange(m_pending, std::nullopt)) {
        m_restoreTimer.stop();
        if (counter == pending->expectedChangeCount) {
            // The clipboard still holds Lexiward's own text: the user's is the one waiting to go back.
            Snapshot snapshot = pending->snapshot;
            snapshot.changeCount = counter;
            snapshot.owed = true;
            return snapshot;
        }
        // Somebody copied since: that is the user's clipboard now, and the old snapshot is dropped.
    }
    std::optional<QList<PasteboardItem>> items = m_pasteboard.items();
    if (!items) {
        return {counter, {}, false};
    }
    return {counter, std::move(*items), true};
}

void ClipboardManager::restore(const Snapshot& snapshot, qint64 expectedChangeCount)
{
    if (snapshot.complete && m_pasteboard.changeCount() == expectedChangeCount) {
        m_pasteboard.writeItems(snapshot.items);
    }
}

bool ClipboardManager::synthesizeCopy()
{
    m_keys.postCopy();
    return true;
}

ClipboardManager::Paste ClipboardManager::synthesizePaste(const QString& text)
{
    if (!m_keys.waitForPasteOffer(text, [this](std::chrono::milliseconds duration) { m_pasteboard.serveFor(duration); })) {
        return Paste::notOffered;
    }
    return m_keys.postPaste() ? Paste::sent : Paste::notSent;
}

bool ClipboardManager::waitForPasteboardChange(qint64 from, std::chrono::milliseconds timeout)
{
    // The product blocks here on purpose (at most a few hundred milliseconds); the pasteboard
    // keeps its counter current from its own connection meanwhile.
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        if (m_pasteboard.changeCount() != from) {
            return true;
        }
        QThread::msleep(std::min<qint64>(kPollInterval.count(), std::max<qint64>(1, deadline.remainingTime())));
    }
    return m_pasteboard.changeCount() != from;
}

std::optional<qint64> ClipboardManager::writeString(const QString& text)
{
    if (!m_pasteboard.writePlainText(text)) {
        return std::nullopt;
    }
    const qint64 counter = m_pasteboard.changeCount();
    if (m_pasteboard.readString() != text) {
        return std::nullopt;  // somebody else took the clipboard at once, or it kept the old text
    }
    return counter;
}

std::optional<QString> ClipboardManager::readString()
{
    return m_pasteboard.readString();
}

}  // namespace lexiward
