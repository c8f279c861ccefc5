/*
 * Prepares a layer for a clone and keeps its entry in the layer configuration file. Resolving goes
 * from the module name to a repository id, from there to the layer revision that matches the main
 * repository's state, and ends with an opened source and the record that describes it. Recording
 * appends such a record to the file, and forgetting undoes the layer's write and then takes the
 * record out again. The target check needs only the caller's choice, so it can run before any
 * connection is made.
 */
#include "revision/clone/clone_layer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/types/typed_bytes.h"
#include "error_set/convert.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"
#include "error_set/traced_text.h"
#include "revision/config/layer_config_file.h"
#include "revision/config/layer_target.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/server_repository_lookup.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;

constexpr std::string_view kCloneLayerTarget = "vesk_revision::repository::clone";
constexpr std::string_view kUnresolved = "Failed to resolve given layer repository";

// A path the caller gave; one that is not a valid repository path stands for the root.
RepoPath input_repo_path(std::string_view text) {
  auto parsed = repo_path_from_relative(text);
  return parsed ? std::move(*parsed) : empty_repo_path();
}

}  // namespace

CloneResult<void> check_clone_layer_target(const CloneLayerChoice& choice) {
  // The path goes through the same conversion as in resolve_clone_layer, so the text judged here
  // is the one that is later recorded. An unparsable path is therefore judged as the root.
  if (is_valid_layer_target(input_repo_path(choice.layer_path).text())) return {};
  return std::unexpected(error_set::new_traced<CloneError>(error_set::NotSupported{fmt::format(
      "cloning with layer {} mounted inside the repository directory; clone without the layer, then add it at "
      "the working-tree root or a directory below it",
      choice.module)}));
}

asio::awaitable<CloneResult<CloneLayer>> resolve_clone_layer(CloneLayerRequest request) {
  // Refers into `request`, which is taken by value and so lives in the coroutine frame across
  // every suspension below.
  const CloneLayerChoice& choice = request.choice;
  if (!request.server) co_return std::unexpected(error_set::internal_from_text<CloneError>(kUnresolved));
  // Only the failure matters here: a main repository that cannot be connected ends the call before
  // the module is looked up.
  auto connecting = co_await get_remote_connection(*request.main);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(connecting), kUnresolved));
  auto looked_up = co_await find_server_repository(*request.server, choice.module);
  VESK_CO_TRY(found, forward<CloneError>(std::move(looked_up), kUnresolved));
  VESK_LOG_INFO(kCloneLayerTarget, "Resolved layer repository: {} -> {}", choice.module, base::id16_to_hex_string(found.id));
  VESK_LOG_INFO(kCloneLayerTarget, "Resolving layer revisions");
  RepositoryRef layer = co_await connect_layer_repository_remote(request.main, found.id);

  auto latest = co_await find_layer_branch_latest_revision(layer, request.branch);
  VESK_CO_TRY(newest, forward<CloneError>(std::move(latest), "Failed to get layer latest revision"));
  // Empty metadata becomes no link at all, so the search and the record see an absent value, not
  // an empty string.
  std::optional<std::string> link;
  if (!choice.metadata.empty()) link = choice.metadata;
  // Yields a pair: `first` is the layer revision to clone, `second` the main revision it was
  // matched with.
  auto matching = co_await resolve_layer_source_revision(newest, link, request.main, layer, request.main_state);
  VESK_CO_TRY(matched, forward<CloneError>(std::move(matching), "Unable to find a matching revision for layer"));
  VESK_LOG_DEBUG(kCloneLayerTarget, "Layer {} found revision {} matching main revision {}", choice.module,
                 base::address32_to_hex_string(matched.first), base::address32_to_hex_string(matched.second));
  // The match may lie at another main revision than the one being cloned. That is no error: it is
  // logged, and the layer revision is used all the same.
  if (matched.second != revision_state_address(*request.main_state)) {
    VESK_LOG_INFO(kCloneLayerTarget, "Using main repository revision {} to match layer metadata {}",
                  base::address32_to_hex_string(matched.second), choice.metadata);
  }

  RepoPath module_path = input_repo_path(choice.module_path);
  RepoPath layer_path = input_repo_path(choice.layer_path);
  auto opening = co_await open_layer_source(layer, matched.first, module_path);
  VESK_CO_TRY(source, forward<CloneError>(std::move(opening), ""));
  // Built before the paths are moved into `resolved`, because it copies their texts. `link` can be
  // moved here since the search above was its last reader.
  Layer record{std::string(layer_path.text()), std::string(module_path.text()), found.id, std::move(link),
               matched.first, base::Address{}};
  CloneLayer resolved{std::move(layer), std::move(source), std::move(module_path), std::move(layer_path),
                      std::move(record)};
  // Reads `resolved`, as the locals it was built from have been moved out by now.
  VESK_LOG_DEBUG(kCloneLayerTarget, "Layer to clone: {}", clone_layer_debug_text(resolved));
  co_return resolved;
}

std::string clone_layer_debug_text(const CloneLayer& layer) {
  std::string out;
  error_set::DebugRecord writer(out, "CloneLayer");
  // Shows the repository id from the record, not the module name the caller gave.
  error_set::append_debug_quoted(writer.field("module"), base::id16_to_hex_string(layer.record.repository));
  error_set::append_debug_quoted(writer.field("module_path"), layer.module_path.text());
  error_set::append_debug_quoted(writer.field("layer_path"), layer.layer_path.text());
  // The optional value is written by hand into the field's text: metadata `a` appears as
  // Some("a"), and absent metadata as None.
  std::string& metadata = writer.field("metadata");
  if (layer.record.metadata) {
    metadata += "Some(";
    error_set::append_debug_quoted(metadata, *layer.record.metadata);
    metadata += ')';
  } else {
    metadata += "None";
  }
  writer.finish();
  return out;
}

namespace {

// The layer file with `layer` dropped from it.
Result<void, error_set::LayerError> drop_layer_record(const std::filesystem::path& root, const Layer& layer) {
  const std::filesystem::path path = layer_config_path_blocking(root);
  auto loaded = load_layer_config_blocking(path);
  // Returning before the save leaves a file that could not be loaded as it was.
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Both the repository and the target path must agree, so the same repository mounted at another
  // path keeps its record. When nothing matches, the list is saved unchanged.
  std::erase_if(loaded->layers, [&](const Layer& recorded) {
    return recorded.repository == layer.repository && recorded.target_path == layer.target_path;
  });
  return save_layer_config_blocking(path, *loaded);
}

}  // namespace

asio::awaitable<void> forget_clone_layer(RepositoryRef repository, Layer layer, LayerWriteRecord before) {
  const std::optional<std::filesystem::path>& root = repository->working_tree_root();
  // Without a working tree there is no layer file, and the call ends before `before` is used.
  if (!root) co_return;
  co_await undo_layer_write(std::move(before));
  // The file work blocks, so it runs as a blocking job. Capturing by reference holds because this
  // coroutine waits for the job, keeping `repository` and `layer` alive in its frame.
  auto forgetting = [&root, &layer] { return drop_layer_record(*root, layer); };
  auto dropped = co_await base::run_blocking(std::move(forgetting));
  // The function returns nothing, so a failure to drop the record reaches the caller only as this
  // warning.
  if (!dropped) {
    VESK_LOG_WARN(kCloneLayerTarget, "Failed to remove the record of layer {}: {}",
                  base::id16_to_hex_string(layer.repository), error_set::traced_to_string(dropped.error()));
  }
}

asio::awaitable<CloneResult<void>> record_clone_layer(RepositoryRef repository, Layer layer) {
  const std::optional<std::filesystem::path>& root = repository->working_tree_root();
  if (!root) {
    co_return std::unexpected(error_set::new_traced<CloneError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  std::filesystem::path path = co_await layer_config_path(*root);
  auto loading = co_await load_layer_config(path);
  VESK_CO_TRY(config, forward<CloneError>(std::move(loading), ""));
  // Appends without looking for an equal entry, so recording the same layer twice leaves two;
  // drop_layer_record removes both. The whole loaded configuration is handed to the save, so
  // nothing else should change the file between the load and the save.
  config.layers.push_back(std::move(layer));
  auto saving = co_await save_layer_config(std::move(path), std::move(config));
  co_return forward<CloneError>(std::move(saving), "");
}

}  // namespace vesk::revision
