/*
 * Builds dependency listings for the requested paths from a single state, which is opened once and
 * shared by them. For each path `list_path` reads one stored list, names the entries that pass the
 * tag filter and, for a recursive request, lets `add_transitive` walk on from those entries and
 * append what it finds. A failure, even a node whose path cannot be built, ends the call with the
 * error instead of a partial listing.
 */
#include "revision/dependency/dependency_listing.h"

#include <algorithm>
#include <utility>

#include "revision/anchor/working_state.h"
#include "revision/content/state_content_access.h"
#include "revision/dependency/dependency_path.h"
#include "revision/dependency/dependency_traversal.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/state/node_children.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::DependencyError;

asio::awaitable<DependencyResult<base::Address>> listed_state_address(RepositoryRef repository,
                                                                     const DependencyListRequest& request) {
  if (request.revision) {
    auto resolving = resolve_revision(request.lookup, std::move(repository), *request.revision);
    auto resolved = co_await std::move(resolving);
    co_return forward<DependencyError>(std::move(resolved), "resolving revision");
  }
  auto anchoring = load_working_state_addresses(std::move(repository));
  auto anchors = co_await std::move(anchoring);
  VESK_CO_TRY(addresses, forward<DependencyError>(std::move(anchors), "deserializing current anchor"));
  co_return addresses.chosen;
}

// `context` is a view kept across the await, so its text must outlive the call; both callers pass
// string literals.
asio::awaitable<DependencyResult<std::string>> path_of(StateRef state, StateRepositoryRef states, NodeId node,
                                                       std::string_view context) {
  auto building = node_path_in_state(std::move(state), *states, node);
  auto built = co_await std::move(building);
  co_return forward<DependencyError>(std::move(built), context);
}

// The transitive entries of a listing whose direct entries are already in `listing`.
asio::awaitable<DependencyResult<void>> add_transitive(RepositoryRef repository, StateRef state, std::string key,
                                                       const DependencyListRequest& request,
                                                       DependencyPathListing& listing) {
  // The walk starts at the direct entries, which are level 1 already, so one level is taken off
  // the limit. A `depth_limit` of 3 becomes 2: the direct nodes are expanded to level 2, those to
  // level 3, and there it stops. 0 stays 0 to keep meaning no limit. A limit of 1 must not get
  // here, because it would turn into 0; `list_path` sees to that.
  DependencyWalk walk{{}, std::move(key), request.tags, request.depth_limit == 0 ? 0 : request.depth_limit - 1};
  for (const auto& entry : listing.entries) walk.start.push_back(entry.node);
  auto walking = traverse_dependencies(repository, state, std::move(walk));
  VESK_CO_TRY(reached, co_await std::move(walking));
  // Fixed before the loop appends, so `is_direct` compares against the direct entries only. A
  // count stays valid when `push_back` reallocates the vector, which an iterator would not.
  const size_t direct = listing.entries.size();
  const auto is_direct = [&](NodeId node) {
    return std::any_of(listing.entries.begin(), listing.entries.begin() + direct,
                       [node](const DependencyListEntry& entry) { return entry.node == node; });
  };
  StateRepositoryRef states = repository_states(std::move(repository));
  for (NodeId node : reached) {
    // Cycles and shared targets can lead back to nodes already shown. If 1 lists 2 and 3, 2 lists
    // 3, and 3 lists 1 and 4, the walk from 2 and 3 reaches 3, 1 and 4, and only 4 is appended.
    if (node == listing.node || is_direct(node)) continue;
    auto naming = path_of(state, states, node, "resolving transitive dependency node path");
    VESK_CO_TRY(path, co_await std::move(naming));
    listing.entries.push_back(DependencyListEntry{std::move(path), {}, node, true});
  }
  co_return DependencyResult<void>{};
}

asio::awaitable<DependencyResult<DependencyPathListing>> list_path(RepositoryRef repository, StateRef state,
                                                                   std::string path,
                                                                   const DependencyListRequest& request) {
  const std::string key(request.reverse ? kDependentsKey : kDependenciesKey);
  auto resolving = resolve_dependency_path(repository, state, path);
  VESK_CO_TRY(node, co_await std::move(resolving));
  auto reading = read_file_dependencies(repository, state, node, key);
  VESK_CO_TRY(list, co_await std::move(reading));
  // `path` can be moved from now, since the lookup above took its own copy.
  DependencyPathListing listing{std::move(path), node, {}};
  StateRepositoryRef states = repository_states(repository);
  for (auto& entry : list) {
    // An entry dropped here is also missing from the start nodes of the walk, so the recursion
    // does not set out from it.
    if (!passes_tag_filter(entry, request.tags)) continue;
    auto naming = path_of(state, states, entry.node, "resolving dependency node path");
    VESK_CO_TRY(entry_path, co_await std::move(naming));
    listing.entries.push_back(DependencyListEntry{std::move(entry_path), std::move(entry.tags), entry.node, false});
  }
  if (request.recursive && request.depth_limit != 1) {
    auto adding = add_transitive(repository, state, key, request, listing);
    VESK_CO_TRY_VOID(co_await std::move(adding));
  }
  co_return listing;
}

}  // namespace

asio::awaitable<DependencyResult<std::vector<DependencyPathListing>>> list_file_dependencies(
    RepositoryRef repository, DependencyListRequest request) {
  auto choosing = listed_state_address(repository, request);
  VESK_CO_TRY(address, co_await std::move(choosing));
  StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(address, *states);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(state, forward<DependencyError>(std::move(opened), "deserializing state"));
  std::vector<DependencyPathListing> listings;
  // Paths are handled one after another, so the listings keep the request's order and a path given
  // twice yields two listings.
  for (const auto& path : request.paths) {
    auto listing = list_path(repository, state, path, request);
    VESK_CO_TRY(listed, co_await std::move(listing));
    listings.push_back(std::move(listed));
  }
  co_return listings;
}

}  // namespace vesk::revision
