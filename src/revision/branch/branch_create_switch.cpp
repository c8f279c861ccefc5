/*
 * Creates a branch from the working copy's current revision and then points the anchors at it.
 * Control runs from reading the starting point, through building the parent stack and creating in
 * the repository and then the layers, to writing the anchors. A failed step returns early, so the
 * anchors are reached only when both creations succeeded. `Starting` carries the old position
 * across these steps, and what the creation returned takes precedence over it at the end.
 */
#include "revision/branch/branch_create_switch.h"

#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/error_replacement.h"
#include "error_set/traced_text.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_archive.h"
#include "revision/branch/branch_create.h"
#include "revision/branch/branch_create_layers.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/instance_id.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/current_states.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

using error_set::BranchCreateError;
using CreateResult = Result<void, BranchCreateError>;
using CreatedResult = Result<CreatedBranch, BranchCreateError>;

// Where the working copy stood before anything was created. A zero `revision` means there is
// nothing to branch from; an empty `staged` means no staged state was loaded.
struct Starting {
  base::Address revision;
  base::Id16 branch;
  std::optional<base::Address> staged;
};

// The branch is taken from the current anchor, the two addresses from the loaded states. Nothing
// is created here, and a failure of either load carries the same context text.
asio::awaitable<Result<Starting, BranchCreateError>> load_starting_point(const RepositoryRef& repository) {
  constexpr std::string_view kContext = "deserializing current and staged state";
  auto anchor = co_await load_current_anchor(repository);
  VESK_CO_TRY(current, forward<BranchCreateError>(std::move(anchor), kContext));
  RepositoryAnchors anchors(repository);
  const StateRepositoryRef states = repository_states(repository);
  auto loaded = co_await load_current_and_staged_states(anchors, *states);
  VESK_CO_TRY(both, forward<BranchCreateError>(std::move(loaded), kContext));
  Starting starting{revision_state_address(*both.current), current.branch, std::nullopt};
  if (both.staged) starting.staged = revision_state_address(**both.staged);
  co_return starting;
}

// Removes the branch holding `name` locally and, when connected, on the server; only the failure to
// find it stops the replacement.
asio::awaitable<CreateResult> remove_existing_branch(const RepositoryRef& repository, const std::string& name) {
  auto resolving = resolve_branch(repository, name);
  auto resolved = co_await std::move(resolving);
  // Whatever the reason for the failed lookup, the caller gets the same refusal as for a taken
  // name without `force`.
  if (!resolved) {
    co_return std::unexpected(error_set::new_traced<BranchCreateError>(error_set::BranchAlreadyExists{name}));
  }
  auto removed = co_await remove_branch_records(repository, resolved->id);
  // A failed local removal is only logged; whether the name is free is then decided by the retried
  // creation.
  if (!removed) {
    error_set::log_replaced_error(base::LogLevel::Debug, "Failed to delete existing local branch", removed.error());
  }
  auto connection = co_await get_remote_connection(*repository);
  if (connection) {
    auto deleting = delete_remote_branch(std::move(*connection), repository->repository_id(), resolved->id);
    co_await std::move(deleting);
  }
  co_return CreateResult{};
}

// Has no successful result: it ends in `BranchAlreadyExists`, or in the layer failure when a layer
// fails first.
asio::awaitable<CreatedResult> refuse_taken_name(const RepositoryRef& repository, const NewBranch& branch) {
  auto layering = create_branch_in_layers(repository, branch.name, branch.category, branch.id);
  VESK_CO_TRY_VOID(co_await std::move(layering));
  co_return std::unexpected(error_set::new_traced<BranchCreateError>(error_set::BranchAlreadyExists{branch.name}));
}

// Creates the branch in the repository itself; a taken name is replaced with `force`.
asio::awaitable<CreatedResult> create_in_repository(const RepositoryRef& repository, NewBranch branch, bool force) {
  const BranchCreateOptions options{.validate_only = false, .create_in_links = true};
  branch.created = static_cast<uint64_t>(now_unix_millis());
  // Passed without a move, because the refusal and the retry below still need the name, id and
  // stack.
  auto creating = create_branch(repository, branch, options);
  auto created = co_await std::move(creating);
  if (created) co_return *created;
  // Only a clash goes on to the refusal or the replacement; other errors leave here with their
  // cause boxed inside.
  if (!created.error().inner.is<error_set::BranchAlreadyExists>()) {
    co_return std::unexpected(error_set::trace_error_with_message<BranchCreateError>(
        error_set::into_boxed(std::move(created.error())), "creating branch"));
  }
  if (!force) co_return co_await refuse_taken_name(repository, branch);
  VESK_CO_TRY_VOID(co_await remove_existing_branch(repository, branch.name));
  branch.created = static_cast<uint64_t>(now_unix_millis());
  // There is one retry and no loop: a second clash is returned as an error with this context.
  auto retrying = create_branch(repository, std::move(branch), options);
  auto retried = co_await std::move(retrying);
  co_return forward<BranchCreateError>(std::move(retried), "retrying branch creation after delete");
}

// The current anchor names the head the creation wrote: when moving the links onto the new branch
// recorded a revision, that revision (also its staged anchor, or the parent of the staged state
// carried onto it), so that the first commit on the branch builds on its head. Only here, after
// every step of the creation, do the anchors change.
asio::awaitable<CreateResult> switch_anchors(const RepositoryRef& repository, const Starting& starting,
                                             const CreatedBranch& created) {
  // The state stored by the creation wins over the one staged before. If S was staged and the
  // creation stored it again as S2, the anchor gets S2; if the creation reports none, S is written
  // again. With neither, the staged anchor is not touched.
  const std::optional<base::Address> staged_state = created.staged ? created.staged : starting.staged;
  if (staged_state) {
    auto staged = co_await store_staged_anchor(repository, *staged_state);
    VESK_CO_TRY_VOID(forward<BranchCreateError>(std::move(staged), "storing staged anchor"));
  }
  auto anchored = co_await store_current_anchor_branch(repository, created.id);
  VESK_CO_TRY_VOID(forward<BranchCreateError>(std::move(anchored), "storing current anchor branch"));
  // A zero head means the creation reported none, so the anchor keeps the starting revision.
  const base::Address current_revision = created.head != base::Address{} ? created.head : starting.revision;
  auto current = co_await store_current_anchor(repository, current_revision);
  co_return forward<BranchCreateError>(std::move(current), "storing current anchor");
}

}  // namespace

asio::awaitable<CreateResult> create_and_switch_branch(RepositoryRef repository, BranchCreateRequest request) {
  auto loading = load_starting_point(repository);
  VESK_CO_TRY(starting, co_await std::move(loading));
  // Must come before the stack is built, as its first entry would otherwise name a zero revision.
  if (starting.revision == base::Address{}) {
    co_return std::unexpected(error_set::internal_from_text<BranchCreateError>(
        "Unable to create a branch without a previous revision, commit something first"));
  }
  // Chosen once, so that the repository, its layers and the anchor all get the same id.
  const base::Id16 id = request.id.value_or(new_instance_id());
  const std::string creator = current_call_identity().value_or("");
  auto parent = co_await sync_branch_metadata(repository, starting.branch);
  VESK_CO_TRY(parent_metadata, forward<BranchCreateError>(std::move(parent), "loading parent branch metadata"));
  std::vector<BranchStackEntry> stack = read_branch_stack(parent_metadata);
  // The current position becomes the nearest parent: at revision R on branch B with stack [(P,
  // A)], the new stack is [(R, B), (P, A)].
  stack.insert(stack.begin(), BranchStackEntry{starting.revision, starting.branch});

  // The zero creation time is a placeholder that `create_in_repository` overwrites before each
  // attempt. Name and category are copied, since the layers need them afterwards.
  NewBranch branch{request.name, id, std::move(stack), request.category, creator, 0};
  auto creating = create_in_repository(repository, std::move(branch), request.force);
  VESK_CO_TRY(created, co_await std::move(creating));
  // Reached only when the repository has the new branch; a refused name has already been through
  // the layers and returned above. If a layer fails here, the working copy stays on its old
  // branch, while the new one remains in the repository.
  auto layering = create_branch_in_layers(repository, request.name, request.category, id);
  VESK_CO_TRY_VOID(co_await std::move(layering));
  co_return co_await switch_anchors(repository, starting, created);
}

}  // namespace vesk::revision
