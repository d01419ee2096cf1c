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

ClipboardManager::Snapshot ClipboardManager::takeSnapshot()
{
    const qint64 counter = m_pasteboard.changeCount();
    return {counter, m_pasteboard.items()};
}

void ClipboardManager::restore(const Snapshot& snapshot, qint64 expectedChangeCount)
{
    if (m_pasteboard.changeCount() == expectedChangeCount) {
        m_pasteboard.writeItems(snapshot.items);
    }
}

bool ClipboardManager::synthesizeCopy()
{
    m_keys.postCopy();
    return true;
}

bool ClipboardManager::synthesizePaste()
{
    return m_keys.postPaste();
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
