/*
 * Crosses from a repository into the repositories its link nodes point to, either for one link or
 * for every link along a path. Both entries end in linked_target, which connects the linked
 * repository and picks the state to work in. The walk feeds each entered target back in as the
 * parent of the next lookup, so nested links need no case of their own.
 */
#include "revision/stage/stage_link_enter.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/errors/internal_errors.h"
#include "revision/repository/remote_connect.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kStageLinkEnterTarget = "vesk_revision::stage";

// Without a link map the state at `address` is opened just for this call and nothing is
// registered. With one, share_linked_state decides which state is used, so two entries into the
// same repository can work on the same one.
asio::awaitable<StageResult<StageTarget>> linked_target(const StageTarget& parent, const StageRun& run,
                                                        NodeId link_node, RepoPath link_path, base::Id16 linked_id,
                                                        base::Address address) {
  RepositoryRef linked = co_await connect_repository_remote(parent.context, linked_id);
  StateRepositoryRef linked_states = repository_states(linked);
  if (!run.link_map) {
    auto opening = co_await deserialize_state(address, *linked_states);
    VESK_CO_TRY(opened, forward<StageError>(std::move(opening), "Failed to deserialize linked state"));
    co_return StageTarget{std::move(linked), std::move(linked_states), std::move(opened)};
  }
  // The holder is the repository the link node lives in, not the one the run began in: for A
  // linking to B and B to C, the entry for C names B. The state field is null because it is not
  // known before share_linked_state answers.
  LinkParentEntry entry{std::move(link_path), nullptr, linked_id, parent.repository->repository_id(), link_node};
  auto loading = share_linked_state(*run.link_map, std::move(entry), *linked_states, address);
  auto sharing = co_await std::move(loading);
  VESK_CO_TRY(state, forward<StageError>(std::move(sharing), "Failed to deserialize revision state"));
  co_return StageTarget{std::move(linked), std::move(linked_states), std::move(state)};
}

}  // namespace

asio::awaitable<StageResult<EnteredLink>> enter_stage_link(const StageTarget& parent, const StageRun& run,
                                                           NodeId link_node, const Node& record, RepoPath link_path) {
  VESK_LOG_DEBUG(kStageLinkEnterTarget, "Transition into link with ID {} at revision {}",
                 base::id16_to_hex_string(record.address.id), base::address32_to_hex_string(record.address.address));
  auto entering = linked_target(parent, run, link_node, std::move(link_path), record.address.id,
                                record.address.address);
  VESK_CO_TRY(target, co_await std::move(entering));
  // In a link's record `child` is a node id of the linked state, so it must be used together with
  // `target` and not with the parent's state.
  co_return EnteredLink{std::move(target), record.child};
}

asio::awaitable<StageResult<EnteredLink>> enter_stage_links_of_path(const StageTarget& parent, const StageRun& run,
                                                                    RepoPath path, bool enter_last) {
  if (!run.link_map) {
    co_return std::unexpected(
        stage_internal_error_from_text("Links not yet implemented, cannot perform actions in other repositories"));
  }
  EnteredLink at{parent, kRootNode};
  RepoPath walked = empty_repo_path();
  // For "a/ext/b" with "ext" a link, "a" and "ext" are found in the parent, the link is entered,
  // and "b" is looked up below its mounted directory. A root path skips the loop and gives the
  // parent's root.
  for (RepoPath rest = path; !rest.is_root();) {
    const std::string component(pop_first_component(rest));
    auto finding = co_await find_child_node(at.target.state, *at.target.repository, hash_name_casefolded(component),
                                            at.root);
    VESK_CO_TRY(child, forward<StageError>(std::move(finding), "Failed to find subnode"));
    // `walked` keeps growing across links, so a nested link is registered under its full path from
    // the root of `parent`.
    walked = child_path(walked, component);
    at.root = child;
    // `at.root` is already set here, so a link at the end of the path is returned as the link node
    // itself, in the repository that holds it.
    if (rest.is_root() && !enter_last) break;
    auto reading = co_await read_node_in_state(at.target.state, *at.target.repository, child);
    VESK_CO_TRY(record, forward<StageError>(std::move(reading), "Failed deserializing state node block"));
    if (!(record.flags & node_flags::Link)) continue;
    auto entering = co_await enter_stage_link(at.target, run, child, record, walked);
    VESK_CO_TRY(entered, std::move(entering));
    at = std::move(entered);
  }
  co_return at;
}

}  // namespace vesk::revision
