// Fuzzes the provider stream reader: bytes split into chunks, read into lines, each line
// decoded in every protocol. Besides crashes and sanitizer findings it checks that the lines
// do not depend on where the network happened to split the bytes.
#include "rewrite/SseLineReader.h"
#include "rewrite/StreamEvent.h"

#include <cstdint>
#include <cstdlib>

using namespace lexiward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint8_t splitSeed = data[0];
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    SseLineReader whole;
    QList<QByteArray> wholeLines;
    const bool wholeFits = whole.feed(bytes, wholeLines);
    whole.finish(wholeLines);

    SseLineReader chunked;
    QList<QByteArray> chunkedLines;
    bool chunkedFits = true;
    qsizetype at = 0;
    qsizetype step = 1 + splitSeed % 7;
    while (at < bytes.size() && chunkedFits) {
        const qsizetype n = std::min(step, bytes.size() - at);
        chunkedFits = chunked.feed(bytes.sliced(at, n), chunkedLines);
        at += n;
        step = 1 + (step * 5 + splitSeed) % 13;
    }
    chunked.finish(chunkedLines);

    if (wholeFits != chunkedFits || (wholeFits && wholeLines != chunkedLines)) {
        std::abort();  // the split changed the lines
    }
    for (const QByteArray& line : wholeLines) {
        if (line.contains('\n') || line.contains('\r') || line.size() > SseLineReader::kMaxLineBytes) {
            std::abort();
        }
        for (const StreamProtocol protocol : {StreamProtocol::openAIResponses, StreamProtocol::chatCompletions,
                                              StreamProtocol::anthropicMessages}) {
            const StreamEvent event = StreamEvent::decode(protocol, line);
            if (event.kind == StreamEvent::delta && !line.startsWith("data: ")) {
                std::abort();
            }
        }
    }
    return 0;
}
