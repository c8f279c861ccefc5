// The body of vesk_repository_clone: the call's arguments turned into a clone request (the
// normalised working-tree root and view, the shared store to use, the clone's options and the
// call's switches), then the engine's clone.
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "api/repository/create_bodies.h"
#include "api/revision/call_lookup.h"
#include "revision/clone/clone_repository.h"
#include "revision/config/global_config.h"
#include "revision/path/resolve.h"

namespace vesk::api {
namespace {

using error_set::CloneError;

// An empty view never has its pointer read, so a null pointer with length 0 is accepted. The
// result still points into the caller's memory, so whatever must last has to be copied.
std::string_view view_text(const VeskStringView& view) {
  return view.len == 0 ? std::string_view() : std::string_view(view.ptr, view.len);
}

// A null array gives an empty list whatever its length says. Entries of length 0 are kept as empty
// strings, so positions and count match the caller's array.
std::vector<std::string> clone_texts_of(const VeskStringViewArray& list) {
  std::vector<std::string> texts;
  if (list.data == nullptr) return texts;
  for (size_t i = 0; i < list.len; ++i) texts.emplace_back(view_text(list.data[i]));
  return texts;
}

// Checks everything that can fail on the way to a request and returns the first error. The views
// and references must stay valid across the wait for the global configuration; repository_clone()
// ensures this by awaiting the whole coroutine while the call's arguments are in scope.
asio::awaitable<Result<revision::CloneRepositoryRequest, CloneError>> clone_request(
    const VeskCommonArgs& common, std::string_view repository_path, std::string_view identity,
    const VeskRepositoryCloneArgs& args) {
  auto root = revision::normalize_repository_path(repository_path);
  // The message quotes the path as the caller gave it, since no normalised form exists on failure.
  VESK_CO_TRY(normalized_root, forward_with<CloneError>(std::move(root), [&] {
    return fmt::format("Invalid path: {}", repository_path);
  }));
  revision::CloneRepositoryRequest request;
  request.root = std::move(normalized_root);
  request.bare = args.bare != 0;
  request.virtually = args.virtually != 0;
  request.direct_file_write = args.direct_file_write != 0;
  request.direct_file_io = args.direct_file_io != 0;
  request.no_tracking = args.no_tracking != 0;
  const std::string_view view = view_text(args.view);
  // An empty view leaves request.view untouched. A given one is normalised like the root, and a
  // failure ends the request before the configuration is read.
  if (!view.empty()) {
    auto normalized_view = revision::normalize_repository_path(view);
    VESK_CO_TRY(view_path, forward_with<CloneError>(std::move(normalized_view), [&] {
      return fmt::format("Failed to load view {}", view);
    }));
    request.view = std::move(view_path);
  }
  auto global = co_await revision::read_global_config();
  VESK_CO_TRY(global_config, forward<CloneError>(std::move(global), "Couldn't load global config"));
  const std::string_view shared_store_path = view_text(args.shared_store_path);
  // Needs the configuration, which can turn the shared store on without the caller's flag. With
  // both off, the given path is ignored and is not even checked.
  auto choice = resolve_shared_store_choice(global_config, args.use_shared_store != 0, shared_store_path);
  VESK_CO_TRY(shared_store, forward_with<CloneError>(std::move(choice), [&] {
    return fmt::format("Invalid path: {}", shared_store_path);
  }));
  request.shared_store = std::move(shared_store);
  request.root_files = clone_texts_of(args.root_files);
  request.dependency_tags = clone_texts_of(args.dependency_tags);
  request.dependency_recursive = args.dependency_recursive != 0;
  request.dependency_depth_limit = args.dependency_depth_limit;
  const std::string_view layer = view_text(args.layer);
  // The arguments carry the layer's name and metadata key only: the layer repository's root is
  // mounted at the working-tree root.
  if (!layer.empty()) {
    // Metadata given without a layer name is ignored, because it is read only inside this branch.
    request.layer = revision::CloneLayerChoice{std::string(layer), {}, {}, std::string(view_text(args.layer_metadata))};
  }
  request.given_identity = std::string(identity);
  request.repository_url = std::string(view_text(args.repository_url));
  request.revision = std::string(view_text(args.revision));
  request.connection_setting = common.connection_option;
  // Byte 48 of the common record is the call's force switch for the operations that take one.
  request.force = common.skip_filters != 0;
  request.dry_run = common.dry_run != 0;
  request.sync_flush = common.repository_task_flag != 0;
  request.lookup = call_revision_lookup(common);
  // The engine gets a function instead of an open connection, so building the request contacts no
  // server.
  request.open_server = &open_repository_server;
  co_return request;
}

}  // namespace

asio::awaitable<CallOutcome> repository_clone(OperationCall& call, const VeskRepositoryCloneArgs& args) {
  const OwnedCommonArgs& common = call.context.args();
  // The arguments come from the call's context, which owns them, so the request's views refer to
  // that storage rather than to temporaries.
  auto request = co_await clone_request(common.record(), common.repository_path(), common.identity(), args);
  if (!request) co_return CallOutcome::from_error(request.error());
  // The request is moved into the engine and must not be used after this. A failed request has
  // already returned above, so the engine never sees a partly filled one.
  auto cloned = co_await revision::clone_repository(std::move(*request));
  co_return CallOutcome::from_result(cloned);
}

}  // namespace vesk::api
