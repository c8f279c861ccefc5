/*
 * Takes the layers through the switch one at a time, after the main repository has moved to its
 * new revision. `switch_branch_in_layers` loads the layer records and the host's paths once, then
 * runs `switch_layer` for each record: deal with a staged state, make sure the layer repository
 * has the branch, choose a revision, hand it to `sync_layer`. `LayerScope` carries the layer and
 * its connected repository through the middle steps. A returned error ends the loop, while a
 * logged failure or a `Skip` counts as success for that layer, so the next one still gets its
 * turn.
 */
#include "revision/sync/branch_switch_layers.h"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/branch/branch_create.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/sync/layer_sync.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

using error_set::CallError;
using SwitchResult = Result<void, CallError>;

constexpr std::string_view kBranchSwitchLayersTarget = "vesk_revision::repository";
constexpr std::string_view kSwitchFailed = "Failed to switch branch in layer";
// Used for the layer's own states and for the main repository's target state alike, so the text
// does not tell which of the two failed to load.
constexpr std::string_view kUnreadableState = "Failed to deserialize repository state";
// Alternative names tried after the first one: that name with "-2" up to "-9".
constexpr int kLastConflictCounter = 9;

std::string switch_layer_id_hex(const base::Id16& id) { return base::id16_to_hex_string(id); }

// Builds a new error from the text alone; the error that led to it is not attached.
error_set::Traced<CallError> switch_failed() { return error_set::internal_from_text<CallError>(kSwitchFailed); }

// The name a layer branch gets when the switched branch's name is taken in the layer repository.
std::string layer_branch_conflict_name(const std::string& name, const base::Id16& layer_repository) {
  // Eight hex digits of the repository id keep the name short: "dev" in a repository whose id
  // starts with 0a1b2c3d becomes "dev-0a1b2c3d".
  return fmt::format("{}-{}", name, switch_layer_id_hex(layer_repository).substr(0, 8));
}

// `Ready` means the layer repository has a branch with the switched id, so a revision can be
// looked up on it. `Skip` ends the work on this layer without an error and without moving its
// files.
enum class LayerBranch { Ready, Skip };

// Refers to a layer owned by the loaded config, so a scope must not outlive the loop in
// `switch_branch_in_layers`.
struct LayerScope {
  const Layer& layer;
  RepositoryRef source;  // the layer repository
};

asio::awaitable<Result<StateRef, CallError>> load_state_of(const RepositoryRef& repository,
                                                          const base::Address& address) {
  const StateRepositoryRef states = repository_states(repository);
  auto loading = deserialize_state(address, *states);
  auto loaded = co_await std::move(loading);
  co_return forward<CallError>(std::move(loaded), kUnreadableState);
}

// The new branch always takes the switched branch's id, and only its name may differ, because
// later lookups in the layer repository go by id. The result is returned as it comes, so that
// callers can tell a taken name from other failures.
asio::awaitable<BranchResult<CreatedBranch>> create_layer_branch(const LayerScope& scope, std::string name,
                                                                 const LayerBranchSwitch& request,
                                                                 std::vector<BranchStackEntry> stack) {
  // A call without an identity records an empty creator.
  const std::string creator = current_call_identity().value_or(std::string());
  NewBranch branch{std::move(name), request.branch, std::move(stack), std::string(), creator,
                   static_cast<uint64_t>(now_unix_millis())};
  const BranchCreateOptions options{.validate_only = false, .create_in_links = true};
  auto creating = create_branch(scope.source, std::move(branch), options);
  co_return co_await std::move(creating);
}

// The switched branch's name is taken in the layer repository by another branch: the branch is made
// under the first free alternative name.
asio::awaitable<Result<LayerBranch, CallError>> create_under_conflict_name(const LayerScope& scope,
                                                                           const LayerBranchSwitch& request,
                                                                           const std::vector<BranchStackEntry>& stack) {
  const std::string first = layer_branch_conflict_name(request.name, scope.layer.repository);
  for (int counter = 1; counter <= kLastConflictCounter; ++counter) {
    // With "dev-0a1b2c3d" as the first name, the second round tries "dev-0a1b2c3d-2" and the ninth
    // and last "dev-0a1b2c3d-9".
    std::string name = counter == 1 ? first : fmt::format("{}-{}", first, counter);
    auto creating = create_layer_branch(scope, name, request, stack);
    auto created = co_await std::move(creating);
    if (created) {
      VESK_LOG_DEBUG(kBranchSwitchLayersTarget, "Created branch {} in layer {} (name conflict)", name, switch_layer_id_hex(scope.layer.repository));
      co_return LayerBranch::Ready;
    }
    // Another name only helps against a name clash, so any other error stops the search at once.
    if (!created.error().inner.is<error_set::BranchAlreadyExists>()) co_return std::unexpected(switch_failed());
  }
  co_return std::unexpected(switch_failed());
}

// The layer's branch for the switched one: already there, made now from the layer's current
// revision, or not needed because the layer's revision already lies on the switched branch.
asio::awaitable<Result<LayerBranch, CallError>> ensure_layer_branch(const LayerScope& scope,
                                                                    const LayerBranchSwitch& request) {
  // The check goes by id, not by name: a branch that an earlier switch made under an alternative
  // name is found here and not made again.
  auto checking = load_branch_metadata_address(scope.source, request.branch);
  const bool present = co_await std::move(checking);
  if (present) co_return LayerBranch::Ready;
  VESK_CO_TRY(current, co_await load_state_of(scope.source, scope.layer.current));
  const StateRepositoryRef states = repository_states(scope.source);
  auto reading = state_metadata_branch(current, *states);
  const base::Id16 layer_branch = co_await std::move(reading);
  if (layer_branch == request.branch) co_return LayerBranch::Skip;

  // The branch the layer's revision lies on becomes the parent, and its metadata supplies the
  // older part of the new branch's stack.
  auto syncing = sync_branch_metadata(scope.source, layer_branch);
  auto synced = co_await std::move(syncing);
  auto parent = forward<CallError>(std::move(synced), "Failed to load branch metadata");
  if (!parent) {
    VESK_LOG_WARN(kBranchSwitchLayersTarget, "Failed to create branch in layer {}: {}", switch_layer_id_hex(scope.layer.repository),
                  error_set::traced_to_string(parent.error()));
    co_return LayerBranch::Skip;
  }
  std::vector<BranchStackEntry> stack = read_branch_stack(*parent);
  // The newest branch point goes in front. If the layer stands at revision r7 of branch B, and B's
  // own stack is [(r2, A)], the new stack is [(r7, B), (r2, A)].
  stack.insert(stack.begin(), BranchStackEntry{scope.layer.current, layer_branch});
  // The stack is passed as a copy, since the attempts under other names below need it again.
  auto creating = create_layer_branch(scope, request.name, request, stack);
  auto created = co_await std::move(creating);
  if (created) {
    VESK_LOG_DEBUG(kBranchSwitchLayersTarget, "Created branch {} in layer {}", request.name, switch_layer_id_hex(scope.layer.repository));
    co_return LayerBranch::Ready;
  }
  if (!created.error().inner.is<error_set::BranchAlreadyExists>()) {
    VESK_LOG_WARN(kBranchSwitchLayersTarget, "Failed to create branch in layer {}: {}", switch_layer_id_hex(scope.layer.repository),
                  error_set::traced_to_string(created.error()));
    co_return LayerBranch::Skip;
  }
  // The name may belong to the very branch that was wanted, even though the check by id did not
  // find it. Only a holder with a different id is a real conflict.
  auto resolving = resolve_branch_id_by_name(scope.source, request.name);
  auto holder = co_await std::move(resolving);
  if (!holder) co_return std::unexpected(switch_failed());
  if (*holder == request.branch) co_return LayerBranch::Ready;
  co_return co_await create_under_conflict_name(scope, request, stack);
}

// The layer revision that goes with the switched-to main revision; none leaves the layer alone.
asio::awaitable<Result<std::optional<base::Address>, CallError>> layer_revision_for(const LayerScope& scope,
                                                                                   const RepositoryRef& repository,
                                                                                   const LayerBranchSwitch& request) {
  auto finding = find_layer_branch_latest_revision(scope.source, request.branch);
  auto latest = co_await std::move(finding);
  if (!latest) co_return std::nullopt;
  // A layer without metadata has nothing to match against main revisions, so it takes the newest
  // revision on the branch, and the main state is not loaded.
  if (!scope.layer.metadata) co_return *latest;
  VESK_CO_TRY(target, co_await load_state_of(repository, request.target));
  auto matching = resolve_layer_source_revision(*latest, scope.layer.metadata, repository, scope.source, target);
  auto matched = co_await std::move(matching);
  if (!matched) {
    VESK_LOG_WARN(kBranchSwitchLayersTarget, "Failed to sync layer {}: {}", switch_layer_id_hex(scope.layer.repository),
                  error_set::traced_to_string(matched.error()));
    co_return std::nullopt;
  }
  // The pair also names the main revision that was matched. It is not used here, as the main
  // repository has already been switched; `resolve_layer_revisions` does use it.
  co_return matched->first;
}

// A staged state of the layer's own blocks the switch, unless it is to be dropped.
asio::awaitable<SwitchResult> check_layer_staged(const RepositoryRef& repository, const Layer& layer, bool force) {
  // A zero address means nothing is staged, and a staged address equal to the current revision
  // holds no change of its own.
  if (layer.staged == base::Address{} || layer.staged == layer.current) co_return SwitchResult{};
  if (!force) {
    co_return std::unexpected(error_set::internal_from_text<CallError>(
        "Layer has uncommitted staged changes, commit or use --force"));
  }
  auto clearing = save_layer_staged_address(repository, layer.target_path, layer.repository, base::Address{});
  auto cleared = co_await std::move(clearing);
  co_return forward<CallError>(std::move(cleared), kSwitchFailed);
}

asio::awaitable<SwitchResult> switch_layer(const RepositoryRef& repository, const Layer& layer,
                                           const LayerBranchSwitch& request, const HostPaths& host) {
  // Comes first, so that a refused layer gets no new branch and none of its files are touched.
  VESK_CO_TRY_VOID(co_await check_layer_staged(repository, layer, request.force));
  auto connecting = connect_layer_repository_remote(repository, layer.repository);
  RepositoryRef source = co_await std::move(connecting);
  const LayerScope scope{layer, std::move(source)};
  auto ensuring = ensure_layer_branch(scope, request);
  VESK_CO_TRY(branch, co_await std::move(ensuring));
  if (branch == LayerBranch::Skip) co_return SwitchResult{};
  auto choosing = layer_revision_for(scope, repository, request);
  VESK_CO_TRY(revision, co_await std::move(choosing));
  // A layer already at the chosen revision needs neither a file sync nor a new record.
  if (!revision || *revision == layer.current) co_return SwitchResult{};
  SyncOptions options;
  // Only `reset` is passed on, the other options keep their defaults; `force` has done its work in
  // the staged check.
  options.reset = request.reset;
  const LayerSyncEntry entry{layer, *revision};
  auto syncing = sync_layer(entry, repository, options, host);
  auto synced = co_await std::move(syncing);
  // Logged and not returned, so that one layer whose files cannot be moved does not keep the later
  // layers from switching.
  if (!synced) {
    VESK_LOG_WARN(kBranchSwitchLayersTarget, "Failed to sync layer {}: {}", switch_layer_id_hex(layer.repository),
                  error_set::traced_to_string(synced.error()));
  }
  co_return SwitchResult{};
}

}  // namespace

asio::awaitable<SwitchResult> switch_branch_in_layers(RepositoryRef repository, LayerBranchSwitch request) {
  auto loading = load_repository_layer_config(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(config, forward<CallError>(std::move(loaded), kSwitchFailed));
  if (config.layers.empty()) co_return SwitchResult{};
  // The host's anchors name the switched-to revision by now: its paths and its staged ones stay its own.
  auto reading = load_host_paths(repository, std::vector<StateRef>());
  auto read = co_await std::move(reading);
  VESK_CO_TRY(host, forward<CallError>(std::move(read), kSwitchFailed));
  // The layer, the request and the host paths are passed by reference into each step. They live in
  // this coroutine's frame, which stays alive while the step is awaited.
  for (const Layer& layer : config.layers) {
    auto switching = switch_layer(repository, layer, request, host);
    VESK_CO_TRY_VOID(co_await std::move(switching));
  }
  co_return SwitchResult{};
}

}  // namespace vesk::revision
