/*
 * Decides from text alone which layer a path falls in, and from the host's states which paths a
 * layer has to leave alone. `match_layer_path` needs nothing but the target strings, while
 * `HostPaths` keeps the states that `load` fetched and `holds` searches them until one names the
 * path. The two answers are independent: a path matched to a layer can still be held by the host.
 */
#include "revision/layer/layer_path_match.h"

#include <utility>

#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/path/repository_directory.h"
#include "revision/state/current_states.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {
namespace {

// Whether `inner` lies strictly below `outer`: `outer` followed by "/".
bool lies_below(std::string_view inner, std::string_view outer) {
  // The size test keeps the index in range, and the slash keeps siblings apart: "art/ui" lies
  // below "art", but "artwork" and "art" itself do not.
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

LayerPathMatch match_layer_path(std::string_view path, const std::vector<std::string>& targets) {
  if (path.empty()) {
    // A layer at the working-tree root shares every directory with this repository; which of the
    // files there are the layer's is not known, so the root's walk stays this repository's alone
    // rather than staging this repository's files into the layer.
    ContainsLayers all;
    // Indexes count the skipped empty targets too, so they stay valid for `targets`: {"", "x",
    // "y"} gives {1, 2}.
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!targets[i].empty()) all.indexes.push_back(i);
    }
    if (all.indexes.empty()) return NoLayer{};
    return all;
  }
  // Being inside a layer is tried before containing layers. With targets {"a", "a/b"}, the path
  // "a" is in layer 0 although layer 1 lies below it, and "a/b/c" is also in layer 0, with "b/c"
  // as the relative part.
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string& target = targets[i];
    if (target.empty()) continue;
    if (path == target) return InLayer{i, std::string()};
    if (lies_below(path, target)) return InLayer{i, std::string(path.substr(target.size() + 1))};
  }
  ContainsLayers inside;
  // Reached only when no target holds the path. With targets {"a/b", "c", "a/d"}, the path "a"
  // gives {0, 2}.
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets[i].empty() && lies_below(targets[i], path)) inside.indexes.push_back(i);
  }
  if (!inside.indexes.empty()) return inside;
  return NoLayer{};
}

asio::awaitable<StateResult<HostPaths>> HostPaths::load(RepositoryRef host, std::vector<StateRef> moving_to) {
  StateRepositoryRef states = repository_states(host);
  RepositoryAnchors anchors(std::move(host));
  auto loading = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(loaded, std::move(loading));
  std::vector<StateRef> held{std::move(loaded.current)};
  if (loaded.staged) held.push_back(std::move(*loaded.staged));
  // These are added to the current and staged states and do not replace them, so a path named only
  // before or only after the move is still the host's.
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
  if (!finding && finding.error().inner.is<error_set::NodeNotFound>()) co_return false;
  VESK_CO_TRY(found, std::move(finding));
  co_return found.node != kNoNode;
}

void warn_path_left_to_host(std::string_view path) {
  VESK_LOG_WARN("vesk_revision::layer", "{} belongs to the host repository; the layer leaves it in place", path);
}

}  // namespace vesk::revision
