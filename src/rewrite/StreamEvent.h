#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

namespace lexiward {

/** The three wire formats providers stream in. */
enum class StreamProtocol { openAIResponses, chatCompletions, anthropicMessages };

/** What one line of a provider stream means. */
struct StreamEvent {
    enum Kind { none, delta, end, error };
    Kind kind = none;
    QString text;      // delta: the new piece
    QJsonObject json;  // error: the whole event object

    /**
     * Reads one line. Only "data: " lines count; a payload that is not a JSON object, or
     * whose fields are missing or of another type, means nothing (reading goes on).
     */
    [[nodiscard]] static StreamEvent decode(StreamProtocol protocol, QByteArrayView line);
};

}  // namespace lexiward
