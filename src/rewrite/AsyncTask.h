#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace lexiward {

/**
 * A running asynchronous operation on the GUI thread. After cancel() returns, the operation
 * makes no further callback. Releasing the last handle cancels it as well.
 */
class AsyncTask {
public:
    virtual ~AsyncTask() = default;
    virtual void cancel() = 0;
};

using TaskHandle = std::shared_ptr<AsyncTask>;

/** Receives the complete text accumulated so far, never a fragment. */
using UpdateHandler = std::function<void(const QString& fullText)>;

}  // namespace lexiward
