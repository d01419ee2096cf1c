#pragma once

#include "platform/AccessibilityApi.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace lexiward {

class AppState;

/** How an accepted rewrite reached the application. */
enum class WriteMethod {
    accessibility,  // set through the accessibility bus and read back
    paste,          // pasted; read back when `fieldDigest` is set
    clipboard,      // not written: left on the clipboard for the user
    notWritten,     // the write failed; nothing changed
};

/**
 * What one accepted rewrite replaced, where and how: enough to put the original back only while
 * the field is exactly as the write left it. The field's text itself is not kept, only a digest.
 */
struct WriteBack {
    QString application;  // application id of the source; may be empty
    ElementRef element;   // the field written to, when known
    WriteMethod method = WriteMethod::clipboard;
    QString original;
    QString rewrite;
    /** Where the rewrite starts in the field, in the toolkit's units (characters); read-back writes only. */
    std::optional<qint64> offset;
    /** SHA-256 of the field's whole text right after the write (line ends unified); empty when unread. */
    QByteArray fieldDigest;
    QDateTime acceptedAt;
    /** A password field had the focus when it was written: such a record is never kept. */
    bool secureField = false;
    /** Captured in a terminal, whose text Lexiward never writes: nothing to undo. */
    bool inTerminal = false;
    bool undone = false;

    /** Whether the field could be checked and the original put back in place. */
    [[nodiscard]] bool isReadBack() const { return element && offset && !fieldDigest.isEmpty(); }
    [[nodiscard]] static QByteArray digestOf(const QString& fieldText);
};

/**
 * The last ten accepted rewrites, newest first, in memory only: nothing here is ever written to
 * disk. Refuses records from password fields and from denylisted applications; cleared when
 * Lexiward is paused and when it quits. GUI thread.
 */
class RewriteHistory final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kLimit = 10;

    explicit RewriteHistory(QObject* parent = nullptr) : QObject(parent) {}

    /** Keeps `record` as the newest entry; false (and nothing kept) for what must never be kept. */
    bool add(WriteBack record);
    void clear();
    /** Marks the newest entry as undone: it cannot be undone again. */
    void markLatestUndone();

    [[nodiscard]] const QList<WriteBack>& entries() const { return m_entries; }
    [[nodiscard]] const WriteBack* latest() const { return m_entries.isEmpty() ? nullptr : &m_entries.first(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.isEmpty(); }

    /** Clears the history whenever `state` is paused. */
    void clearOnPause(AppState& state);

Q_SIGNALS:
    void changed();

private:
    QList<WriteBack> m_entries;
};

}  // namespace lexiward
