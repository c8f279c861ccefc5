#include "revision/stage/stage_link_enter.h"

#include <optional>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/errors/internal_errors.h"
#include "revision/repository/remote_connect.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageTarget = "vesk_revision::stage";

// Whether the run may enter a link of `parent`: it needs a link map to record the link, and the
// operation re-points only links of the repository it stages, not links inside linked ones.
StageResult<void> check_enterable(const StageTarget& parent, const StageRun& run) {
  if (!run.link_map) {
    return std::unexpected(
        stage_internal_error_from_text("Links not yet implemented, cannot perform actions in other repositories"));
  }
  if (run.link_map->find_link_parent(parent.context->repository_id())) {
    return std::unexpected(stage_internal_error_from_text("Link nodes inside a link are not supported"));
  }
  return {};
}

asio::awaitable<StageResult<StageTarget>> linked_target(const StageTarget& parent, const StageRun& run,
                                                        NodeId link_node, RepoPath link_path, base::Id16 linked_id,
                                                        base::Address address) {
  RepositoryRef linked = co_await connect_repository_remote(parent.context, linked_id);
  StateRepositoryRef linked_states = repository_states(linked);
  LinkParentEntry entry{std::move(link_path), nullptr, linked_id, parent.context->repository_id(), link_node};
  auto loading = share_linked_state(*run.link_map, std::move(entry), *linked_states, address);
  auto sharing = co_await std::move(loading);
  VESK_CO_TRY(state, forward<StageError>(std::move(sharing), "Failed to deserialize revision state"));
  co_return StageTarget{std::move(linked), std::move(linked_states), std::move(state)};
}

}  // namespace

asio::awaitable<StageResult<EnteredLink>> enter_stage_link(const StageTarget& parent, const StageRun& run,
                                                           NodeId link_node, const Node& record, RepoPath link_path) {
  VESK_CO_TRY_VOID(check_enterable(parent, run));
  VESK_LOG_DEBUG(kStageTarget, "Transition into link with ID {} at revision {}",
                 base::id16_to_hex_string(record.address.id), base::address32_to_hex_string(record.address.address));
  auto entering = linked_target(parent, run, link_node, std::move(link_path), record.address.id,
                                record.address.address);
  VESK_CO_TRY(target, co_await std::move(entering));
  co_return EnteredLink{std::move(target), record.child};
}

asio::awaitable<StageResult<StageTarget>> enter_stage_link_of_path(const StageTarget& parent, const StageRun& run,
                                                                   const RepoPath& path, base::Id16 linked_id,
                                                                   base::Address address) {
  VESK_CO_TRY_VOID(check_enterable(parent, run));
  auto finding = co_await find_enclosing_link_node(parent.state, *parent.repository, path.text(), linked_id);
  VESK_CO_TRY(link_node, forward<StageError>(std::move(finding), "Failed to find subnode"));
  auto naming = co_await node_path_in_state(parent.state, *parent.repository, link_node);
  VESK_CO_TRY(link_text, forward<StageError>(std::move(naming), "Failed to resolve node path in state"));
  co_return co_await linked_target(parent, run, link_node, repo_path_from_str(link_text), linked_id, address);
}

}  // namespace vesk::revision
