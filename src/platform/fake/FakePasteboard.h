#pragma once

#include "platform/Pasteboard.h"

#include <QStringList>

#include <functional>
#include <thread>

namespace lexiward {

/** An in-memory clipboard with a change counter; records every write. */
class FakePasteboard final : public Pasteboard {
public:
    qint64 changeCount() override
    {
        ++counterReads;
        if (onCounterRead) {
            onCounterRead(counterReads);
        }
        return counter;
    }
    std::optional<QList<PasteboardItem>> items() override
    {
        if (unreadable) {
            return std::nullopt;
        }
        return contents;
    }
    void writeItems(const QList<PasteboardItem>& newItems) override
    {
        contents = newItems;
        ++counter;
        log.append(QStringLiteral("items"));
    }
    bool copyPlainText(const QString& text) override
    {
        const bool written = writePlainText(text);
        if (written && !ignoreWrites) {
            log.last() = QStringLiteral("copy");
        }
        return written;
    }
    bool writePlainText(const QString& text) override
    {
        if (refuseWrites) {
            return false;
        }
        if (ignoreWrites) {
            return true;
        }
        contents = {PasteboardItem{{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}}};
        ++counter;
        writes.append(text);
        log.append(QStringLiteral("text"));
        return true;
    }
    std::optional<QString> readString() override
    {
        for (const PasteboardItem& item : contents) {
            for (const auto& [type, bytes] : item) {
                if (type.startsWith(QStringLiteral("text/plain"))) {
                    return QString::fromUtf8(bytes);
                }
            }
        }
        return std::nullopt;
    }

    void serveFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    std::optional<QString> readActiveSelection() override
    {
        ++activeSelectionReads;
        return activeSelection;
    }

    /** Another application copies: new contents, new counter. */
    void userCopies(const QString& text)
    {
        contents = {PasteboardItem{{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}}};
        ++counter;
    }

    qint64 counter = 1;
    QList<PasteboardItem> contents;
    QStringList writes;
    QStringList log;
    bool refuseWrites = false;
    bool ignoreWrites = false;
    bool unreadable = false;  // an owner that cannot be read whole (frozen, too large)  // accepts the write and keeps the old contents (a lost selection race)
    std::optional<QString> activeSelection;  // what the frontmost window has selected (PRIMARY)
    int activeSelectionReads = 0;
    int counterReads = 0;
    std::function<void(int reads)> onCounterRead;  // e.g. a copy that lands after a few polls
};

}  // namespace lexiward
