/*
 * Turns a requested branch into local records by one of two paths. When the id already leads to
 * readable metadata, the old branch is restored: its record is completed and its name mapped
 * again, with the head left alone. Otherwise the parent is checked, the linked repositories may
 * get the branch first, and the head that comes out of that goes into the new records. The order
 * matters because the head is not known until the links have been handled.
 */
#include "revision/branch/branch_create.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/messages/context.h"
#include "revision/branch/branch_create_links.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_parent.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/repository_metadata.h"
#include "revision/state/current_states.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::BranchError;

constexpr std::string_view kTarget = "vesk_revision::branch";

BranchFailure internal(std::string_view text) { return error_set::internal_from_text<BranchError>(text); }

std::string stack_debug_text(const std::vector<BranchStackEntry>& stack) {
  std::string out = "[";
  for (const BranchStackEntry& entry : stack) {
    // The opening bracket makes the length 1, so a longer text means an entry is already there and
    // needs a separator; an empty stack gives "[]".
    if (out.size() > 1) out += ", ";
    out += fmt::format("BranchStackEntry {{ branch_point: {}, parent: {} }}",
                       base::address32_to_hex_string(entry.branch_point), base::id16_to_hex_string(entry.parent));
  }
  return out + "]";
}

// False when `name` maps to another branch that still has metadata: the name is taken. A mapping to
// an id without metadata is stale and will be overwritten.
asio::awaitable<BranchResult<void>> check_name_free(const RepositoryRef& repository, const std::string& name) {
  auto mapped = co_await resolve_branch_id_by_name(repository, name);
  // A lookup that fails for whatever reason counts as a free name.
  if (!mapped) co_return BranchResult<void>{};
  auto metadata = co_await resolve_branch_metadata_address(repository, *mapped);
  if (metadata) {
    VESK_LOG_DEBUG(kTarget, "Branch name {} already exists with ID {}", name, base::id16_to_hex_string(*mapped));
    co_return std::unexpected(error_set::new_traced<BranchError>(error_set::BranchAlreadyExists{name}));
  }
  VESK_LOG_DEBUG(kTarget, "Stale name mapping for {} -> {}, metadata missing", name, base::id16_to_hex_string(*mapped));
  co_return BranchResult<void>{};
}

// Brings back a branch whose id still has metadata: under `branch.name`, completed where the record
// lacks category, creator or creation time. The old name must no longer lead anywhere.
asio::awaitable<BranchResult<CreatedBranch>> restore_branch(RepositoryRef repository, NewBranch branch, MetadataBlob blob) {
  const std::string id_hex = base::id16_to_hex_string(branch.id);
  auto stored_name = read_branch_name(blob);
  // An unreadable name is treated like an empty one: the branch is restored as partial, without
  // the test for an old mapping.
  const std::string old_name = stored_name ? std::move(*stored_name) : std::string();
  if (old_name.empty()) {
    VESK_LOG_INFO(kTarget, "Restoring branch with partial metadata as '{}' ({})", branch.name, id_hex);
  } else if (old_name == branch.name) {
    VESK_LOG_INFO(kTarget, "Restoring deleted branch '{}' ({})", branch.name, id_hex);
  } else {
    // If the old name still resolves, restoring under the new one would leave two names leading to
    // the same id. The requested name itself was already tested by `check_name_free`.
    auto old_mapping = co_await resolve_branch_id_by_name(repository, old_name);
    if (old_mapping) {
      VESK_LOG_ERROR(kTarget, "Branch ID {} already exists under name '{}'", id_hex, old_name);
      co_return std::unexpected(error_set::new_traced<BranchError>(error_set::BranchAlreadyExists{old_name}));
    }
    VESK_LOG_INFO(kTarget, "Restoring deleted branch '{}' as '{}' ({})", old_name, branch.name, id_hex);
  }
  // Tracks whether the blob differs from the stored record, so that an unchanged one is not
  // written again.
  bool changed = false;
  if (old_name != branch.name) {
    auto renamed = metadata_blob_set_string(blob, "name", branch.name);
    VESK_CO_TRY_VOID(
        forward<BranchError>(std::move(renamed), error_set::msg::branch::kFailedToUpdateBranchNameMetadata));
    changed = true;
  }
  VESK_CO_TRY(patched, patch_branch_metadata(blob, branch.category, branch.creator, branch.created));
  // Patching may find nothing to fill in, which must not hide an earlier rename: a new name with a
  // complete record still gives true.
  changed = patched || changed;
  if (changed) {
    auto stored = co_await store_branch_metadata(repository, branch.id, std::move(blob));
    if (!stored) co_return std::unexpected(std::move(stored.error()));
  }
  // The mapping is written even when the metadata was unchanged, since it is what makes the branch
  // reachable by name again. It comes last, so a failed metadata write leaves the name unmapped.
  VESK_CO_TRY_VOID(co_await store_branch_name_mapping(std::move(repository), branch.name, branch.id));
  co_return CreatedBranch{branch.id, base::Address{}, std::nullopt};
}

// A branch that starts before the first revision may only come from the repository's default branch.
asio::awaitable<BranchResult<void>> check_start_of_history(RepositoryRef repository, base::Id16 parent) {
  auto loading = load_repository_metadata_record(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(metadata,
              forward<BranchError>(std::move(loaded), "Failed to load repository metadata for parent validation"));
  // A zero parent id passes too, but only after the repository record has loaded; a load failure
  // refuses the branch either way.
  if (parent != base::Id16{} && parent != metadata.default_branch) {
    VESK_LOG_ERROR(kTarget, "Zero parent revision but parent branch is not default branch");
    co_return std::unexpected(internal("Invalid parent"));
  }
  co_return BranchResult<void>{};
}

// Both parent checks run as tasks; the first failure to finish wins, and all are awaited.
asio::awaitable<BranchResult<void>> validate_parent(const RepositoryRef& repository, const NewBranch& branch) {
  if (branch.stack.empty()) co_return BranchResult<void>{};
  base::JoinSet<BranchResult<void>> checks;
  checks.spawn(check_branch_parent(repository, branch.stack, branch.id));
  // Only the nearest parent decides this: a zero branch point deeper in the stack does not add the
  // second check.
  if (branch.stack.front().branch_point == base::Address{}) {
    checks.spawn(check_start_of_history(repository, branch.stack.front().parent));
  }
  auto joining = checks.join_all();
  auto outcomes = co_await std::move(joining);
  for (auto& outcome : outcomes) {
    // The outer result tells whether the task itself ran to its end, the inner one what the check
    // decided; the check's own error is passed on unchanged.
    if (!outcome) co_return std::unexpected(internal("Task failed"));
    if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  }
  co_return BranchResult<void>{};
}

// The name is put into shared storage first because the event data holds only a pointer to its
// characters, and that storage is handed over with the event.
void send_created_event(std::string name, const base::Address& latest, bool latest_changed) {
  auto held = std::make_shared<std::string>(std::move(name));
  VeskBranchCreateEventData data{};
  data.branch_name = VeskCString{held->c_str(), held->size()};
  std::memcpy(data.latest, latest.bytes.data(), sizeof data.latest);
  data.latest_changed = latest_changed ? 1 : 0;
  base::send_call_event_data(VESK_EVENT_BRANCH_CREATE, data, held);
}

// Metadata goes before the name mapping because `check_name_free` takes a mapping to an id without
// metadata for stale and lets another branch claim the name.
asio::awaitable<BranchResult<void>> write_new_branch_records(const RepositoryRef& repository, const NewBranch& branch,
                                                             base::Address head) {
  MetadataBlob blob = new_metadata_buffer();
  VESK_CO_TRY_VOID(populate_branch_metadata(blob, branch.id, branch.name, branch.category, branch.creator,
                                            branch.created, branch.stack));
  auto stored = co_await store_branch_metadata(repository, branch.id, std::move(blob));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  VESK_CO_TRY_VOID(co_await store_branch_name_mapping(repository, branch.name, branch.id));
  co_return co_await store_branch_head(repository, branch.id, head, false);
}

struct WorkingLinks {
  StateRef start;                  // the branch point's state
  std::optional<StateRef> staged;  // the staged state, when the staged anchor names one of its own
  base::Id16 branch;               // the current branch
};

// The states whose links the new branch follows. A layer or a linked repository reached through its
// host has no anchors of its own: the branch point is the state its files show, and the branch it
// starts from is its parent.
asio::awaitable<BranchResult<WorkingLinks>> working_links_state(const RepositoryRef& repository,
                                                                const BranchStackEntry& start) {
  constexpr std::string_view kAnchorFailure = "Failed to deserialize current revision anchor";
  const StateRepositoryRef states = repository_states(repository);
  if (repository->is_layer() || repository->is_linked()) {
    auto opening = co_await deserialize_state(start.branch_point, *states);
    VESK_CO_TRY(state, forward<BranchError>(std::move(opening), "Failed to list links"));
    co_return WorkingLinks{std::move(state), std::nullopt, start.parent};
  }
  RepositoryAnchors anchors(repository);
  auto loading = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(loaded, forward<BranchError>(std::move(loading), kAnchorFailure));
  // The state loader hands back states without the branch, so the anchor is read once more for its
  // branch id.
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<BranchError>(std::move(anchor), kAnchorFailure));
  co_return WorkingLinks{std::move(loaded.current), std::move(loaded.staged), current.branch};
}

asio::awaitable<BranchResult<LinkedBranchHeads>> create_in_linked_repositories(const RepositoryRef& repository,
                                                                               const NewBranch& branch) {
  // Needs a stack with at least one entry. `create_branch` ensures this by calling only for a
  // non-zero branch point, which an empty stack cannot give.
  const BranchStackEntry& start = branch.stack.front();
  VESK_CO_TRY(working, co_await working_links_state(repository, start));
  LinkedBranchRequest request{branch.name,        branch.category,          branch.id,
                              working.branch,     start.branch_point,       std::move(working.start),
                              std::move(working.staged)};
  auto creating = create_linked_branches(repository, std::move(request));
  VESK_CO_TRY(heads, co_await std::move(creating));
  VESK_LOG_DEBUG(kTarget, "Created linked branches, new latest {}", base::address32_to_hex_string(heads.head));
  co_return heads;
}

}  // namespace

asio::awaitable<BranchResult<CreatedBranch>> create_branch(RepositoryRef repository, NewBranch branch,
                                                           BranchCreateOptions options) {
  if (!is_valid_branch_name(branch.name)) co_return std::unexpected(internal("Invalid name"));
  VESK_CO_TRY_VOID(co_await check_name_free(repository, branch.name));

  auto known = co_await resolve_branch_metadata_address(repository, branch.id);
  if (known) {
    auto blob = co_await decode_branch_metadata(repository, *known);
    // Metadata that is found but cannot be decoded does not end the call: the id is then handled
    // as new and gets a fresh record.
    if (blob) co_return co_await restore_branch(std::move(repository), std::move(branch), std::move(*blob));
  }

  VESK_CO_TRY_VOID(co_await validate_parent(repository, branch));
  const base::Address branch_point = branch.stack.empty() ? base::Address{} : branch.stack.front().branch_point;
  // Without a move in the links, the head is the branch point itself and no staged anchor is
  // proposed.
  LinkedBranchHeads heads{branch_point, std::nullopt};
  if (!options.validate_only) {
    VESK_LOG_DEBUG(kTarget, "Creating branch {} {} with stack {} at signature {}", branch.name,
                   base::id16_to_hex_string(branch.id), stack_debug_text(branch.stack),
                   base::address32_to_hex_string(branch_point));
    if (options.create_in_links && branch_point != base::Address{}) {
      VESK_CO_TRY(linked_heads, co_await create_in_linked_repositories(repository, branch));
      // Replaces both values together, since the staged state returned here belongs to the head
      // returned with it.
      heads = std::move(linked_heads);
    }
    VESK_CO_TRY_VOID(co_await write_new_branch_records(repository, branch, heads.head));
  }
  // The flag compares the final head with the branch point: starting at A, a link move that
  // records B reports B with the flag 1, and no move reports A with 0. A root branch or one with a
  // zero branch point sends nothing.
  if (branch_point != base::Address{}) send_created_event(branch.name, heads.head, heads.head != branch_point);
  co_return CreatedBranch{branch.id, heads.head, heads.staged};
}

}  // namespace vesk::revision
