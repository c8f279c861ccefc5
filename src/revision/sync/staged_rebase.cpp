#include "revision/sync/staged_rebase.h"

#include <string>
#include <utility>
#include <vector>

#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/commit/dirty_reapply.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::RealizeError;

// A failure of reading the old staged state, passed on as it is.
template <class T, class E>
RealizeResult<T> as_realize_result(Result<T, E>&& result) {
  if (result) return error_set::pass_success<T, RealizeError>(result);
  return std::unexpected(error_set::convert_into<RealizeError>(std::move(result.error())));
}

// `paths` without those at which `state` holds a node.
asio::awaitable<RealizeResult<std::vector<std::string>>> paths_without_node(const StateRef& state,
                                                                           const StateRepositoryRef& states,
                                                                           std::vector<std::string> paths) {
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    auto finding = co_await find_node_link(state, *states, path);
    if (finding) continue;
    if (!finding.error().inner.is<error_set::NodeNotFound>()) {
      co_return std::unexpected(error_set::convert_into<RealizeError>(std::move(finding.error())));
    }
    kept.push_back(std::move(path));
  }
  co_return kept;
}

}  // namespace

// The staged changes follow the working copy to its new revision as dirty marks: the staged anchor
// is cleared and every dirty path of the old staged state, staged or not, is marked dirty again in
// the state now in effect. A staged anchor that cannot be read or cleared does not stop the caller.
asio::awaitable<RealizeResult<void>> rebase_staged_state(RepositoryRef repository, base::Address new_state,
                                                         CarriedMarks carried) {
  auto anchor = co_await load_staged_anchor(repository);
  if (!anchor || !*anchor || **anchor == base::Address{} || **anchor == new_state) co_return RealizeResult<void>{};
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(**anchor, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(state, as_realize_result(std::move(loaded)));
  auto finding = co_await find_dirty_child(state, *states, kRootNode);
  VESK_CO_TRY(has_dirty, as_realize_result(std::move(finding)));
  const base::Address cleared{};
  static_cast<void>(co_await store_staged_anchor(repository, cleared));
  if (!has_dirty) co_return RealizeResult<void>{};
  auto collecting = collect_repository_dirty_paths(state, states, *repository, StagedDirtyPaths::Keep);
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(collected_paths, as_realize_result(std::move(collected)));
  std::vector<std::string> paths = std::move(collected_paths);
  if (carried == CarriedMarks::UntrackedOnly && !paths.empty()) {
    auto loading_new = deserialize_state(new_state, *states);
    auto loaded_new = co_await std::move(loading_new);
    VESK_CO_TRY(target, as_realize_result(std::move(loaded_new)));
    auto narrowing = paths_without_node(target, states, std::move(paths));
    VESK_CO_TRY(untracked, co_await std::move(narrowing));
    paths = std::move(untracked);
  }
  if (paths.empty()) co_return RealizeResult<void>{};
  auto marking = reapply_dirty_paths(std::move(repository), std::move(paths));
  auto marked = co_await std::move(marking);
  co_return forward<RealizeError>(std::move(marked), "Failed to apply dirty paths during staged rebase");
}

}  // namespace vesk::revision
