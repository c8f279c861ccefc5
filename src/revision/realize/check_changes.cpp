/*
 * Fans the change list out to one task per change and funnels the results back into one collector.
 * Only the spawning coroutine touches that collector, between joins, so it needs no lock; the
 * tasks share the checks and one set of counters through shared pointers. Results arrive in
 * completion order, hence the sort at the end.
 */
#include "revision/realize/check_changes.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/runtime/join_set.h"

namespace vesk::revision {
namespace {

using Checked = RealizeResult<std::optional<NodeChange>>;
using CheckTasks = base::JoinSet<Checked>;

constexpr size_t kMaxCheckTasks = 1000;

// Arguments are taken by value so that the coroutine frame keeps both shared objects alive while
// the check holds references to them.
asio::awaitable<Checked> local_change_check_task(NodeChange change, std::shared_ptr<RealizeChecks> checks,
                                                 std::shared_ptr<RealizeCounters> counters, bool keep_local_changes) {
  co_return co_await check_local_changes_before_realize(std::move(change), *checks, *counters, keep_local_changes);
}

struct Gathered {
  std::vector<NodeChange> changes;
  std::optional<error_set::Traced<error_set::RealizeError>> first;

  // Unwraps three layers: the task's join, the check's own result and the optional change. An
  // empty optional drops the change without an error.
  void take(CheckTasks::Outcome outcome) {
    if (!outcome) {
      if (!first) first = recursion_task_failed(outcome.error());
    } else if (!*outcome) {
      if (!first) first = std::move(*outcome).error();
    } else if (**outcome) {
      changes.push_back(std::move(***outcome));
    }
  }
};

}  // namespace

asio::awaitable<RealizeResult<NodeChangeList>> check_changes_against_working_tree(
    NodeChangeList changes, std::shared_ptr<RealizeChecks> checks, bool keep_local_changes) {
  CheckTasks tasks;
  Gathered gathered;
  gathered.changes.reserve(changes->size());
  auto counters = std::make_shared<RealizeCounters>();
  for (const NodeChange& change : *changes) {
    if (gathered.first) break;
    tasks.spawn(local_change_check_task(change, checks, counters, keep_local_changes));
    // With 1001 tasks in the set, one is joined before the next spawn.
    while (tasks.size() > kMaxCheckTasks) {
      std::optional<CheckTasks::Outcome> next = co_await tasks.join_next();
      if (next) gathered.take(std::move(*next));
    }
  }
  while (!tasks.empty()) {
    std::optional<CheckTasks::Outcome> next = co_await tasks.join_next();
    if (next) gathered.take(std::move(*next));
  }
  if (gathered.first) co_return std::unexpected(std::move(*gathered.first));
  sort_changes_by_path(gathered.changes);
  co_return std::make_shared<const std::vector<NodeChange>>(std::move(gathered.changes));
}

}  // namespace vesk::revision
