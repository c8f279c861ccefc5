#include "revision/sync/staged_rebase.h"

#include <string>
#include <utility>
#include <vector>

#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/commit/dirty_path_list.h"
#include "revision/commit/dirty_reapply.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"

namespace vesk::revision {

asio::awaitable<RealizeResult<void>> rebase_staged_anchor(RepositoryRef repository) {
  using error_set::RealizeError;
  auto anchor = co_await load_staged_anchor(repository);
  VESK_CO_TRY(staged, forward<RealizeError>(std::move(anchor), "loading staged anchor"));
  if (!staged || *staged == base::Address{}) co_return RealizeResult<void>{};
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(*staged, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(state, forward<RealizeError>(std::move(loaded), "deserializing staged state"));
  auto collecting = collect_unstaged_dirty_paths(state, states);
  auto collected = co_await std::move(collecting);
  VESK_CO_TRY(paths, forward<RealizeError>(std::move(collected), "Failed to apply dirty paths during staged rebase"));
  const base::Address cleared{};
  auto clearing = co_await store_staged_anchor(repository, cleared);
  VESK_CO_TRY_VOID(forward<RealizeError>(std::move(clearing), "clearing staged anchor"));
  if (paths.empty()) co_return RealizeResult<void>{};
  auto marking = reapply_dirty_paths(std::move(repository), std::move(paths));
  auto marked = co_await std::move(marking);
  co_return forward<RealizeError>(std::move(marked), "Failed to apply dirty paths during staged rebase");
}

}  // namespace vesk::revision
