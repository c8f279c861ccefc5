/*
 * Clones a repository of a server into a local directory. `clone_repository` checks the layer
 * target, notes what already stands at the destination and hands over to `run_clone`, which finds
 * the remote, lays out and opens the repository directory, picks the revision, fills the working
 * tree and flushes the stores. Side work runs in spawned tasks whose handles are joined before the
 * call returns. The shared `pass` doubles as a marker: it stays null until the fill is about to
 * start, and the end event and the result of the store tracking depend on it.
 */
#include "revision/clone/clone_repository.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "revision/clone/clone_events.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "revision/branch/branch_values.h"
#include "revision/branch/remote_branch.h"
#include "revision/clone/clone_tree.h"
#include "revision/clone/populate_clone.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/filter.h"
#include "revision/repository/init_directory.h"
#include "revision/repository/instance_registry.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/repository_metadata.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/repository_url.h"
#include "revision/repository/server_repository_lookup.h"
#include "revision/repository/write_token.h"
#include "revision/state/state_load.h"
#include "revision/state/state_metadata.h"
#include "revision/util/fs.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::CloneError;

constexpr std::string_view kCloneRepositoryTarget = "vesk_revision::repository::clone";
constexpr std::string_view kInitOnDisk = "Failed to initialize repository on disk";
constexpr std::string_view kRemoteState = "Failed to load repository state from remote";

// Tells an unset address from a real one: a branch without revisions has an all-zero `latest`, and
// one without metadata an all-zero `metadata`. An empty span counts as zero too.
bool all_zero(std::span<const uint8_t> bytes) {
  for (const uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

bool path_exists(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

// What the clone made and removes again when the call asked for a dry run.
struct CloneDirectoryGuard {
  fs::path root;
  fs::path repository_directory;
  // Both flags are set only in a dry run and only for a path that was absent beforehand. A root
  // that already stood is kept, and loses at most a `.vesk` that was not there before.
  bool root_created = false;
  bool repository_directory_created = false;
};

// Has to run before anything is created, since afterwards the clone's own directories could not be
// told from the caller's. Without `check` both flags stay false and `drop_guard` removes nothing.
asio::awaitable<CloneDirectoryGuard> probe_clone_destination(fs::path root, bool check) {
  CloneDirectoryGuard guard{root, root / ".vesk", false, false};
  if (check) {
    co_await base::run_blocking([&guard] {
      guard.root_created = !path_exists(guard.root);
      guard.repository_directory_created = !path_exists(guard.repository_directory);
    });
  }
  co_return guard;
}

asio::awaitable<void> drop_guard(const CloneDirectoryGuard& guard) {
  co_await base::run_blocking([&guard] {
    // Removal errors are dropped, so the cleanup cannot change the result the clone reports.
    std::error_code ignored;
    if (guard.repository_directory_created) fs::remove_all(guard.repository_directory, ignored);
    if (guard.root_created) fs::remove_all(guard.root, ignored);
  });
}

RepositoryConfig new_clone_config(const CloneRepositoryRequest& request, const RepositoryUrl& url,
                                  std::string identity) {
  RepositoryConfig config;
  config.remote_url = url.server_url;
  // An empty identity leaves the field unset instead of storing an empty text.
  if (!identity.empty()) config.identity = std::move(identity);
  config.shared_store_to_use = request.shared_store;
  StoreConfig store;
  store.max_capacity = 2'000'000;
  store.eviction_delay = std::chrono::seconds(30);
  // 10 GiB, that is 10,737,418,240 bytes; the 64-bit first factor keeps the whole product in 64
  // bits.
  store.max_size = uint64_t{10} * 1024 * 1024 * 1024;
  store.compaction_delay = std::chrono::seconds(50);
  config.store = store;
  return config;
}

// The revision and branch a clone checks out.
struct Checkout {
  ResolvedBranch branch;
  base::Address revision;
  // Null until a state has been loaded; `choose_checkout` uses this to see whether the requested
  // revision already supplied one.
  StateRef state;
  // Stays empty when the branch has no metadata or its metadata holds no name;
  // `create_local_branch` then writes no name mapping.
  std::string branch_name;
};

// The local record of the checked-out branch. A branch already known locally keeps its metadata
// address and name mapping; the head is recorded as published, with its history, and as the last
// point in step with the server.
asio::awaitable<CloneResult<void>> create_local_branch(RepositoryRef repository, ResolvedBranch branch,
                                                       std::string name) {
  constexpr std::string_view kFailed = "Failed to create local branch";
  auto known = co_await load_branch_value(repository, kBranchMetadataValue, branch.id);
  if (!known) {
    if (!all_zero(branch.metadata.bytes)) {
      const BranchValueWrite metadata{branch.id, branch.metadata};
      auto stored = co_await store_branch_metadata_address(repository, metadata);
      VESK_CO_TRY_VOID(forward<CloneError>(std::move(stored), kFailed));
    }
    if (!name.empty()) {
      auto mapped = co_await store_branch_name_mapping(repository, std::move(name), branch.id);
      VESK_CO_TRY_VOID(forward<CloneError>(std::move(mapped), kFailed));
    }
  }
  // A branch without revisions has no head to record, so this is a success and no sync point is
  // written either.
  if (all_zero(branch.latest.bytes)) co_return CloneResult<void>{};
  auto head = co_await store_branch_head(repository, branch.id, branch.latest, true);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(head), kFailed));
  // Comes after the head, so that a head that failed to store leaves no sync point naming it.
  co_await store_branch_last_sync(repository, BranchValueWrite{branch.id, branch.latest});
  co_return CloneResult<void>{};
}

// The branch record and revision of the checkout: the requested revision and the branch it was
// committed on, else the latest revision of the default branch.
asio::awaitable<CloneResult<Checkout>> choose_checkout(const CloneRepositoryRequest& request,
                                                       const RepositoryRef& repository,
                                                       const RemoteConnectionRef& connection,
                                                       const RepositoryMetadata& metadata,
                                                       std::optional<ResolvedBranch> default_branch) {
  // `default_branch` is filled only when the request names no revision, because `run_clone`
  // fetches it only then.
  StateRepositoryRef states = repository_states(repository);
  Checkout checkout;
  if (!request.revision.empty()) {
    auto resolved = co_await resolve_revision(request.lookup, repository, request.revision);
    VESK_CO_TRY(address, forward<CloneError>(std::move(resolved), "Invalid revision signature"));
    checkout.revision = address;
    // A signature that resolves to the all-zero address has no state to load; it falls through to
    // the block below, which takes the branch's latest revision.
    if (!all_zero(address.bytes)) {
      auto loaded = co_await deserialize_state(address, *states);
      VESK_CO_TRY(state, forward<CloneError>(std::move(loaded), ""));
      auto fields = co_await load_state_metadata(state, *states);
      VESK_CO_TRY_VOID(forward<CloneError>(std::move(fields), "Failed to load revision metadata"));
      // The branch is read from the revision's own metadata, so the metadata has to be loaded
      // first. The record then fetched describes the branch on the server, whose latest revision
      // may be newer than `address`; `checkout.revision` stays the requested one.
      const base::Id16 branch = co_await state_metadata_branch(state, *states);
      auto fetched = co_await fetch_remote_branch(connection, repository->repository_id(), branch);
      VESK_CO_TRY(record, forward<CloneError>(std::move(fetched), ""));
      checkout.branch = record;
      checkout.state = std::move(state);
    }
  }
  if (request.revision.empty() || all_zero(checkout.revision.bytes)) {
    if (default_branch) checkout.branch = *default_branch;
    if (all_zero(checkout.branch.latest.bytes)) {
      // An empty default branch is a legitimate new repository: the clone goes on with a warning
      // and an all-zero revision. Any other branch id here ends the clone with an error.
      if (checkout.branch.id != metadata.default_branch) {
        co_return std::unexpected(error_set::internal_from_text<CloneError>(
            "Cloned an empty repository without revisions - did you try to clone a non-existing branch?"));
      }
      VESK_LOG_WARN(kCloneRepositoryTarget, "Cloned an empty repository without revisions - did you forget to push?");
    }
    checkout.revision = checkout.branch.latest;
  }
  // Reached without a state whenever the revision came from the branch record, the all-zero
  // revision of an empty repository included.
  if (!checkout.state) {
    auto loaded = co_await deserialize_state(checkout.revision, *states);
    VESK_CO_TRY(state, forward<CloneError>(std::move(loaded), ""));
    checkout.state = std::move(state);
  }
  if (!all_zero(checkout.branch.metadata.bytes)) {
    auto blob = co_await decode_branch_metadata(repository, checkout.branch.metadata);
    VESK_CO_TRY(branch_metadata, forward<CloneError>(std::move(blob), kRemoteState));
    auto name = read_branch_name(branch_metadata);
    if (name) checkout.branch_name = std::move(*name);
  }
  co_return checkout;
}

void send_clone_begin(const base::Id16& repository_id, const Checkout& checkout, const fs::path& root) {
  // The qualifier is needed: inside this unnamed namespace the plain name finds only this wrapper,
  // which hides the function of the enclosing namespace.
  revision::send_clone_begin(repository_id, checkout.branch_name, checkout.revision, root);
}

// The view file copied into the repository directory as "view", then loaded as the clone's filter.
asio::awaitable<CloneResult<FilterPairRef>> install_view(const fs::path& source, const fs::path& repository_directory) {
  // The filter is loaded from the copy, not from `source`, so what this clone applies is what the
  // repository directory holds. A view left there earlier is overwritten. The error texts still
  // name `source`, the path the caller knows.
  const fs::path destination = repository_directory / "view";
  const bool copied = co_await base::run_blocking([&] {
    std::error_code error;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
    return !error;
  });
  if (!copied) {
    co_return std::unexpected(error_set::internal_from_text<CloneError>(
        fmt::format("Failed to copy file from {} to {}", source.native(), destination.native())));
  }
  auto loading = base::run_blocking([&destination] { return load_filter_file_as_view(destination); });
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(pair, forward_with<CloneError>(std::move(loaded),
                                             [&] { return fmt::format("Failed to load view {}", source.native()); }));
  co_return std::make_shared<const FilterPair>(std::move(pair));
}

// Registers the new working copy as an instance of the shared store it uses (unless that store
// knows it at this path already) and flushes the stores, beside the rest of the clone.
asio::awaitable<CloneResult<void>> track_shared_store_instance(RepositoryRef repository, fs::path root,
                                                               bool sync_flush) {
  auto listed = co_await list_instances(repository);
  VESK_CO_TRY(instances, forward<CloneError>(std::move(listed), ""));
  const base::Id16 id = repository->instance_id();
  // Both the id and the path have to match: a record with this id at `/a` does not count for a
  // clone at `/b`, which is registered on its own.
  const bool known = std::any_of(instances.begin(), instances.end(), [&](const InstanceRecord& record) {
    return record.id == id && record.path == root.native();
  });
  if (!known) {
    auto registered = co_await register_instance(repository, root.native(), id);
    VESK_CO_TRY_VOID(forward<CloneError>(std::move(registered), ""));
  }
  // `run_clone` does not wait for this task, so its own flush may come before the registration;
  // flushing here covers that case.
  auto flushed = co_await flush_repository_stores(repository->immutable_store(), repository->mutable_store(), sync_flush);
  co_return forward<CloneError>(std::move(flushed), "Failed to flush stores to disk");
}

// The result of a store task of the clone: its own, or the way it ended abnormally; a task that was
// aborted counts as done.
CloneResult<void> store_task_outcome(std::expected<CloneResult<void>, base::JoinError> joined) {
  if (joined) return std::move(*joined);
  // The only abort in this clone is the one `clone_repository` requests when the fill never
  // started. That clone already carries its own error, so the abort must not add another.
  if (joined.error().kind == base::JoinError::Kind::Aborted) return {};
  return std::unexpected(
      error_set::internal_from_text<CloneError>(fmt::format("Store task failed: {}", joined.error().message)));
}

// The new working copy's repository directory initialised on disk, then opened.
asio::awaitable<CloneResult<RepositoryRef>> lay_out_repository(InitDirectoryRequest init, bool no_tracking) {
  // The root and the token are copied out before `init` is moved away, because opening the
  // directory needs both again. The same token serves the initialisation and the opening.
  const fs::path root = init.root;
  const WriteToken token = init.write_token;
  auto initialized = co_await initialize_repository_directory(std::move(init));
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(initialized), kInitOnDisk));
  VESK_LOG_DEBUG(kCloneRepositoryTarget, "Initialized repository on disk in {}", root.native());
  const RepositoryAccess access = no_tracking ? RepositoryAccess::NoDiskAccess : RepositoryAccess::Write;
  auto opened = co_await open_repository(token, root, access);
  co_return forward<CloneError>(std::move(opened), "Failed to load revision state");
}

struct RemoteRepository {
  RepositoryUrl url;
  FoundServerRepository found;
  RemoteConnectionRef connection;
  // The identity the caller gave, or the one the server connection reports when none was given; it
  // ends up in the new configuration.
  std::string identity;
  RepositoryServerRef server;  // asked again for a layer repository
};

asio::awaitable<CloneResult<RemoteRepository>> find_remote_repository(const CloneRepositoryRequest& request) {
  auto split = split_repository_url(request.repository_url, false);
  VESK_CO_TRY(url, forward<CloneError>(std::move(split), "Invalid repository URL"));
  // These two texts go into error messages, so user info is taken out of them; the connections
  // below use the unredacted `url.server_url`.
  const std::string normalised = redact_url_user_info(url.server_url + "/" + url.name);
  const std::string server_text = redact_url_user_info(url.server_url);
  const auto unreachable = [&] { return fmt::format("Failed to connect to remote repository {}", server_text); };
  // The callable may be unset; calling an empty `std::function` would throw, so this is reported
  // like a server that cannot be reached.
  if (!request.open_server) co_return std::unexpected(error_set::internal_from_text<CloneError>(unreachable()));
  // Bound first: a temporary argument of an awaited call is miscompiled by g++ 12.
  ConnectionTarget server_target{url.server_url, request.given_identity, request.connection_setting};
  auto opened = co_await request.open_server(std::move(server_target));
  VESK_CO_TRY(server, forward_with<CloneError>(std::move(opened), unreachable));
  auto reached = co_await server->connect_repository_service();
  VESK_CO_TRY_VOID(forward_with<CloneError>(std::move(reached), unreachable));
  auto looked_up = co_await find_server_repository(*server, url.name);
  VESK_CO_TRY(found, forward<CloneError>(std::move(looked_up), "Repository not found"));
  // Built a second time because the first target was moved into `open_server`.
  ConnectionTarget target{url.server_url, request.given_identity, request.connection_setting};
  auto connected = co_await open_connection(std::move(target), found.id);
  VESK_CO_TRY(connection, forward_with<CloneError>(std::move(connected), [&] {
    return fmt::format("Failed to connect to remote {}", normalised);
  }));
  // Read from `server` before the return statement moves it into the result.
  std::string identity = request.given_identity.empty() ? server->identity() : request.given_identity;
  co_return RemoteRepository{std::move(url), found, std::move(connection), std::move(identity), std::move(server)};
}

// Every step of the clone up to the fill, then the fill and its aftermath; `branch_name` and
// `pass` tell the caller what the final event reports (no pass: the clone failed before the fill).
asio::awaitable<CloneResult<void>> run_clone(const CloneRepositoryRequest& request, const CloneDirectoryGuard& guard,
                                             std::string& branch_name, ClonePassRef& pass,
                                             std::optional<base::JoinHandle<CloneResult<void>>>& tracking) {
  VESK_CO_TRY(remote, co_await find_remote_repository(request));
  auto stores = co_await open_in_memory_stores();
  VESK_CO_TRY(memory, forward<CloneError>(std::move(stores), kInitOnDisk));
  // A temporary context over in-memory stores, with an empty instance id, used only to parse the
  // remote's metadata. The directory layout needs the default branch's id and name from it, so
  // this has to work before there is a repository on disk.
  auto probe = std::make_shared<RepositoryContext>(
      new_repository_context(request.root, memory.immutable_store, memory.mutable_store, remote.found.id,
                             base::Id16{}, ConnectOutcome(remote.connection), nullptr, true));
  auto parsed = co_await parse_repository_metadata(probe, remote.found.metadata);
  VESK_CO_TRY(metadata, forward<CloneError>(std::move(parsed), "Repository not found"));

  WriteToken token = co_await acquire_write_token(request.root);
  // The default branch is fetched while the repository directory is laid out; both always finish.
  std::optional<base::JoinHandle<BranchResult<ResolvedBranch>>> fetching;
  if (request.revision.empty()) {
    // A requested revision brings its own branch, found in `choose_checkout`, so the default
    // branch is fetched only without one.
    fetching.emplace(base::spawn(fetch_remote_branch(remote.connection, remote.found.id, metadata.default_branch)));
  }
  InitDirectoryRequest init{new_clone_config(request, remote.url, remote.identity), request.root, token,
                            remote.found.id, metadata.default_branch, metadata.default_branch_name,
                            request.no_tracking};
  auto opened = co_await lay_out_repository(std::move(init), request.no_tracking);
  std::optional<ResolvedBranch> default_branch;
  if (fetching) {
    auto joined = co_await fetching->join();
    if (!joined) co_return std::unexpected(clone_task_failed(joined.error()));
    VESK_CO_TRY(record, forward<CloneError>(std::move(*joined), ""));
    default_branch = record;
  }
  // The outcome of the layout is looked at only after the fetch has been joined, so a failed
  // layout does not leave the fetch running. When both fail, the error of the fetch is the one
  // returned.
  VESK_CO_TRY(repository, std::move(opened));

  FilterPairRef filter = repository->ignore_filter();
  if (request.view) {
    VESK_CO_TRY(view, co_await install_view(*request.view, guard.repository_directory));
    filter = std::move(view);
  }
  // The opened repository is replaced by a context that also carries the connection, the chosen
  // filter and the file-writing settings. The steps below must use `context`; `repository` has
  // none of the request's settings.
  RepositoryContext rebuilt = clone_with_connection(*repository, filter, ConnectOutcome(remote.connection));
  rebuilt = set_direct_write(std::move(rebuilt), request.direct_file_write);
  rebuilt = set_direct_io(std::move(rebuilt), request.direct_file_io);
  auto context = std::make_shared<RepositoryContext>(std::move(rebuilt));
  if (request.shared_store) {
    // The task receives its own reference to the context and its own copy of the root, since it
    // may outlast this function. Its handle goes out through `tracking`, so that the caller can
    // join it after any early return below.
    tracking.emplace(base::spawn(track_shared_store_instance(context, request.root, request.sync_flush)));
  }

  VESK_CO_TRY(checkout, co_await choose_checkout(request, context, remote.connection, metadata, default_branch));
  std::optional<CloneLayer> layer;
  // Resolved before the begin event and before the fill, so a layer without a matching revision
  // ends the clone while the working tree is still unfilled.
  if (request.layer) {
    CloneLayerRequest wanted{remote.server, context, checkout.state, checkout.branch.id, *request.layer};
    VESK_CO_TRY(found, co_await resolve_clone_layer(std::move(wanted)));
    layer = std::move(found);
  }
  branch_name = checkout.branch_name;
  // Started after the last early return: from here to the join below nothing leaves the function,
  // so the task is not left behind when the fill fails.
  base::JoinHandle<CloneResult<void>> local_branch =
      base::spawn(create_local_branch(context, checkout.branch, checkout.branch_name));
  send_clone_begin(remote.found.id, checkout, request.root);

  // Set straight after the begin event, with no return in between, so that a clone that announced
  // its start also reports its end.
  pass = new_file_inflight_limiter();
  CloneFillOptions fill{request.bare,
                        request.virtually,
                        request.root_files,
                        request.dependency_tags,
                        request.dependency_depth_limit,
                        request.dependency_recursive,
                        CloneFileSettings{false, request.force, request.dry_run}};
  // A failed fill is kept and not returned at once: the branch task still has to be joined and the
  // stores flushed.
  auto filled = co_await populate_clone(context, checkout.state, checkout.revision, checkout.branch.id,
                                        std::move(fill), pass, std::move(layer));
  CloneResult<void> branch_result = store_task_outcome(co_await local_branch.join());
  // The key-value store's journal is written only by a flush: until it is, the new anchors and
  // branch records are not on disk, so a failed flush fails the clone.
  auto flushing = co_await flush_repository_stores(context->immutable_store(), context->mutable_store(),
                                                   request.sync_flush);
  CloneResult<void> flushed = forward<CloneError>(std::move(flushing), "Failed to flush stores to disk");
  // The earliest cause wins. If the fill and the flush both failed, the caller sees the error of
  // the fill.
  if (!filled) co_return filled;
  if (!branch_result) co_return branch_result;
  co_return flushed;
}

}  // namespace

asio::awaitable<CloneResult<void>> clone_repository(CloneRepositoryRequest request) {
  if (request.layer) {
    // Comes before the probe and the connection, so a refused layer path leaves nothing to undo.
    CloneResult<void> mountable = check_clone_layer_target(*request.layer);
    if (!mountable) co_return mountable;
  }
  const CloneDirectoryGuard guard = co_await probe_clone_destination(request.root, request.dry_run);
  std::string branch_name;
  ClonePassRef pass;
  std::optional<base::JoinHandle<CloneResult<void>>> tracking;
  auto cloned = co_await run_clone(request, guard, branch_name, pass, tracking);
  if (tracking) {
    // A clone that ended before its fill leaves nothing worth registering.
    if (!pass) tracking->abort();
    CloneResult<void> tracked = store_task_outcome(co_await tracking->join());
    // A tracking error fails a clone that otherwise succeeded, but does not replace an error the
    // clone already has.
    if (cloned && pass) cloned = std::move(tracked);
  }
  // Sent for a failed fill as well; a clone that ended earlier sent no begin event and gets no end
  // event.
  if (pass) send_clone_end(branch_name, *pass);
  // Comes after the tracking task has been joined, since that task still works with the
  // repository's stores. For an ordinary clone both flags are false and the new directories stay.
  co_await drop_guard(guard);
  co_return cloned;
}

}  // namespace vesk::revision
