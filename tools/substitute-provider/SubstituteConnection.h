#pragma once

#include "SubstituteProvider.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace lexiward {

/** One client connection of the substitute provider: reads one request, plays one answer. */
class SubstituteConnection final : public QObject {
    Q_OBJECT
public:
    SubstituteConnection(QTcpSocket* socket, SubstituteProvider& provider);
    ~SubstituteConnection() override;

    /** What the connection will write, in order. */
    struct Plan {
        QByteArray raw;                         // written as is, then the connection closes (not HTTP)
        QByteArray head;                        // status line and headers of a chunked answer
        QList<QByteArray> chunks;               // body pieces, one HTTP chunk each, a write delay apart
        std::function<QByteArray()> forever;    // then more pieces without end (drip, endless line)
        // cut: a chunk announced in full but only half written, then an orderly close
        enum class End { finish, reset, cut, hang } end = End::finish;
        QByteArray cutChunk;                    // with End::cut: the chunk whose second half never comes
        QByteArray fixedBody;                   // a complete, non-streamed body (errors)
        int delayMs = 0;                        // silence before anything (a model loading)
    };

private:
    void onReadyRead();
    void respond(const SubstituteProvider::Request& request);
    /** The local server's answers; false when the request is a chat request to stream. */
    bool respondAsLocalServer(const SubstituteProvider::Request& request);
    void writeNext();
    void writeChunk(const QByteArray& bytes);

    QPointer<QTcpSocket> m_socket;
    SubstituteProvider& m_provider;
    QByteArray m_buffer;
    bool m_responded = false;
    bool m_completed = false;
    bool m_waited = false;
    Plan m_plan;
    qsizetype m_nextChunk = 0;
    QTimer m_timer;
};

}  // namespace lexiward
