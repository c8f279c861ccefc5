// The two tasks of a realization pass: the producer reads the target node of every change that is
// not a deletion, counts the files and bytes to come and feeds the items into a bounded channel; the
// consumer realizes the items in order, writing no more files at once than the pass's
// file-in-flight limiter allows, and joins its file tasks before it ends. The first error met is the
// consumer's result; a consumer that stops early makes the producer's next send fail.
#pragma once

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "revision/clone/clone_pass.h"
#include "revision/realize/realize_item.h"

namespace vesk::revision {

using NodeChangeList = std::shared_ptr<const std::vector<NodeChange>>;

// The error of a pipeline task that ended abnormally or was cancelled.
error_set::Traced<error_set::RealizeError> recursion_task_failed(
    const base::JoinError& error, std::source_location loc = std::source_location::current());

asio::awaitable<RealizeResult<void>> realize_change_producer(NodeChangeList changes, RealizeProgressRef progress,
                                                             base::Sender<RealizeItem> sender);

// What the consumer works with; `limiter` is the pass's, shared by every file task it starts.
struct RealizeConsumerInputs {
  std::shared_ptr<const FilesystemProvider> provider;
  RealizeStaging staging;
  RealizeProgressRef progress;
  ClonePassRef limiter;
  RealizeOptions options;
};

asio::awaitable<RealizeResult<void>> realize_change_consumer(base::Receiver<RealizeItem> receiver,
                                                             RealizeConsumerInputs inputs);

}  // namespace vesk::revision
