// The refusal shared by the operations that move the working copy to another revision (sync,
// branch switch): they must not run over a staged state that holds staged changes, which the move
// would lose. A missing or unreadable staged anchor counts as nothing staged.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"

namespace vesk::revision {

// Fails with `InvalidArguments` `refusal` when the staged state holds a staged change; loading or
// walking the staged state fails with the contexts "Failed to deserialize staged state" and "Failed
// to check staged nodes".
template <class Set>
asio::awaitable<Result<void, Set>> refuse_staged_changes(const RepositoryRef& repository, std::string_view refusal) {
  auto anchor = co_await load_staged_anchor(repository);
  if (!anchor || !*anchor || **anchor == base::Address{}) co_return Result<void, Set>{};
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(**anchor, *states);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(staged, forward<Set>(std::move(loaded), "Failed to deserialize staged state"));
  auto finding = find_staged_child(staged, *states, kRootNode);
  auto found = co_await std::move(finding);
  VESK_CO_TRY(has_staged, forward<Set>(std::move(found), "Failed to check staged nodes"));
  if (!has_staged) co_return Result<void, Set>{};
  co_return std::unexpected(error_set::new_traced<Set>(error_set::InvalidArguments{std::string(refusal)}));
}

}  // namespace vesk::revision
