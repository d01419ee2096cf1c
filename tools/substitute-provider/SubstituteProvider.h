#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <memory>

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
    /** Pause between two writes of a streamed answer. */
    void setWriteDelay(std::chrono::milliseconds delay) { m_writeDelay = delay; }
    [[nodiscard]] std::chrono::milliseconds writeDelay() const { return m_writeDelay; }

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    /** Connections whose client went away before the answer was complete. */
    [[nodiscard]] int abandonedConnections() const { return m_abandoned; }
    [[nodiscard]] int openConnections() const { return m_open; }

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
    std::chrono::milliseconds m_writeDelay{15};
    QList<Request> m_requests;
    int m_abandoned = 0;
    int m_open = 0;
};

}  // namespace lexiward
