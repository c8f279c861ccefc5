/*
 * Reads the working tree's layer configuration and creates one branch in the repository behind
 * each listed layer. The list is loaded first, and a failure there ends the call before any branch
 * is made. Each layer then goes through connecting, loading the state it shows, finding that
 * state's branch, extending that branch's stack and creating the new one. Every step is awaited in
 * turn, so the helpers can borrow the strings, the layer and the context from the caller's
 * suspended frame.
 */
#include "revision/branch/branch_create_layers.h"

#include <utility>

#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/branch/branch_create.h"
#include "revision/branch/branch_resolution.h"
#include "revision/config/layer_config.h"
#include "revision/config/layer_config_file.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/util/time.h"

namespace vesk::revision {
namespace {

using error_set::BranchCreateError;
using CreateResult = Result<void, BranchCreateError>;

constexpr std::string_view kBranchCreateLayersTarget = "vesk_revision::branch::create";

// A context without a working tree has no layer file, and so no layers.
asio::awaitable<Result<LayerConfig, error_set::LayerError>> load_layers(const RepositoryRef& repository) {
  auto root = working_tree_path(*repository);
  if (!root) co_return LayerConfig{};
  auto path = co_await layer_config_path(*root);
  co_return co_await load_layer_config(std::move(path));
}

// The parent comes from the layer's own state, not from the outer repository: the branch named by
// that state's metadata supplies the older part of the stack. State, parent metadata and the
// creation all go through `source`; `repository` serves only to connect.
asio::awaitable<CreateResult> create_in_layer(const RepositoryRef& repository, const Layer& layer,
                                              const std::string& name, const std::string& category,
                                              base::Id16 branch) {
  auto connecting = connect_layer_repository_remote(repository, layer.repository);
  const RepositoryRef source = co_await std::move(connecting);
  const std::string creator = current_call_identity().value_or("");
  const StateRepositoryRef states = repository_states(source);
  auto loaded = co_await deserialize_state(layer.current, *states);
  VESK_CO_TRY(state, forward<BranchCreateError>(std::move(loaded), "deserializing layer current state"));
  auto reading = state_metadata_branch(state, *states);
  const base::Id16 layer_branch = co_await std::move(reading);
  // Checked before the stack is built, since otherwise the branch would be entered as its own
  // parent.
  if (layer_branch == branch) {
    VESK_LOG_DEBUG(kBranchCreateLayersTarget, "Layer for repository {} already on branch, not creating",
                   base::id16_to_hex_string(layer.repository));
    co_return CreateResult{};
  }
  auto parent = co_await sync_branch_metadata(source, layer_branch);
  VESK_CO_TRY(metadata, forward<BranchCreateError>(std::move(parent), "loading layer parent branch metadata"));
  std::vector<BranchStackEntry> stack = read_branch_stack(metadata);
  // The nearest parent goes first: a layer at revision R on branch L, whose stack is [(P, M)],
  // gives [(R, L), (P, M)].
  stack.insert(stack.begin(), BranchStackEntry{revision_state_address(*state), layer_branch});
  NewBranch created{name, branch, std::move(stack), category, creator, static_cast<uint64_t>(now_unix_millis())};
  const BranchCreateOptions options{.validate_only = false, .create_in_links = true};
  auto creating = create_branch(source, std::move(created), options);
  auto outcome = co_await std::move(creating);
  if (outcome) co_return CreateResult{};
  // A clash in a layer becomes an internal error with its own text, so a caller testing for
  // `BranchAlreadyExists` does not take it for a clash in the outer repository.
  if (outcome.error().inner.is<error_set::BranchAlreadyExists>()) {
    co_return std::unexpected(
        error_set::internal_from_text<BranchCreateError>("Failed to create branch in layer, branch already exist"));
  }
  co_return std::unexpected(error_set::trace_error_with_message<BranchCreateError>(
      error_set::into_boxed(std::move(outcome.error())), "creating branch in layer"));
}

}  // namespace

asio::awaitable<CreateResult> create_branch_in_layers(RepositoryRef repository, std::string name, std::string category,
                                                      base::Id16 branch) {
  auto loading = load_layers(repository);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(config, forward<BranchCreateError>(std::move(loaded), "listing layers"));
  VESK_LOG_DEBUG(kBranchCreateLayersTarget, "Creating branch {} for layers {}", name, layer_config_debug_text(config));
  for (const Layer& layer : config.layers) {
    auto creating = create_in_layer(repository, layer, name, category, branch);
    VESK_CO_TRY_VOID(co_await std::move(creating));
  }
  co_return CreateResult{};
}

}  // namespace vesk::revision
