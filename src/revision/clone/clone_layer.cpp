#include "revision/clone/clone_layer.h"

#include <optional>
#include <string>
#include <utility>

#include "base/log/log.h"
#include "base/types/typed_bytes.h"
#include "error_set/convert.h"
#include "revision/layer/layer_source_revision.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/server_repository_lookup.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;

constexpr std::string_view kTarget = "vesk_revision::repository::clone";
constexpr std::string_view kUnresolved = "Failed to resolve given layer repository";

std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

}  // namespace

asio::awaitable<CloneResult<CloneLayer>> resolve_clone_layer(CloneLayerRequest request) {
  if (!request.server) co_return std::unexpected(error_set::internal_from_text<CloneError>(kUnresolved));
  auto connecting = co_await get_remote_connection(*request.main);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(connecting), kUnresolved));
  auto looked_up = co_await find_server_repository(*request.server, request.name);
  VESK_CO_TRY(found, forward<CloneError>(std::move(looked_up), kUnresolved));
  VESK_LOG_INFO(kTarget, "Resolved layer repository: {} -> {}", request.name, base::id16_to_hex_string(found.id));
  VESK_LOG_INFO(kTarget, "Resolving layer revisions");
  RepositoryRef layer = co_await connect_layer_repository_remote(request.main, found.id);

  auto latest = co_await find_layer_branch_latest_revision(layer, request.branch);
  VESK_CO_TRY(newest, forward<CloneError>(std::move(latest), "Failed to get layer latest revision"));
  std::optional<std::string> link;
  if (!request.metadata.empty()) link = request.metadata;
  auto matching = co_await resolve_layer_source_revision(newest, link, request.main, layer, request.main_state);
  VESK_CO_TRY(matched, forward<CloneError>(std::move(matching), "Unable to find a matching revision for layer"));
  VESK_LOG_DEBUG(kTarget, "Layer {} found revision {} matching main revision {}", request.name, hex(matched.first),
                 hex(matched.second));
  if (matched.second != revision_state_address(*request.main_state)) {
    VESK_LOG_INFO(kTarget, "Using main repository revision {} to match layer metadata {}", hex(matched.second),
                  request.metadata);
  }

  // Neither directory is named: the layer's whole tree at the working-tree root.
  RepoPath module_path = empty_repo_path();
  auto opening = co_await open_layer_source(layer, matched.first, module_path);
  VESK_CO_TRY(source, forward<CloneError>(std::move(opening), ""));
  co_return CloneLayer{std::move(layer), std::move(source), std::move(module_path), empty_repo_path()};
}

}  // namespace vesk::revision
