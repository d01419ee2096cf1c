#pragma once

#include "rewrite/ProviderStreamer.h"

#include <QList>

#include <memory>

namespace lexiward {

/** One scripted provider stream: the test decides when each piece, the end or a failure arrives. */
class FakeStream final : public AsyncTask {
public:
    FakeStream(ProviderRequest req, UpdateHandler update, StreamCompletion finished)
        : request(std::move(req)), m_update(std::move(update)), m_finished(std::move(finished))
    {
    }

    void deliver(const QString& accumulated)
    {
        if (!cancelled && m_update) {
            m_update(accumulated);
        }
    }
    void finish(std::optional<StreamFailure> failure = std::nullopt)
    {
        if (!cancelled && m_finished) {
            std::exchange(m_finished, nullptr)(failure);
        }
    }
    void cancel() override { cancelled = true; }

    ProviderRequest request;
    bool cancelled = false;

private:
    UpdateHandler m_update;
    StreamCompletion m_finished;
};

/** Records every request and hands the test a FakeStream for each. */
class FakeProviderStreamer final : public ProviderStreamer {
public:
    TaskHandle stream(const ProviderRequest& request, UpdateHandler onUpdate, StreamCompletion onFinished) override
    {
        auto stream = std::make_shared<FakeStream>(request, std::move(onUpdate), std::move(onFinished));
        streams.append(stream);
        return stream;
    }

    [[nodiscard]] FakeStream& last() { return *streams.last(); }

    QList<std::shared_ptr<FakeStream>> streams;
};

}  // namespace lexiward
