/*
 * Fans a set of addresses out into one `collect_object_fragments` task each and merges their lists
 * as they finish. That function calls back into `run_state_tasks` for the parts of a list, so
 * every nesting level has its own task set and its own pending limit. Only the awaiting coroutine
 * appends to the output, so it needs no lock.
 */
#include "revision/collect/state_tasks.h"

#include <optional>
#include <source_location>

#include "base/runtime/join_set.h"
#include "revision/collect/object_fragments.h"
#include "revision/state/state_header.h"
#include "revision/util/join_failure.h"

namespace vesk::revision {
namespace {

using Fragments = StateResult<std::optional<std::vector<base::AddressWithId>>>;
using Outcome = std::expected<Fragments, base::JoinError>;

// Appends a finished task's list; a task that failed or ended abnormally gives the call's failure
// instead, with "Task failure".
std::optional<error_set::Traced<error_set::StateError>> take(
    Outcome outcome, std::vector<base::AddressWithId>& output,
    std::source_location loc = std::source_location::current()) {
  // An outcome has three layers: the join error, the task's own error, and an optional list, where
  // an empty optional adds nothing.
  if (!outcome) {
    return error_set::trace_error_with_message<error_set::StateError>(join_failure_of(outcome.error()),
                                                                      "Task failure", loc);
  }
  if (!*outcome) return error_set::add_context(std::move(outcome->error()), "Task failure", loc);
  if (**outcome) output.insert(output.end(), (**outcome)->begin(), (**outcome)->end());
  return std::nullopt;
}

}  // namespace

// Repeated items are not merged: an address given twice is expanded twice.
asio::awaitable<StateResult<std::vector<base::AddressWithId>>> run_state_tasks(
    RepositoryObjectsRef repository, std::vector<base::AddressWithId> items, bool skip_flagged) {
  std::vector<base::AddressWithId> output;
  output.reserve(items.size());
  base::JoinSet<Fragments> tasks;
  for (const base::AddressWithId& item : items) {
    if (is_zero_address(item.address)) continue;
    tasks.spawn(collect_object_fragments(repository, item, skip_flagged));
    // Checked after the spawn: the 1,001st pending task makes the loop wait for one to finish
    // before the next item is started.
    while (tasks.size() > kMaxPendingStateTasks) {
      auto outcome = co_await tasks.join_next();
      if (auto failure = take(std::move(*outcome), output)) co_return std::unexpected(std::move(*failure));
    }
  }
  // Collects the remaining tasks; `join_next` yields nothing once the set is empty, which ends the
  // loop.
  while (auto outcome = co_await tasks.join_next()) {
    if (auto failure = take(std::move(*outcome), output)) co_return std::unexpected(std::move(*failure));
  }
  co_return output;
}

}  // namespace vesk::revision
