#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace lexiward {

/**
 * A loopback stand-in for the four providers, for tests and for trying Lexiward without a key.
 * It speaks OpenAI Responses, chat completions (Groq and Cerebras paths) and Anthropic Messages
 * over plain HTTP/1.1 with chunked streaming, checks each request the way the vendors would,
 * and plays one scenario per request: the model "name@scenario" picks it, otherwise the default.
 * Normal answers are the on-device demo's rewrite of the prompt's text, streamed word by word.
 */
class SubstituteProvider final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QJsonObject json;
    };

    explicit SubstituteProvider(QObject* parent = nullptr);
    ~SubstituteProvider() override;

    /** Listens on 127.0.0.1; port 0 picks a free one. */
    bool listen(quint16 port = 0);
    /** Listens with TLS, presenting `certificate` (PEM) with its private key (PEM); baseUrl() is https. */
    bool listenTls(const QByteArray& certificatePem, const QByteArray& privateKeyPem, quint16 port = 0);
    [[nodiscard]] QUrl baseUrl() const;

    void setDefaultScenario(const QString& scenario) { m_defaultScenario = scenario; }

    /**
     * Plays a model server on this machine instead (Ollama, llama.cpp's server, LM Studio): chat
     * completions under /v1 with the key optional, a model list, and the local scenarios (cold
     * starts, think blocks, reasoning_content, missing models, memory, a web page on the port).
     * A chat request for a model not in `models` gets Ollama's 404.
     */
    struct LocalServer {
        enum class Lists { openAI, ollamaOnly, none };
        Lists lists = Lists::openAI;   // /v1/models and /api/tags, only /api/tags, or neither
        QStringList models{QStringLiteral("llama3.2:latest"), QStringLiteral("qwen3:0.6b")};
        bool ollama = true;            // answers /api/version and loads on /api/generate
    };
    void playLocalServer(const LocalServer& server) { m_local = server; }
    [[nodiscard]] const std::optional<LocalServer>& localServer() const { return m_local; }
    /** Pause between two writes of a streamed answer. */
    void setWriteDelay(std::chrono::milliseconds delay) { m_writeDelay = delay; }
    [[nodiscard]] std::chrono::milliseconds writeDelay() const { return m_writeDelay; }

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    /** Connections whose client went away before the answer was complete. */
    [[nodiscard]] int abandonedConnections() const { return m_abandoned; }
    [[nodiscard]] int openConnections() const { return m_open; }
    /** When the last answer's first body chunk went out (steady clock, ns); readable from any thread. */
    [[nodiscard]] qint64 lastFirstChunkNs() const { return m_firstChunkNs.load(); }
    void noteFirstChunk()
    {
        m_firstChunkNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
    }

    [[nodiscard]] static QStringList scenarios();

    // Used by the connections.
    [[nodiscard]] QString scenarioFor(const QJsonObject& body) const;
    void record(const Request& request) { m_requests.append(request); }
    void noteOpened() { ++m_open; }
    void noteClosed(bool abandoned)
    {
        --m_open;
        m_abandoned += abandoned ? 1 : 0;
    }

private:
    void accept(QTcpServer& server);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QString m_defaultScenario = QStringLiteral("normal");
    std::optional<LocalServer> m_local;
    std::chrono::milliseconds m_writeDelay{15};
    QList<Request> m_requests;
    int m_abandoned = 0;
    int m_open = 0;
    std::atomic<qint64> m_firstChunkNs{0};
};

}  // namespace lexiward
