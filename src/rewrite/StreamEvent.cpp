#include "rewrite/StreamEvent.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace lexiward {

StreamEvent StreamEvent::decode(StreamProtocol protocol, QByteArrayView line)
{
    static constexpr QByteArrayView kDataPrefix("data: ");
    if (!line.startsWith(kDataPrefix)) {
        return {};
    }
    const QByteArrayView payload = line.sliced(kDataPrefix.size());
    if (protocol == StreamProtocol::chatCompletions && payload == QByteArrayView("[DONE]")) {
        return {end, {}, {}};
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));

    switch (protocol) {
    case StreamProtocol::openAIResponses: {
        if (type == QLatin1String("response.output_text.delta")) {
            const QJsonValue delta = object.value(QLatin1String("delta"));
            return delta.isString() ? StreamEvent{StreamEvent::delta, delta.toString(), {}} : StreamEvent{};
        }
        if (type == QLatin1String("error")) {
            return {error, {}, object};
        }
        return {};
    }
    case StreamProtocol::chatCompletions: {
        const QJsonArray choices = object.value(QLatin1String("choices")).toArray();
        if (choices.isEmpty() || !choices.first().isObject()) {
            return {};
        }
        const QJsonValue delta = choices.first().toObject().value(QLatin1String("delta"));
        const QJsonValue content = delta.isObject() ? delta.toObject().value(QLatin1String("content")) : QJsonValue();
        return content.isString() ? StreamEvent{StreamEvent::delta, content.toString(), {}} : StreamEvent{};
    }
    case StreamProtocol::anthropicMessages: {
        if (type == QLatin1String("content_block_delta")) {
            const QJsonValue delta = object.value(QLatin1String("delta"));
            const QJsonValue text = delta.isObject() ? delta.toObject().value(QLatin1String("text")) : QJsonValue();
            return text.isString() ? StreamEvent{StreamEvent::delta, text.toString(), {}} : StreamEvent{};
        }
        if (type == QLatin1String("message_stop")) {
            return {end, {}, {}};
        }
        if (type == QLatin1String("error")) {
            return {error, {}, object};
        }
        return {};
    }
    }
    return {};
}

}  // namespace lexiward
