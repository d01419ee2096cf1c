#include "rewrite/SseLineReader.h"
#include "rewrite/StreamEvent.h"

#include <QTest>

using namespace lexiward;

Q_DECLARE_METATYPE(lexiward::StreamProtocol)
Q_DECLARE_METATYPE(lexiward::StreamEvent::Kind)

class TestStreamReading : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linesAtEverySplit();
    void overlongLineStopsTheReader();
    void decode_data();
    void decode();
};

void TestStreamReading::linesAtEverySplit()
{
    // Every line ending, a CR LF, a lone CR before LF, UTF-8 that a split would cut in half.
    const QByteArray input = "data: {\"t\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\r\nevent: x\rsecond\n\r\nlast";
    const QList<QByteArray> expected{"data: {\"t\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", "event: x", "second", "", "last"};
    for (qsizetype a = 0; a <= input.size(); ++a) {
        for (qsizetype b = a; b <= input.size(); ++b) {
            SseLineReader reader;
            QList<QByteArray> lines;
            QVERIFY(reader.feed(QByteArrayView(input).first(a), lines));
            QVERIFY(reader.feed(QByteArrayView(input).sliced(a, b - a), lines));
            QVERIFY(reader.feed(QByteArrayView(input).sliced(b), lines));
            reader.finish(lines);
            QCOMPARE(lines, expected);
        }
    }
    // A CR at the very end of one chunk and an LF at the start of the next make one line end.
    SseLineReader reader;
    QList<QByteArray> lines;
    QVERIFY(reader.feed("a\r", lines));
    QVERIFY(reader.feed("\nb\r", lines));
    QVERIFY(reader.feed("\r", lines));
    reader.finish(lines);
    QCOMPARE(lines, (QList<QByteArray>{"a", "b", ""}));
}

void TestStreamReading::overlongLineStopsTheReader()
{
    SseLineReader reader;
    QList<QByteArray> lines;
    const QByteArray block(64 * 1024, 'x');
    QVERIFY(reader.feed("ok\n", lines));
    bool fits = true;
    for (int k = 0; k < 20 && fits; ++k) {
        fits = reader.feed(block, lines);
    }
    QVERIFY(!fits);
    QVERIFY(reader.overflowed());
    QVERIFY(!reader.feed("more\n", lines));
    reader.finish(lines);
    QCOMPARE(lines, QList<QByteArray>{"ok"});

    // A line of exactly the limit is still a line.
    SseLineReader exact;
    lines.clear();
    QVERIFY(exact.feed(QByteArray(SseLineReader::kMaxLineBytes, 'y') + '\n', lines));
    QCOMPARE(lines.size(), 1);
}

void TestStreamReading::decode_data()
{
    QTest::addColumn<StreamProtocol>("protocol");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<StreamEvent::Kind>("kind");
    QTest::addColumn<QString>("text");
    const auto openAI = StreamProtocol::openAIResponses;
    const auto chat = StreamProtocol::chatCompletions;
    const auto anthropic = StreamProtocol::anthropicMessages;
    QTest::newRow("openai delta") << openAI << QByteArray(R"(data: {"type":"response.output_text.delta","delta":"Hi"})")
                                  << StreamEvent::delta << u"Hi"_qs;
    QTest::newRow("openai delta without text") << openAI
                                               << QByteArray(R"(data: {"type":"response.output_text.delta","delta":5})")
                                               << StreamEvent::none << QString();
    QTest::newRow("openai error") << openAI << QByteArray(R"(data: {"type":"error","message":"x"})")
                                  << StreamEvent::error << QString();
    QTest::newRow("openai completed is not an end") << openAI << QByteArray(R"(data: {"type":"response.completed"})")
                                                    << StreamEvent::none << QString();
    QTest::newRow("no space after data:") << openAI
                                          << QByteArray(R"(data:{"type":"response.output_text.delta","delta":"Hi"})")
                                          << StreamEvent::none << QString();
    QTest::newRow("event line") << anthropic << QByteArray("event: content_block_delta") << StreamEvent::none
                                << QString();
    QTest::newRow("chat delta") << chat << QByteArray(R"(data: {"choices":[{"delta":{"content":"ü"}}]})")
                                << StreamEvent::delta << u"ü"_qs;
    QTest::newRow("chat role only") << chat << QByteArray(R"(data: {"choices":[{"delta":{"role":"assistant"}}]})")
                                    << StreamEvent::none << QString();
    QTest::newRow("chat empty choices") << chat << QByteArray(R"(data: {"choices":[]})") << StreamEvent::none
                                        << QString();
    QTest::newRow("chat done") << chat << QByteArray("data: [DONE]") << StreamEvent::end << QString();
    QTest::newRow("chat done is only exact") << chat << QByteArray("data: [DONE] ") << StreamEvent::none << QString();
    QTest::newRow("done means nothing to anthropic") << anthropic << QByteArray("data: [DONE]") << StreamEvent::none
                                                     << QString();
    QTest::newRow("chat error object is skipped") << chat << QByteArray(R"(data: {"error":{"message":"rate limit"}})")
                                                  << StreamEvent::none << QString();
    QTest::newRow("anthropic delta")
        << anthropic << QByteArray(R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Yo"}})")
        << StreamEvent::delta << u"Yo"_qs;
    QTest::newRow("anthropic stop") << anthropic << QByteArray(R"(data: {"type":"message_stop"})") << StreamEvent::end
                                    << QString();
    QTest::newRow("anthropic error") << anthropic << QByteArray(R"(data: {"type":"error","error":{"message":"x"}})")
                                     << StreamEvent::error << QString();
    QTest::newRow("anthropic ping") << anthropic << QByteArray(R"(data: {"type":"ping"})") << StreamEvent::none
                                    << QString();
    QTest::newRow("not an object") << anthropic << QByteArray(R"(data: ["type"])") << StreamEvent::none << QString();
    QTest::newRow("invalid UTF-8") << chat << QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"\xC3\x28\"}}]}")
                                   << StreamEvent::none << QString();
    QTest::newRow("truncated JSON") << chat << QByteArray(R"(data: {"choices":[{"delta":)") << StreamEvent::none
                                    << QString();
}

void TestStreamReading::decode()
{
    QFETCH(StreamProtocol, protocol);
    QFETCH(QByteArray, line);
    QFETCH(StreamEvent::Kind, kind);
    QFETCH(QString, text);
    const StreamEvent event = StreamEvent::decode(protocol, line);
    QCOMPARE(event.kind, kind);
    QCOMPARE(event.text, text);
    if (kind == StreamEvent::error) {
        QCOMPARE(event.json.value(u"type"_qs).toString(), u"error"_qs);  // the whole event object
    }
}

QTEST_GUILESS_MAIN(TestStreamReading)
#include "tst_streamreading.moc"
