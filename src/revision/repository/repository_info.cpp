/*
 * Gathers what is shown about a repository, either from a server record or from a local working
 * tree. Both routes end alike: they obtain a context, let parse_repository_metadata resolve a
 * metadata address through it, and return location, id and metadata. The server route builds a
 * temporary context over in-memory stores, while the local one opens the repository on disk. The
 * URL helpers give the address in the form of server URL, slash, then id or name. Failures of
 * narrower error sets are converted to the call's set on the way out.
 */
#include "revision/repository/repository_info.h"

#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"
#include "revision/repository/instance_id.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/repository_config_file.h"
#include "revision/repository/repository_context.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/repository_url.h"
#include "revision/repository/write_token.h"

namespace vesk::revision {
namespace {

using error_set::CallError;

constexpr std::string_view kInfoTarget = "vesk_revision::repository::info";

// A failure of another set, passed on unchanged in the call's set.
template <class T, class E>
Result<T, CallError> passed(std::expected<T, error_set::Traced<E>>&& result) {
  if (result) return error_set::pass_success<T, CallError>(result);
  // Converts the error's type only and adds no message, so the text from the inner call is still
  // what the user reads.
  return std::unexpected(error_set::convert_into<CallError>(std::move(result.error())));
}

// The same failure with one more frame at the caller's position and no message of its own, so that
// the record's own message stays the newest.
template <class T>
Result<T, CallError> traced_here(Result<T, CallError>&& result,
                                 std::source_location loc = std::source_location::current()) {
  // Changes the error in place; a success passes through untouched. The default argument makes loc
  // the position of the call.
  if (!result) result.error().trace.push(error_set::TraceFrame::at(loc));
  return std::move(result);
}

}  // namespace

Result<std::string, error_set::InternalOnlyError> config_remote_url(const RepositoryConfig& config) {
  if (!config.remote_url) return std::unexpected(error_set::internal_from_text<error_set::InternalOnlyError>("Invalid URL"));
  return *config.remote_url;
}

asio::awaitable<Result<std::string, CallError>> working_copy_info_url(std::filesystem::path root) {
  // The lambda refers to root in this coroutine's frame, which outlives the awaited call.
  auto probing = base::run_blocking([&root] { return uses_default_repository_dir(root); });
  const bool uses_default_dir = co_await std::move(probing);
  const std::filesystem::path repository_dir = root / (uses_default_dir ? ".vesk" : ".zub");
  auto read_repository_id = [path = repository_dir / "id"] { return read_id_file(path); };
  auto id = co_await base::run_blocking(std::move(read_repository_id));
  // The id is checked before the configuration is loaded, so a directory without a usable id
  // reports an invalid path even if its configuration is broken as well.
  if (!id) co_return std::unexpected(error_set::internal_from_text<CallError>("Invalid repository path"));
  const base::Id16 repository_id = *id;
  auto loading = load_repository_config(root);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(config, passed(std::move(loaded)));
  // A missing or unreadable configuration file loads as an empty record, so that case surfaces
  // here as "Invalid URL" and not as a read error.
  VESK_CO_TRY(remote_url, passed(config_remote_url(config)));
  // The id's hexadecimal text stands where normalise_info_url puts the name.
  co_return fmt::format("{}/{}", remote_url, base::id16_to_hex_string(repository_id));
}

Result<InfoUrl, CallError> normalise_info_url(std::string_view url) {
  VESK_TRY(parsed, passed(split_repository_url(url, false)));
  // Rebuilding the address from its parsed parts gives one spelling for the server and name found;
  // the name is also returned separately.
  return InfoUrl{fmt::format("{}/{}", parsed.server_url, parsed.name), parsed.name};
}

std::string debug_text(const ServerRepositoryRecord& record) {
  std::string out;
  // The record appends to out as it goes, so finish must run before out is returned. The printed
  // label differs from the C++ type name.
  error_set::DebugRecord text(out, "RepositoryData");
  text.hex("id", record.id.bytes);
  error_set::append_debug_quoted(text.field("name"), record.name);
  text.hex("metadata", record.metadata.bytes);
  text.finish();
  return out;
}

asio::awaitable<Result<RepositoryInfo, CallError>> server_repository_info(std::string normalised_url,
                                                                         ServerRepositoryRecord record,
                                                                         ConnectionTarget target) {
  // The stores are opened first, so a failure there returns before any connection is attempted.
  auto opening = open_in_memory_stores();
  VESK_CO_TRY(stores, co_await std::move(opening));
  VESK_LOG_DEBUG(kInfoTarget, "Repository query returned {}", debug_text(record));
  // The copy without user info is used only in the error message below. The returned info carries
  // normalised_url as it was passed in.
  const std::string shown = redact_url_user_info(normalised_url);
  auto connecting = open_connection(std::move(target), record.id);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    co_return std::unexpected(
        error_set::forward_failure<CallError>(std::move(connected.error()),
                                   fmt::format("Failed to connect to remote repository {}", shown),
                                   std::source_location::current()));
  }
  // There is no working tree, so the root is absent, the instance id is a default value and the
  // null filter becomes an empty pair. The outcome is known to be a connection by now, so the slot
  // starts connected.
  auto context = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, std::move(stores.immutable_store), std::move(stores.mutable_store), record.id, base::Id16{},
      std::move(connected), nullptr, true));
  auto parsing = parse_repository_metadata(context, record.metadata);
  // Parsing failures keep their own message and gain only a frame, unlike the connection failure
  // above, which is given a new message.
  VESK_CO_TRY(metadata, traced_here(co_await std::move(parsing)));
  co_return RepositoryInfo{std::move(normalised_url), record.id, std::move(metadata)};
}

asio::awaitable<Result<RepositoryInfo, CallError>> local_repository_info(std::filesystem::path root) {
  // The token is acquired before opening and handed over to open_repository, although the access
  // asked for is read.
  WriteToken token = co_await acquire_write_token(root);
  auto opening = open_repository(std::move(token), root, RepositoryAccess::Read);
  auto opened = co_await std::move(opening);
  VESK_CO_TRY(context, forward(std::move(opened), "Failed to open repository"));
  // Loading yields only the address of the metadata; the parse step below turns that address into
  // the values returned.
  auto loading = load_repository_metadata(context);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(address, forward(std::move(loaded), "Failed to load repository metadata"));
  auto parsing = parse_repository_metadata(context, address);
  VESK_CO_TRY(metadata, traced_here(co_await std::move(parsing)));
  std::string location;
  // Taken from the opened context and not from the argument. It stays empty if the context has no
  // root.
  if (context->working_tree_root()) location = context->working_tree_root()->string();
  co_return RepositoryInfo{std::move(location), context->repository_id(), std::move(metadata)};
}

}  // namespace vesk::revision
