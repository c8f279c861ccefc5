// The two tasks of a realization pass: the producer reads the target node of every change that is
// not a deletion, counts the files and bytes to come and feeds the items into a bounded channel; the
// consumer realizes the items in order, keeps its join set of file tasks at no more than 10000 and
// joins it before it ends. The first error met is the consumer's result; a consumer that stops
// early makes the producer's next send fail.
#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/realize/realize_item.h"

namespace vesk::revision {

using NodeChangeList = std::shared_ptr<const std::vector<NodeChange>>;

// The error of a pipeline task that ended abnormally or was cancelled.
error_set::Traced<error_set::RealizeError> recursion_task_failed(
    const base::JoinError& error, std::source_location loc = std::source_location::current());

asio::awaitable<RealizeResult<void>> realize_change_producer(NodeChangeList changes, RealizeProgressRef progress,
                                                             base::Sender<RealizeItem> sender);

asio::awaitable<RealizeResult<void>> realize_change_consumer(base::Receiver<RealizeItem> receiver,
                                                             std::shared_ptr<const FilesystemProvider> provider,
                                                             StateRef staged, RealizeProgressRef progress,
                                                             RealizeOptions options);

}  // namespace vesk::revision
