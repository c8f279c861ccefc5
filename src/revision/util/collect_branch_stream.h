// Collecting the difference between two branches: the branch diff streams single changes and
// conflict pairs into one channel, and the collection returns them as two lists, each in the order
// received, with the diff's own result. Errors are values of the caller's error set `E`.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "revision/change/node_change.h"
#include "revision/util/collect_stream.h"

namespace vesk::revision {

// One item of a branch diff: a change, or a conflict pair kept in an allocation of its own.
using BranchDiffItem = std::variant<NodeChange, std::unique_ptr<NodeChangePair>>;

template <class V>
struct CollectedBranchDiff {
  std::vector<NodeChange> changes;
  std::vector<NodeChangePair> pairs;
  V value;
};

template <class V>
CollectedBranchDiff<V> split_branch_diff_items(V value, std::vector<BranchDiffItem> items) {
  CollectedBranchDiff<V> split{{}, {}, std::move(value)};
  for (BranchDiffItem& item : items) {
    if (auto* change = std::get_if<NodeChange>(&item)) {
      split.changes.push_back(std::move(*change));
    } else {
      split.pairs.push_back(std::move(*std::get<std::unique_ptr<NodeChangePair>>(item)));
    }
  }
  return split;
}

// `diff_branches(StreamSender<BranchDiffItem, E>)` is the branch diff with its arguments bound;
// it returns an asio::awaitable<Result<V, E>>.
template <class E, class DiffBranches>
auto collect_branch_stream(DiffBranches diff_branches)
    -> asio::awaitable<Result<
        CollectedBranchDiff<typename std::invoke_result_t<DiffBranches&, StreamSender<BranchDiffItem, E>>::
                                value_type::value_type>,
        E>> {
  auto collected = co_await collect_stream<BranchDiffItem, E>(std::move(diff_branches));
  if (!collected) co_return std::unexpected(std::move(collected).error());
  co_return split_branch_diff_items(std::move(collected->value), std::move(collected->items));
}

}  // namespace vesk::revision
