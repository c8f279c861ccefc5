// The body of vesk_repository_create: the call's arguments turned into a creation request (the
// normalised working-tree root, the optional id and description, the shared store to use, the
// call's switches), then the engine's creation.
#include <algorithm>
#include <string>
#include <utility>

#include "api/repository/create_bodies.h"
#include "revision/config/global_config.h"
#include "revision/path/resolve.h"

namespace vesk::api {
namespace {

using error_set::RepositoryCreateError;

// Length 0 yields an empty view without reading the pointer, which may then be null.
std::string_view create_view_text(const VeskStringView& view) {
  return view.len == 0 ? std::string_view() : std::string_view(view.ptr, view.len);
}

// An id given as 32 hexadecimal digits; any other text, and the all-zero id, is none.
std::optional<base::Id16> requested_id(std::string_view text) {
  auto parsed = base::parse_id16_hex(text);
  // Text that does not parse is not reported as an error: creation goes on as if no id had been
  // given.
  if (!parsed) return std::nullopt;
  // Zeros parse successfully, so they need a check of their own. An id of 31 zeros and a final 1
  // has a last byte of 1 and is kept.
  const bool zero = std::all_of(parsed->bytes.begin(), parsed->bytes.end(), [](uint8_t byte) { return byte == 0; });
  if (zero) return std::nullopt;
  return *parsed;
}

// Runs the steps that can fail first, in the order path, configuration, shared store, and fills
// the request only once they have all succeeded. Each failure carries the name of its step.
asio::awaitable<Result<revision::CreateRepositoryRequest, RepositoryCreateError>> creation_request(
    const VeskCommonArgs& common, std::string_view repository_path, std::string_view identity,
    const VeskRepositoryCreateArgs& args) {
  auto root = revision::normalize_repository_path(repository_path);
  VESK_CO_TRY(normalized_root, forward<RepositoryCreateError>(std::move(root), "resolving repository path"));
  auto global = co_await revision::read_global_config();
  VESK_CO_TRY(global_config, forward<RepositoryCreateError>(std::move(global), "loading global config"));
  auto choice =
      resolve_shared_store_choice(global_config, args.use_shared_store != 0, create_view_text(args.shared_store_path));
  VESK_CO_TRY(shared_store, forward<RepositoryCreateError>(std::move(choice), "resolving shared store config"));

  revision::CreateRepositoryRequest request;
  request.root = std::move(normalized_root);
  request.repository_url = std::string(create_view_text(args.repository_url));
  const std::string_view description = create_view_text(args.description);
  // An empty description leaves the field as the request's default instead of assigning an empty
  // string.
  if (!description.empty()) request.description = std::string(description);
  request.id = requested_id(create_view_text(args.id));
  request.shared_store = std::move(shared_store);
  // Byte 48 of the common record is the call's force switch for the operations that take one.
  request.force = common.skip_filters != 0;
  // Either switch is enough: offline 0 with local 1 gives a local creation, and only 0 and 0 gives
  // a non-local one.
  request.local = common.offline != 0 || common.local != 0;
  request.given_identity = std::string(identity);
  request.connection_setting = common.connection_option;
  request.open_server = &open_repository_server;
  co_return request;
}

}  // namespace

// Used by both create and clone, so a change here affects both operations. It only decides on a
// store and opens none.
Result<std::optional<revision::SharedStoreToUseConfig>, error_set::InternalOnlyError> resolve_shared_store_choice(
    const revision::GlobalConfig& global, bool use_shared_store, std::string_view path) {
  using Choice = std::optional<revision::SharedStoreToUseConfig>;
  // Tests the configuration against true, so any other state counts as off. With the flag unset
  // and the configuration off, even a given path yields no store.
  if (!use_shared_store && global.use_shared_store_automatically != true) return Choice();
  revision::SharedStoreToUseConfig choice{true, std::nullopt};
  // Returns the choice switched on but without a path, which is distinct from the empty optional
  // above that means no shared store at all.
  if (path.empty()) return Choice(std::move(choice));
  auto absolute = revision::normalize_repository_path(path);
  // The original error is replaced by this fixed text, so callers cannot tell path failures apart
  // here.
  if (!absolute) {
    return std::unexpected(
        error_set::internal_from_text<error_set::InternalOnlyError>("failed to get current working directory"));
  }
  choice.shared_store_path = absolute->native();
  return Choice(std::move(choice));
}

asio::awaitable<CallOutcome> repository_create(OperationCall& call, const VeskRepositoryCreateArgs& args) {
  const OwnedCommonArgs& common = call.context.args();
  // The coroutine is awaited while `common` and `args` are in scope, which keeps the views passed
  // to it valid.
  auto request = co_await creation_request(common.record(), common.repository_path(), common.identity(), args);
  if (!request) co_return CallOutcome::from_error(request.error());
  // Hands the request over by move; errors from either stage reach the caller through the same
  // outcome type.
  auto created = co_await revision::create_repository(std::move(*request));
  co_return CallOutcome::from_result(created);
}

}  // namespace vesk::api
