#include "selection/RewriteHistory.h"

#include "selection/AppCapabilityManager.h"
#include "state/AppState.h"

#include <QCryptographicHash>

namespace lexiward {

QByteArray WriteBack::digestOf(const QString& fieldText)
{
    QString text = fieldText;
    text.replace(u"\r\n"_qs, u"\n"_qs);
    text.replace(QChar(0x2029), u'\n');
    text.replace(QChar(0x2028), u'\n');
    text.replace(u'\r', u'\n');
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

bool RewriteHistory::add(WriteBack record)
{
    if (record.secureField || record.rewrite.isEmpty() ||
        (!record.application.isEmpty() && AppCapabilityManager::isSensitive(record.application))) {
        return false;
    }
    if (!record.acceptedAt.isValid()) {
        record.acceptedAt = QDateTime::currentDateTimeUtc();
    }
    m_entries.prepend(std::move(record));
    while (m_entries.size() > kLimit) {
        m_entries.removeLast();
    }
    Q_EMIT changed();
    return true;
}

void RewriteHistory::clear()
{
    if (m_entries.isEmpty()) {
        return;
    }
    m_entries.clear();
    Q_EMIT changed();
}

void RewriteHistory::markLatestUndone()
{
    if (!m_entries.isEmpty() && !m_entries.first().undone) {
        m_entries.first().undone = true;
        Q_EMIT changed();
    }
}

void RewriteHistory::clearOnPause(AppState& state)
{
    connect(&state, &AppState::isPausedChanged, this, [this, &state] {
        if (state.isPaused()) {
            clear();
        }
    });
}

}  // namespace lexiward
