/*
 * Opens the configured layers, turns a path below a layer's target directory into a staging item
 * for the layer's repository, and stores the layers that were staged into. A layer's position in
 * the vector from resolve_stage_layers is its number in the other steps: stage_layer_targets keeps
 * that order and store_stage_layers takes such positions in `touched`. Each layer holds a
 * reference to its staged state from loading until store_stage_layers re-parents and writes it, so
 * staging into a layer must have ended by then.
 */
#include "revision/stage/stage_layers.h"

#include <algorithm>
#include <source_location>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "error_set/convert.h"
#include "revision/config/layer_states.h"
#include "revision/content/state_content_access.h"
#include "revision/layer/repository_layer_config.h"
#include "revision/path/resolve.h"
#include "revision/stage/stage_log.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_ref.h"
#include "revision/state/state.h"
#include "revision/state/store_state.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::StageError;

constexpr std::string_view kLayerStateUnreadable = "Failed to deserialize layer state";

// `error` as the source of an `Internal` failure, with one more frame carrying `message`.
template <class E>
error_set::Traced<StageError> internal_stage_failure(error_set::Traced<E>&& error, std::string_view message,
                                                     std::source_location loc = std::source_location::current()) {
  // Boxing gives errors of different types one form that an `Internal` failure can hold as its
  // source. `loc` is a default argument, so it is evaluated at the call and the new frame names
  // the failing step instead of this helper.
  error_set::Traced<error_set::BoxedError> boxed = error_set::into_boxed(std::move(error));
  boxed.trace.push(error_set::TraceFrame::at(loc, error_set::SharedText::copy(message)));
  return error_set::wrap_as_internal<StageError>(std::move(boxed));
}

}  // namespace

void send_stage_stored_event(const base::Id16& repository, const base::Address& address) {
  VeskFileStageEndEventData data{};
  std::copy(repository.bytes.begin(), repository.bytes.end(), data.repository_id.bytes);
  std::copy(address.bytes.begin(), address.bytes.end(), data.staged_state.bytes);
  base::send_call_event_data(VESK_EVENT_FILE_STAGE_LAST, data);
}

asio::awaitable<StageResult<std::vector<ResolvedLayer>>> resolve_stage_layers(RepositoryRef repository) {
  std::vector<ResolvedLayer> resolved;
  auto reading = load_repository_layer_config(repository);
  auto config = co_await std::move(reading);
  if (!config) co_return resolved;  // an unreadable configuration counts as no layers
  for (Layer& layer : config->layers) {
    auto loaded = co_await load_layer_states(repository, layer);
    if (!loaded) co_return std::unexpected(internal_stage_failure(std::move(loaded.error()), kLayerStateUnreadable));
    // Remembered as loaded, because store_stage_layers compares it with the current address to
    // learn whether the layer had anything staged when it was opened.
    const base::Address staged_address = revision_state_address(*loaded->staged);
    StageTarget target{loaded->repository, repository_states(loaded->repository), loaded->staged};
    resolved.push_back(ResolvedLayer{std::move(layer), std::move(target), std::move(loaded->current), staged_address});
  }
  co_return resolved;
}

std::vector<std::string> stage_layer_targets(const std::vector<ResolvedLayer>& layers) {
  std::vector<std::string> targets;
  targets.reserve(layers.size());
  for (const ResolvedLayer& layer : layers) targets.push_back(layer.layer.target_path);
  return targets;
}

// Maps one path on two sides. With target directory "ext/lib", source directory "src/lib" and
// `relative` "a/b.txt", `root` is "ext/lib" under the working tree, `base_path` is "src/lib" in
// the layer repository and `below` is "a/b.txt", so the file ext/lib/a/b.txt is staged as
// src/lib/a/b.txt.
asio::awaitable<StageResult<LayerStageItem>> prepare_layer_stage_item(const RepositoryContext& repository,
                                                                     const ResolvedLayer& layer,
                                                                     std::string relative) {
  auto tree_root = working_tree_path(repository);
  if (!tree_root) {
    co_return std::unexpected(error_set::make_traced(
        StageError(error_set::InvalidArguments{"repository context has no working-tree path"})));
  }
  std::filesystem::path root = *tree_root / layer.layer.target_path;
  auto source = forward<StageError>(repo_path_from_relative(layer.layer.source_path),
                                    "Failed to construct layer relative path");
  VESK_CO_TRY(base_path, std::move(source));
  RepoPath below = empty_repo_path();
  if (!relative.empty()) {
    auto converted = forward<StageError>(repo_path_from_relative(relative), "Failed to construct layer relative path");
    VESK_CO_TRY(path, std::move(converted));
    below = std::move(path);
  }
  const StageTarget& target = layer.target;
  const std::string base_text(base_path.text());
  auto finding = find_node_link(target.state, *target.repository, base_text);
  auto found = co_await std::move(finding);
  VESK_CO_TRY(link, forward<StageError>(std::move(found), "Failed to locate layer source base node"));
  // A node id has meaning only within the state it was found in. The item therefore takes its
  // repository and state from this same reference, and `start_node` stays valid there.
  NodeRef ref{static_cast<int32_t>(link.node), link.repository_id, link.state_address};
  auto resolving = resolve_node_ref(ref, target.repository, target.state);
  auto resolved = co_await std::move(resolving);
  VESK_CO_TRY(opened, forward<StageError>(std::move(resolved), kLayerStateUnreadable));
  VESK_LOG_DEBUG(kFileStageTarget, "Staging path in layer {}: {} / {}", layer.layer.target_path,
                 layer.layer.source_path, below.text());
  StageTarget in_layer{target.context, std::move(opened.first), std::move(opened.second)};
  co_return LayerStageItem{std::move(root), std::move(base_path), std::move(below), std::move(in_layer), link.node};
}

asio::awaitable<StageResult<void>> store_stage_layers(RepositoryRef repository, const std::vector<ResolvedLayer>& layers,
                                                      std::vector<size_t> touched) {
  // std::unique drops only neighbouring duplicates, so the sort must come first: {2, 0, 2} becomes
  // {0, 2, 2} and then {0, 2}, and no layer is stored twice.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (size_t index : touched) {
    const ResolvedLayer& layer = layers.at(index);
    // `layers` is const, but the state behind this reference is not: the setters below change the
    // state that the layer itself holds.
    StateRef staged = layer.target.state;
    const base::Address current_address = revision_state_address(*layer.current);
    set_state_revision_number(*staged, 0);
    set_state_parent(*staged, current_address);
    // Equal addresses mean the state started out as the current revision and still carries that
    // revision's merge parent and metadata, which do not belong to the new staged state. A state
    // that was already staged keeps its own.
    if (current_address == layer.loaded_staged) {
      set_state_merge_parent(*staged, base::Address{});
      set_state_metadata_address(*staged, base::Address{});
    }
    auto storing = store_revision_state(staged, layer.target.repository);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(address, forward<StageError>(std::move(stored), "Failed to serialize staged revision state"));
    // The address is recorded only after the state has been stored, so a failed store leaves the
    // layer configuration as it was.
    if (address != layer.layer.current) {
      auto saving = save_layer_staged_address(repository, layer.layer.target_path, layer.layer.repository, address);
      auto saved = co_await std::move(saving);
      if (!saved) co_return std::unexpected(internal_stage_failure(std::move(saved.error()), "Failed to serialize new layer state"));
    }
    VESK_LOG_DEBUG(kFileStageTarget, "Stored staged state {} for layer at {} currently at {}",
                   base::address32_to_hex_string(address), layer.layer.target_path,
                   base::address32_to_hex_string(layer.layer.current));
    send_stage_stored_event(layer.target.context->repository_id(), address);
  }
  co_return StageResult<void>{};
}

}  // namespace vesk::revision
