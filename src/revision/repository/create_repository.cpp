/*
 * Creates a repository by running a fixed chain of steps, each of which ends the whole creation
 * when it fails. The URL is split first; its name goes to the server registration, the metadata
 * record, the name entry and the event, and its server address to the connection and the
 * configuration. Everything that can refuse the request is tried before an old repository
 * directory is removed. The layout step then returns a context carrying the stores and the write
 * token, and the record writers work through that context. Flushing comes after those writes,
 * syncing after the flush, and the event last.
 */
#include "revision/repository/create_repository.h"

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/runtime/blocking.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/metadata_hash.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/create_repository_sync.h"
#include "revision/repository/init_directory.h"
#include "revision/repository/instance_id.h"
#include "revision/repository/repository_metadata.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/repository_url.h"
#include "revision/repository/store_keys.h"
#include "revision/repository/write_token.h"
#include "revision/state/content_object_store.h"
#include "revision/util/fs.h"
#include "revision/util/hashing.h"
#include "revision/util/time.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::RepositoryCreateError;
using CreateResult = Result<RepositoryRef, RepositoryCreateError>;

// Counted in bytes, which equals characters here because only ASCII is allowed: 1000 passes, 1001
// is refused.
constexpr size_t kMaxRepositoryNameSize = 1000;

// Borrows the text without copying it, so the text must outlive the span.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Follows links and accepts an entry of any kind. Every failure of `stat` counts as absent, a
// dangling link included.
bool metadata_readable(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

// The repository directories already in the working tree, ".zub" first. Without `force` the first
// one refuses the creation.
asio::awaitable<Result<std::vector<fs::path>, RepositoryCreateError>> previous_repository_directories(
    const fs::path& root, bool force) {
  std::vector<fs::path> found;
  // With both directories present and no `force`, the error names ".zub", because the loop returns
  // at the first one found.
  for (const char* name : {".zub", ".vesk"}) {
    fs::path directory = root / name;
    // The job borrows `directory`, which stays in this coroutine's frame until the await is over.
    const bool exists = co_await base::run_blocking([&directory] { return metadata_readable(directory); });
    if (!exists) continue;
    if (!force) {
      co_return std::unexpected(
          error_set::new_traced<RepositoryCreateError>(error_set::RepositoryAlreadyExists{directory.native()}));
    }
    found.push_back(std::move(directory));
  }
  co_return found;
}

// Removes the directories in the order given and stops at the first failure, so a failure on
// ".zub" leaves ".vesk" untouched. An empty list succeeds without doing anything, which is the
// usual case without `force`.
asio::awaitable<Result<void, RepositoryCreateError>> remove_previous_repository(std::vector<fs::path> directories) {
  for (const fs::path& directory : directories) {
    auto removed = co_await remove_entry_forced(directory);
    if (!removed) {
      co_return std::unexpected(error_set::trace_error_with_message<RepositoryCreateError>(
          error_set::new_string_error(removed.error().text()),
          fmt::format("removing previous repository in path {}", directory.native())));
    }
  }
  co_return Result<void, RepositoryCreateError>{};
}

uint64_t now_millis() { return static_cast<uint64_t>(now_unix_millis()); }

// Registers the repository on its server; the connection that did it, for its identity.
asio::awaitable<Result<RepositoryServerRef, RepositoryCreateError>> register_on_server(
    const CreateRepositoryRequest& request, const RepositoryUrl& url, NewServerRepository repository) {
  // Calling an empty `std::function` would throw; this check turns it into an ordinary error
  // result instead.
  if (!request.open_server) {
    co_return std::unexpected(error_set::trace_error_with_message<RepositoryCreateError>(
        error_set::new_string_error("no connection opener"), "connecting to remote"));
  }
  ConnectionTarget target{url.server_url, request.given_identity, request.connection_setting};
  auto opened = co_await request.open_server(std::move(target));
  VESK_CO_TRY(server, forward<RepositoryCreateError>(std::move(opened), "connecting to remote"));
  // The creator is known only once a connection is open, so the caller leaves it and the time
  // blank and both are filled in here, before the record is moved away below.
  repository.creator = server->identity();
  repository.created = now_millis();
  // The catalogue has to be reachable before the creation is sent, so this wait comes first and
  // has its own error message.
  auto service = co_await server->connect_repository_service();
  VESK_CO_TRY_VOID(forward<RepositoryCreateError>(std::move(service), "acquiring repository service"));
  auto created = co_await server->create_repository(std::move(repository));
  VESK_CO_TRY_VOID(forward<RepositoryCreateError>(std::move(created), "creating repository on server"));
  co_return server;
}

RepositoryConfig new_repository_config(const CreateRepositoryRequest& request, const RepositoryUrl& url,
                                       const RepositoryServerRef& server) {
  RepositoryConfig config;
  config.remote_url = url.server_url;
  // An identity given in the request wins over the server's. With none given and a server that
  // answers "bot", the configuration gets "bot"; a local creation without one leaves the field
  // unset, and the default branch is then made with an empty creator.
  if (!request.given_identity.empty()) {
    config.identity = request.given_identity;
  } else if (server && !server->identity().empty()) {
    config.identity = server->identity();
  }
  // `open_disk_stores` reads this field during the layout to choose between a shared store and
  // stores in the repository directory.
  config.shared_store_to_use = request.shared_store;
  StoreConfig store;
  store.max_capacity = 2'000'000;
  store.eviction_delay = std::chrono::seconds(30);
  // The 64-bit first factor makes the whole product 64-bit: 10,737,418,240 does not fit in 32
  // bits.
  store.max_size = uint64_t{10} * 1024 * 1024 * 1024;
  store.compaction_delay = std::chrono::seconds(50);
  config.store = store;
  config.file = FileConfig{false, false, false};
  return config;
}

// Stores the record as a blob first, since its address comes out of that step, then records the
// address so that the blob can be found from the repository. If the second step fails, the blob
// stays in the store.
asio::awaitable<Result<void, RepositoryCreateError>> store_metadata_record(const RepositoryRef& context,
                                                                           const RepositoryMetadata& metadata) {
  ContentObjectStore objects(state_content_access(context));
  VESK_CO_TRY(blob, forward<RepositoryCreateError>(repository_metadata_blob(metadata), "storing metadata"));
  auto stored = co_await store_metadata_blob(objects, blob);
  VESK_CO_TRY(address, forward<RepositoryCreateError>(std::move(stored), "storing metadata"));
  auto recording = record_repository_metadata_hash(context, address);
  auto recorded = co_await std::move(recording);
  co_return forward<RepositoryCreateError>(std::move(recorded), "storing metadata hash");
}

// The entry that finds the repository's id by its name: the id followed by 16 zero bytes.
asio::awaitable<Result<void, RepositoryCreateError>> store_name_to_id(const RepositoryRef& context,
                                                                      const std::string& name) {
  constexpr std::string_view kMapping = "storing name-to-id mapping";
  // The value goes directly to the mutable store below, so the write token is checked here before
  // anything is written.
  if (!context->write_token()) {
    co_return std::unexpected(
        error_set::add_context(error_set::new_traced<RepositoryCreateError>(error_set::WriteRequired{}), kMapping));
  }
  // A lookup must hash the same three parts in the same order to reach this entry. The repository
  // id is not part of the hash; it is passed to the store separately.
  const base::Address key = hash_three_parts(bytes_of(kStoreKeyNamespace), bytes_of("id"), bytes_of(name));
  // The braces zero the value, and the copy then fills only its front, which leaves the zero tail.
  storage::MutableValue value{};
  std::memcpy(value.data(), context->repository_id().bytes.data(), context->repository_id().bytes.size());
  auto stored = co_await context->mutable_store()->store(
      context->repository_id().bytes, key.bytes, static_cast<uint32_t>(storage::StorePartition::RepositoryId), value);
  // A failure gets two messages, this one first and the mapping's around it; a success passes
  // through both.
  auto failed = forward<RepositoryCreateError>(std::move(stored), "Failed to store repository metadata");
  co_return forward(std::move(failed), kMapping);
}

// The event data holds bare pointers into the two strings, so the strings are put on the heap
// before the pointers are taken. Pointers into a short string would go stale if the string itself
// were moved. The shared pointer goes along with the event to keep them alive.
void send_repository_created(const base::Id16& id, const std::string& name, const fs::path& root) {
  struct Texts {
    std::string name;
    std::string root;
  };
  auto texts = std::make_shared<Texts>(Texts{name, root.native()});
  VeskRepositoryCreateEventData data{};
  std::memcpy(data.id.bytes, id.bytes.data(), sizeof data.id.bytes);
  data.name = VeskCString{texts->name.c_str(), texts->name.size()};
  data.root = VeskCString{texts->root.c_str(), texts->root.size()};
  base::send_call_event_data(VESK_EVENT_REPOSITORY_CREATE, data, std::move(texts));
}

}  // namespace

// Has a body so that a server class without lookups need not override it. The failure arrives when
// the result is awaited.
asio::awaitable<storage::TransportResult<FoundServerRepository>> RepositoryServer::find_repository(std::string) {
  co_return std::unexpected(
      error_set::new_traced<storage::TransportError>(error_set::NotSupported{"repository lookup"}));
}

asio::awaitable<storage::TransportResult<FoundServerRepository>> RepositoryServer::find_repository_by_id(base::Id16) {
  co_return std::unexpected(
      error_set::new_traced<storage::TransportError>(error_set::NotSupported{"repository lookup"}));
}

base::Id16 default_branch_id() {
  // The id depends on the name alone, so changing `kDefaultBranchName` changes the id too.
  const base::Address hash = base::hash_bytes_blake3(bytes_of(kDefaultBranchName));
  base::Id16 id;
  std::memcpy(id.bytes.data(), hash.bytes.data(), id.bytes.size());
  return id;
}

// Explicit ranges keep the check independent of the locale. "team/app-1" passes, "my app" fails at
// the space, and a non-ASCII letter fails at its first byte.
bool is_valid_repository_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxRepositoryNameSize) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '/' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The request is taken by value, so it lives in this coroutine's frame and the references borrowed
// from it hold across the awaits.
asio::awaitable<CreateResult> create_repository(CreateRepositoryRequest request) {
  auto parsed = split_repository_url(request.repository_url, request.local);
  VESK_CO_TRY(url, forward<RepositoryCreateError>(std::move(parsed), "parsing repository URL"));
  if (!is_valid_repository_name(url.name)) {
    co_return std::unexpected(error_set::internal_from_text<RepositoryCreateError>("Invalid repository URL"));
  }
  // Empty unless `force` is set, since otherwise any directory found has already ended the
  // creation.
  VESK_CO_TRY(previous, co_await previous_repository_directories(request.root, request.force));

  // One id serves the server registration, the layout and the event. `value_or` evaluates its
  // argument either way, so a generated id is dropped when the request brings its own.
  const base::Id16 repository_id = request.id.value_or(new_instance_id());
  const base::Id16 branch_id = default_branch_id();
  const std::string description = request.description.value_or("");
  // Stays null for a local creation, which `new_repository_config` checks for.
  RepositoryServerRef server;
  if (!request.local) {
    NewServerRepository registration{
        repository_id, url.name, description, branch_id, std::string(kDefaultBranchName), {}, 0};
    VESK_CO_TRY(registered, co_await register_on_server(request, url, std::move(registration)));
    server = std::move(registered);
  }
  // A repository replaced with `force` goes only once the server has taken the new one, so that a
  // refusing server leaves the old one in place.
  VESK_CO_TRY_VOID(co_await remove_previous_repository(std::move(previous)));
  const RepositoryMetadata metadata{
      url.name, description, branch_id, std::string(kDefaultBranchName), request.given_identity, now_millis()};
  RepositoryConfig config = new_repository_config(request, url, server);

  // Has to be asked before the layout makes the root, because an existing root yields an empty
  // list. For a root "/w/a/b" where only "/w" exists, the answer is "/w/a" and "/w".
  auto looking = [&root = request.root] { return directories_holding_new_root(root); };
  std::vector<fs::path> holding_root = co_await base::run_blocking(std::move(looking));
  // The layout receives a copy of the token and puts it in the context, where `store_name_to_id`
  // looks for it.
  WriteToken token = co_await acquire_write_token(request.root);
  // Nothing is synced on the way: the stores are written out with the metadata and the name entry in
  // them, and then the whole repository directory is synced at once, below.
  InitDirectoryRequest init{std::move(config), request.root, token, repository_id, branch_id,
                            std::string(kDefaultBranchName)};
  // Makes the layout skip its own store flush and save the configuration file unsynced, so its
  // work is durable only after `sync_new_repository` below.
  init.synced_whole_by_caller = true;
  auto initialized = co_await initialize_repository_directory(std::move(init));
  VESK_CO_TRY(context, forward<RepositoryCreateError>(std::move(initialized), "creating local repository on disk"));

  // Both records must be in the stores before the flush below, which writes them out.
  VESK_CO_TRY_VOID(co_await store_metadata_record(context, metadata));
  VESK_CO_TRY_VOID(co_await store_name_to_id(context, url.name));
  // Stores in the repository directory are written out without syncs and made durable with the rest
  // of the directory in one step; a shared store elsewhere is flushed durably itself.
  const bool shared = request.shared_store && request.shared_store->use_shared_store == true;
  Result<void, error_set::CallError> flushed;
  // This is the test `open_disk_stores` used, so the flush matches where the stores were opened.
  // The later sync walks only the repository directory and would not reach a shared store
  // elsewhere.
  if (shared) {
    flushed = co_await flush_repository_stores(context->immutable_store(), context->mutable_store(), true);
  } else {
    flushed = co_await flush_repository_stores_before_sync(context->immutable_store(), context->mutable_store());
  }
  // The flush fails with a different error set, so its error is converted by hand and given a
  // trace frame for this place, without a message.
  if (!flushed) {
    error_set::Traced<RepositoryCreateError> error =
        error_set::convert_into<RepositoryCreateError>(std::move(flushed.error()));
    error.trace.push(error_set::TraceFrame::at(std::source_location::current()));
    co_return std::unexpected(std::move(error));
  }
  // Must follow the flush, as it syncs the files as they stand. It also runs with a shared store,
  // because the id and configuration files still live in the repository directory.
  VESK_CO_TRY_VOID(co_await sync_new_repository(request.root, std::move(holding_root)));
  // Sent only after the sync has succeeded, so a failed creation sends no such event.
  send_repository_created(repository_id, url.name, request.root);
  co_return context;
}

}  // namespace vesk::revision
