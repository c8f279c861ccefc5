// The changes between two revision states, streamed into the caller's channel as they are found:
// one task per requested path, each fed by a walker task of its own through a channel of 256, so a
// walker runs at most 256 changes ahead of its path task and all path tasks together at most 256
// ahead of the caller. Changes of one path keep their order; paths interleave. Errors are values
// of the caller's error set `E`.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/convert.h"
#include "error_set/traced.h"
#include "revision/diff/diff_walks.h"
#include "revision/util/collect_stream.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {

// Runs the state diff below `path` with `sink` as its output, then releases the sink, which ends
// the receiving path task's loop.
asio::awaitable<StateResult<void>> run_revision_diff_walker(RevisionDiffWalksRef walks,
                                                            RevisionDiffInputs inputs,
                                                            std::optional<RepoPath> path,
                                                            WalkerSender sink);

// The diff below one path (the whole tree without one): a walker task feeds the changes, which are
// passed on into `output`.
template <class E>
asio::awaitable<Result<void, E>> diff_revision_path(RevisionDiffWalksRef walks,
                                                    RevisionDiffInputs inputs,
                                                    std::optional<RepoPath> path,
                                                    StreamSender<NodeChange, E> output) {
  auto [walker_sink, walker_items] = base::bounded_channel<WalkerItem>(kWalkerCapacity);
  auto walker = base::spawn(
      run_revision_diff_walker(std::move(walks), std::move(inputs), std::move(path), std::move(walker_sink)));
  while (auto item = co_await walker_items.receive()) {
    if (!*item) {
      co_return std::unexpected(forward<E>(std::move(*item), "calculating revision diff").error());
    }
    const bool delivered = co_await output.send(std::move(**item));
    if (!delivered) {
      co_return std::unexpected(error_set::internal_from_text<E>("revision diff receiver dropped"));
    }
  }
  auto joined = co_await walker.join();
  if (!joined) {
    co_return std::unexpected(error_set::trace_error_with_message<E>(join_failure_of(joined.error()),
                                                                     "revision diff walker task failed",
                                                                     error_set::kDiffErrorPosition));
  }
  co_return forward<E>(std::move(*joined), "calculating revision diff");
}

// The diff of every path in `paths` (the whole tree when none are given), one task each, streamed
// into `output`. Every task is waited for; the last error a task returned is the result, else the
// last task that failed to finish, else success.
template <class E>
asio::awaitable<Result<void, E>> diff_revisions(RevisionDiffWalksRef walks,
                                                std::optional<std::vector<RepoPath>> paths,
                                                RevisionDiffInputs inputs,
                                                StreamSender<NodeChange, E> output) {
  std::vector<RepoPath> wanted = paths ? std::move(*paths) : std::vector<RepoPath>{empty_repo_path()};
  base::JoinSet<Result<void, E>> tasks;
  for (RepoPath& path : wanted) {
    std::optional<RepoPath> below;
    if (!path.is_root()) below = std::move(path);
    tasks.spawn(diff_revision_path<E>(walks, inputs, std::move(below), output));
  }
  { auto released = std::move(output); }

  std::optional<error_set::Traced<E>> task_error;
  std::optional<error_set::Traced<E>> join_error;
  while (auto outcome = co_await tasks.join_next()) {
    if (!*outcome) {
      join_error = error_set::trace_error_with_message<E>(join_failure_of(outcome->error()),
                                                          "revision diff task failed", error_set::kDiffErrorPosition);
    } else if (!**outcome) {
      task_error = std::move(**outcome).error();
    }
  }
  if (task_error) co_return std::unexpected(std::move(*task_error));
  if (join_error) co_return std::unexpected(std::move(*join_error));
  co_return Result<void, E>{};
}

}  // namespace vesk::revision
