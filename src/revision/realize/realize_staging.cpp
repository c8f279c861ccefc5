#include "revision/realize/realize_staging.h"

#include <utility>

#include "error_set/messages/context.h"
#include "revision/content/call_switches.h"
#include "revision/stage/stage_single_path.h"

namespace vesk::revision {
namespace {

}  // namespace

asio::awaitable<RealizeResult<void>> stage_realized_node(RepositoryRef repository, StateRef staged, RepoPath path,
                                                         Node record, uint16_t filter_flags) {
  StageTarget target = stage_target_of(std::move(repository), std::move(staged));
  StageRunRef run = new_stage_run(current_call_forces());
  auto staging = stage_single_path(std::move(target), std::move(path), record, std::move(run), filter_flags);
  auto staged_path = co_await std::move(staging);
  VESK_CO_TRY_VOID(forward<error_set::RealizeError>(std::move(staged_path),
                                                    error_set::msg::fs_realize::kFailedToStageChange));
  co_return RealizeResult<void>{};
}

}  // namespace vesk::revision
