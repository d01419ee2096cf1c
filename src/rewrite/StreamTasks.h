#pragma once

#include "rewrite/AsyncTask.h"
#include "rewrite/ProviderStreamer.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>

namespace lexiward {

/** Reports one fixed outcome on a later turn of the event loop, unless cancelled first. */
class DeferredTask final : public QObject, public AsyncTask, public std::enable_shared_from_this<DeferredTask> {
    Q_OBJECT
public:
    static TaskHandle start(std::function<void()> action);
    void cancel() override;

private:
    explicit DeferredTask(std::function<void()> action) : m_action(std::move(action)) {}
    std::function<void()> m_action;
    QTimer m_timer;
};

/** Replays words one at a time, each after `delay` on a monotonic precise timer. */
class WordReplayTask final : public QObject,
                             public AsyncTask,
                             public std::enable_shared_from_this<WordReplayTask> {
    Q_OBJECT
public:
    static TaskHandle start(QStringList words, std::chrono::milliseconds delay, UpdateHandler onUpdate,
                            std::function<void()> onFinished);
    void cancel() override;

private:
    WordReplayTask(QStringList words, UpdateHandler onUpdate, std::function<void()> onFinished);
    void step();

    QStringList m_words;
    qsizetype m_next = 0;
    QString m_accumulated;
    UpdateHandler m_onUpdate;
    std::function<void()> m_onFinished;
    QTimer m_timer;
};

/**
 * A provider stream raced against a time limit covering the whole request. Whichever ends
 * first decides; the other is stopped. Updates after the end are dropped.
 *
 * With a first-byte allowance (a local server that may load its model first) the limit starts
 * only with the answer's first byte (or first update); until then the allowance runs instead.
 */
class TimedStreamTask final : public QObject,
                              public AsyncTask,
                              public std::enable_shared_from_this<TimedStreamTask> {
    Q_OBJECT
public:
    struct FirstByteAllowance {
        std::chrono::milliseconds allowance;
        RewriteError error;  // reported when nothing arrived within it
    };

    static TaskHandle start(ProviderStreamer& streamer, const ProviderRequest& request,
                            std::chrono::milliseconds limit, RewriteError timeoutError, UpdateHandler onUpdate,
                            StreamCompletion onFinished, std::optional<FirstByteAllowance> firstByte = std::nullopt);
    void cancel() override;

private:
    TimedStreamTask(UpdateHandler onUpdate, StreamCompletion onFinished, RewriteError timeoutError);
    void finish(const std::optional<StreamFailure>& failure);
    void firstByteArrived();

    UpdateHandler m_onUpdate;
    StreamCompletion m_onFinished;
    RewriteError m_timeoutError;
    std::optional<FirstByteAllowance> m_firstByte;  // still waiting for it while set
    std::chrono::milliseconds m_limit{0};
    TaskHandle m_inner;
    QTimer m_timer;
    bool m_done = false;
};

}  // namespace lexiward
