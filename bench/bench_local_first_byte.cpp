// What Lexiward adds on top of a local model server's first byte: from the moment the server
// writes its first streamed chunk to the moment the rewrite client hands the first text to the
// card (HTTP client, stream reading, reasoning filter, time limits). The floor, measured in the
// same run, is a bare socket reading the same chunk from the same server; the target is one
// displayed frame (16.7 ms at 60 Hz).

#include "SubstituteProvider.h"
#include "rewrite/HttpProviderStreamer.h"
#include "rewrite/RewriteClient.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace lexiward;

namespace {

constexpr int kRuns = 40;
constexpr double kFrameMs = 1000.0 / 60.0;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

class LocalSettings final : public RewriteSettingsSource {
public:
    explicit LocalSettings(QUrl server) : m_server(std::move(server)) {}
    [[nodiscard]] RewriteSettings rewriteSettings() const override
    {
        return RewriteSettings{LLMProvider::local, QString(), QStringLiteral("llama3.2:latest"), std::nullopt, m_server, false};
    }

private:
    QUrl m_server;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    // The server answers from a thread of its own, as a real one would from its own process.
    QThread serverThread;
    serverThread.start();
    auto* server = new SubstituteProvider;
    server->moveToThread(&serverThread);
    server->playLocalServer({});
    server->setWriteDelay(std::chrono::milliseconds(1));
    bool listening = false;
    QMetaObject::invokeMethod(server, [&] { listening = server->listen(); }, Qt::BlockingQueuedConnection);
    if (!listening) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }
    const QUrl base(server->baseUrl().toString() + QStringLiteral("/v1"));

    LocalSettings settings(base);
    RewriteClient client(settings, std::make_shared<HttpProviderStreamer>());

    std::vector<double> ours;
    for (int run = 0; run < kRuns; ++run) {
        qint64 firstText = 0;
        bool done = false;
        const TaskHandle task = client.rewriteStream(
            QStringLiteral("so im here and let see"), QStringLiteral("improve"), std::nullopt, std::nullopt,
            [&](const QString&) {
                if (firstText == 0) {
                    firstText = nowNs();
                }
            },
            [&](const std::optional<RewriteError>&) { done = true; });
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (run > 2) {  // the first runs warm the connection machinery up
            ours.push_back(double(firstText - server->lastFirstChunkNs()) / 1e6);
        }
    }

    // The floor: the same request over a bare socket, timed to the first bytes of the stream.
    const QByteArray body =
        R"({"model":"llama3.2:latest","stream":true,"max_tokens":2048,"messages":[{"role":"system","content":"s"},)"
        R"({"role":"user","content":"Rewrite.\n\nText:\nso im here and let see"}]})";
    const QByteArray request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    std::vector<double> floor;
    for (int run = 0; run < kRuns; ++run) {
        QTcpSocket socket;
        qint64 firstData = 0;
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
            received += socket.readAll();
            if (firstData == 0 && received.contains("data: ")) {
                firstData = nowNs();
            }
        });
        socket.connectToHost(base.host(), quint16(base.port()));
        socket.write(request);
        while (firstData == 0 && socket.state() != QAbstractSocket::UnconnectedState) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (run > 2 && firstData != 0) {
            floor.push_back(double(firstData - server->lastFirstChunkNs()) / 1e6);
        }
        socket.abort();
    }

    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    const double oursMs = median(ours);
    const double floorMs = median(floor);
    std::printf("runs: %zu\n", ours.size());
    std::printf("server's first chunk -> first text in Lexiward: %.2f ms (median; worst %.2f ms)\n", oursMs,
                *std::max_element(ours.begin(), ours.end()));
    std::printf("server's first chunk -> first bytes on a bare socket: %.2f ms (median)\n", floorMs);
    std::printf("added by Lexiward over the bare socket: %.2f ms\n", oursMs - floorMs);
    std::printf("share of one 60 Hz frame: %.2f; target < 1 frame: %s\n", oursMs / kFrameMs,
                oursMs < kFrameMs ? "met" : "MISSED");
    return 0;
}
