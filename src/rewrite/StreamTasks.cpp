#include "rewrite/StreamTasks.h"

namespace lexiward {

TaskHandle DeferredTask::start(std::function<void()> action)
{
    std::shared_ptr<DeferredTask> task(new DeferredTask(std::move(action)));
    task->m_timer.setSingleShot(true);
    std::weak_ptr<DeferredTask> weak = task;
    QObject::connect(&task->m_timer, &QTimer::timeout, task.get(), [weak] {
        if (const auto self = weak.lock()) {
            if (auto pending = std::exchange(self->m_action, nullptr)) {
                pending();
            }
        }
    });
    task->m_timer.start(0);
    return task;
}

void DeferredTask::cancel()
{
    m_timer.stop();
    m_action = nullptr;
}

WordReplayTask::WordReplayTask(QStringList words, UpdateHandler onUpdate, std::function<void()> onFinished)
    : m_words(std::move(words)), m_onUpdate(std::move(onUpdate)), m_onFinished(std::move(onFinished))
{
}

TaskHandle WordReplayTask::start(QStringList words, std::chrono::milliseconds delay, UpdateHandler onUpdate,
                                 std::function<void()> onFinished)
{
    std::shared_ptr<WordReplayTask> task(new WordReplayTask(std::move(words), std::move(onUpdate),
                                                            std::move(onFinished)));
    task->m_timer.setTimerType(Qt::PreciseTimer);
    task->m_timer.setSingleShot(true);
    std::weak_ptr<WordReplayTask> weak = task;
    QObject::connect(&task->m_timer, &QTimer::timeout, task.get(), [weak] {
        if (const auto self = weak.lock()) {
            self->step();
        }
    });
    if (task->m_words.isEmpty()) {
        task->m_timer.start(0);  // nothing to replay: finish on the next turn
    } else {
        task->m_timer.start(delay);  // later words restart the timer with the same interval
    }
    return task;
}

void WordReplayTask::step()
{
    const auto keepAlive = shared_from_this();  // a callback may release the last handle
    if (m_next < m_words.size()) {
        if (!m_accumulated.isEmpty()) {
            m_accumulated += u' ';
        }
        m_accumulated += m_words.at(m_next++);
        if (m_onUpdate) {
            m_onUpdate(m_accumulated);
        }
    }
    if (!m_onFinished) {
        return;  // cancelled from inside the update
    }
    if (m_next < m_words.size()) {
        m_timer.start();
    } else {
        std::exchange(m_onFinished, nullptr)();
    }
}

void WordReplayTask::cancel()
{
    m_timer.stop();
    m_onUpdate = nullptr;
    m_onFinished = nullptr;
}

TimedStreamTask::TimedStreamTask(UpdateHandler onUpdate, StreamCompletion onFinished, RewriteError timeoutError)
    : m_onUpdate(std::move(onUpdate)), m_onFinished(std::move(onFinished)), m_timeoutError(std::move(timeoutError))
{
}

TaskHandle TimedStreamTask::start(ProviderStreamer& streamer, const ProviderRequest& request,
                                  std::chrono::milliseconds limit, RewriteError timeoutError,
                                  UpdateHandler onUpdate, StreamCompletion onFinished,
                                  std::optional<FirstByteAllowance> firstByte)
{
    std::shared_ptr<TimedStreamTask> task(
        new TimedStreamTask(std::move(onUpdate), std::move(onFinished), std::move(timeoutError)));
    std::weak_ptr<TimedStreamTask> weak = task;
    task->m_limit = limit;
    task->m_firstByte = std::move(firstByte);

    // The limit (or the first-byte allowance) starts before the connection is opened.
    task->m_timer.setTimerType(Qt::PreciseTimer);
    task->m_timer.setSingleShot(true);
    QObject::connect(&task->m_timer, &QTimer::timeout, task.get(), [weak] {
        if (const auto self = weak.lock()) {
            self->finish(StreamFailure(self->m_firstByte ? self->m_firstByte->error : self->m_timeoutError));
        }
    });
    task->m_timer.start(task->m_firstByte ? task->m_firstByte->allowance : limit);

    auto onUpdateInner = [weak](const QString& text) {
        const auto self = weak.lock();
        if (self && !self->m_done) {
            self->firstByteArrived();
            if (self->m_onUpdate) {
                self->m_onUpdate(text);
            }
        }
    };
    auto onFinishedInner = [weak](const std::optional<StreamFailure>& failure) {
        if (const auto self = weak.lock()) {
            self->finish(failure);
        }
    };
    if (task->m_firstByte) {
        task->m_inner = streamer.streamReportingFirstByte(request, std::move(onUpdateInner), std::move(onFinishedInner),
                                                          [weak] {
                                                              if (const auto self = weak.lock()) {
                                                                  self->firstByteArrived();
                                                              }
                                                          });
    } else {
        task->m_inner = streamer.stream(request, std::move(onUpdateInner), std::move(onFinishedInner));
    }
    return task;
}

void TimedStreamTask::firstByteArrived()
{
    if (m_firstByte && !m_done) {
        m_firstByte.reset();
        m_timer.start(m_limit);  // the whole-request limit runs from here
    }
}

void TimedStreamTask::finish(const std::optional<StreamFailure>& failure)
{
    if (m_done) {
        return;
    }
    const auto keepAlive = shared_from_this();
    m_done = true;
    m_timer.stop();
    if (m_inner) {
        m_inner->cancel();
    }
    m_onUpdate = nullptr;
    if (auto onFinished = std::exchange(m_onFinished, nullptr)) {
        onFinished(failure);
    }
}

void TimedStreamTask::cancel()
{
    m_done = true;
    m_timer.stop();
    if (m_inner) {
        m_inner->cancel();
    }
    m_onUpdate = nullptr;
    m_onFinished = nullptr;
}

}  // namespace lexiward
