/*
 * Answers whether a path belongs to the host by looking it up in a fixed set of the host's states.
 * `load` gathers those states once and `holds` asks them in turn, so a value built before the
 * host's anchors change keeps answering from the older states.
 */
#include "revision/layer/layer_host_paths.h"

#include <utility>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/path/repository_directory.h"
#include "revision/state/current_states.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {

asio::awaitable<StateResult<HostPaths>> HostPaths::load(RepositoryRef host, std::vector<StateRef> moving_to) {
  // Taken before `host` is moved into the anchors on the next line.
  StateRepositoryRef states = repository_states(host);
  RepositoryAnchors anchors(std::move(host));
  auto loading = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(loaded, std::move(loading));
  std::vector<StateRef> held{std::move(loaded.current)};
  if (loaded.staged) held.push_back(std::move(*loaded.staged));
  for (StateRef& state : moving_to) held.push_back(std::move(state));
  co_return HostPaths(std::move(states), std::move(held));
}

asio::awaitable<StateResult<bool>> HostPaths::holds(const RepoPath& path) const {
  if (lies_in_repository_directory(path)) co_return true;
  for (const StateRef& state : held_) {
    auto finding = co_await state_names_path(state, *states_, path);
    VESK_CO_TRY(named, std::move(finding));
    if (named) co_return true;
  }
  co_return false;
}

asio::awaitable<StateResult<bool>> state_names_path(StateRef state, StateRepository& states, const RepoPath& path) {
  auto finding = co_await find_node_link(std::move(state), states, path.text());
  // This test must come before the macro below, which would pass "not found" on to the caller as a
  // failure instead of a no.
  if (!finding && finding.error().inner.is<error_set::NodeNotFound>()) co_return false;
  VESK_CO_TRY(found, std::move(finding));
  // A lookup can also succeed without naming a node, which counts as no.
  co_return found.node != kNoNode;
}

void warn_path_left_to_host(std::string_view path) {
  VESK_LOG_WARN("vesk_revision::layer", "{} belongs to the host repository; the layer leaves it in place", path);
}

}  // namespace vesk::revision
