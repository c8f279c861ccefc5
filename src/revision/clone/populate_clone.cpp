#include "revision/clone/populate_clone.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/channel.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/clone/clone_prefetch.h"
#include "revision/clone/clone_walk.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/filter/repository_directory_report.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;

constexpr std::string_view kPopulateCloneTarget = "vesk_revision::repository::clone";
constexpr std::string_view kVirtualRefused = "Virtual repositories not yet supported on this platform";
constexpr std::string_view kPopulateCloneRemoteState = "Failed to load repository state from remote";
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

bool address_all_zero(const base::Address& address) {
  for (const uint8_t byte : address.bytes) {
    if (byte != 0) return false;
  }
  return true;
}

asio::awaitable<CloneResult<void>> start_storage_session(const RepositoryRef& repository) {
  auto connection = co_await get_remote_connection(*repository);
  VESK_CO_TRY(connected, forward<CloneError>(std::move(connection), kPopulateCloneRemoteState));
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  auto session = co_await connected->start_session(std::move(call_id), repository->repository_id());
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(session), kPopulateCloneRemoteState));
  co_return CloneResult<void>{};
}

asio::awaitable<void> tick_progress(ClonePassRef pass) {
  while (true) {
    co_await base::sleep_for(kProgressPeriod);
    send_clone_progress(*pass);
  }
}

void send_count(uint32_t type, uint64_t count) {
  base::send_call_event_data(type, VeskCloneCountEventData{count});
}

// Files the walk may queue for the writer.
constexpr size_t kFileQueue = 200'000;
// Contents the walk may queue for the prefetch.
constexpr size_t kPrefetchQueue = kFileQueue;

using FileTasks = base::JoinSet<CloneResult<void>>;

// Keeps the first failure of a file task; later ones are dropped.
void note_file_outcome(std::optional<error_set::Traced<CloneError>>& failure, FileTasks::Outcome done) {
  if (failure) return;
  if (!done) {
    failure = clone_task_failed(done.error());
  } else if (!*done) {
    failure = std::move(*done).error();
  }
}

// The file writer: every file the walk selects written by a task of its own, as many at once as
// the pass's semaphore allows, which grows with the walk's backlog. Its first failure stops the
// walk too; the files already being written are awaited, so that none is written after the fill
// has ended.
asio::awaitable<CloneResult<void>> write_clone_files(CloneWalkRef walk, base::Receiver<CloneFileMessage> files,
                                                     CloneFileSettings settings, ClonePassRef pass) {
  FileTasks tasks;
  std::optional<error_set::Traced<CloneError>> failure;
  while (!failure && !walk->aborted()) {
    pass->grow_with_backlog();
    std::optional<CloneFileMessage> next = co_await files.receive();
    if (!next) break;
    pass->files_queued.fetch_sub(1, std::memory_order_relaxed);
    base::SemaphorePermit permit = co_await pass->file_inflight.acquire();
    tasks.spawn(materialize_clone_file(std::move(next->repository), std::move(next->path), next->node, pass, settings,
                                       std::move(permit)));
    while (std::optional<FileTasks::Outcome> done = tasks.try_join_next()) note_file_outcome(failure, std::move(*done));
  }
  // The walk stops at once; only the writes under way are waited for.
  if (failure) fail_clone_walk(*walk, *failure);
  while (std::optional<FileTasks::Outcome> done = co_await tasks.join_next()) {
    note_file_outcome(failure, std::move(*done));
  }
  if (!failure) co_return CloneResult<void>{};
  fail_clone_walk(*walk, *failure);
  co_return std::unexpected(std::move(*failure));
}

// A root file to start from: its node in the clone's own state, or a file of a linked repository.
struct RootFile {
  RepoPath path;
  NodeId node = 0;
  std::optional<CloneFileMessage> linked;  // set for a file reached through a link
};

asio::awaitable<CloneResult<RootFile>> find_root_file(const RepositoryRef& repository, const StateRef& state,
                                                      const std::string& text) {
  auto not_found = [&] { return fmt::format("Root file not found: {}", text); };
  auto parsed = repo_path_from_relative(text);
  VESK_CO_TRY(path, forward_with<CloneError>(std::move(parsed), [&] { return fmt::format("Invalid path: {}", text); }));
  StateRepositoryRef states = repository_states(repository);
  auto found = co_await find_node_link(state, *states, path.text());
  VESK_CO_TRY(link, forward_with<CloneError>(std::move(found), not_found));
  if (!is_chain_node(link.node)) co_return std::unexpected(error_set::internal_from_text<CloneError>(not_found()));
  RepositoryRef owner = repository;
  StateRef owner_state = state;
  StateRepositoryRef owner_states = states;
  const bool linked = link.repository_id != repository->repository_id() && !address_all_zero(link.state_address);
  if (linked) {
    owner = co_await connect_repository_remote(repository, link.repository_id);
    owner_states = repository_states(owner);
    auto loaded = co_await deserialize_state(link.state_address, *owner_states);
    VESK_CO_TRY(linked_state, forward<CloneError>(std::move(loaded), "Failed to load revision state"));
    owner_state = std::move(linked_state);
  }
  auto read = co_await read_node_in_state(owner_state, *owner_states, link.node);
  VESK_CO_TRY(node, forward<CloneError>(std::move(read), "Failed to deserialize revision state node block"));
  if ((node.flags & node_flags::File) == 0) {
    co_return std::unexpected(error_set::internal_from_text<CloneError>(not_found()));
  }
  RootFile root{path, link.node, std::nullopt};
  if (linked) root.linked = CloneFileMessage{std::move(owner), std::move(path), node};
  co_return root;
}

// Hands the walk its first items: the first child of the root, or the root files as dependency
// items that follow the dependencies the options select. Root files of linked repositories are
// handed to the writer directly. Every root file is found before anything is handed on.
asio::awaitable<CloneResult<CloneDependencyOptionsRef>> start_walk(const CloneWalkRef& walk, const Node& root,
                                                                  const CloneFillOptions& options,
                                                                  uint64_t& linked_files) {
  if (options.root_files.empty()) {
    if (auto first = first_child_item(kRootNode, root.child, empty_repo_path())) {
      schedule_clone_node(walk, std::move(*first));
    }
    co_return CloneDependencyOptionsRef{};
  }
  send_count(VESK_EVENT_CLONE_DEPENDENCY_FIRST, options.root_files.size());
  std::vector<RootFile> roots;
  for (const std::string& text : options.root_files) {
    VESK_CO_TRY(found, co_await find_root_file(walk->repository, walk->state, text));
    roots.push_back(std::move(found));
  }
  auto dependencies = std::make_shared<CloneDependencyOptions>();
  dependencies->tags = options.dependency_tags;
  dependencies->depth_limit = options.dependency_depth_limit;
  dependencies->recursive = options.dependency_recursive;
  std::unordered_set<std::string> linked_paths;
  for (RootFile& found : roots) {
    if (repository_directory_reported(found.path)) continue;
    if (found.linked) {
      if (!linked_paths.insert(std::string(found.path.text())).second) continue;
      std::optional<CloneFileSender> files = walk->files();
      if (!files) break;
      walk->pass->files_found.fetch_add(1, std::memory_order_relaxed);
      walk->pass->bytes_found.fetch_add(found.linked->node.size, std::memory_order_relaxed);
      walk->pass->files_queued.fetch_add(1, std::memory_order_relaxed);
      if (!co_await files->send(std::move(*found.linked))) break;
      ++linked_files;
      continue;
    }
    if (!dependencies->visit(found.node)) continue;
    CloneWalkItem item;
    item.dependency = dependencies;
    item.path = std::move(found.path);
    item.node = found.node;
    item.expected_parent = kNoNode;
    item.follow_dependencies = true;
    schedule_clone_node(walk, std::move(item));
  }
  co_return dependencies;
}

// The walk and the file writer side by side, until both have ended.
asio::awaitable<CloneResult<void>> write_tree(const RepositoryRef& repository, const StateRef& state,
                                              const CloneFillOptions& options, const ClonePassRef& pass,
                                              ClonePrefetchOffers prefetch) {
  StateRepositoryRef states = repository_states(repository);
  auto read = co_await read_node_in_state(state, *states, kRootNode);
  VESK_CO_TRY(root, forward<CloneError>(std::move(read), "Failed to deserialize revision state node block"));

  auto [files, received] = base::bounded_channel<CloneFileMessage>(kFileQueue);
  CloneWalkRef walk = new_clone_walk(repository, state, empty_repo_path(), options.settings, pass, std::move(files));
  walk->set_prefetch(std::move(prefetch));
  base::JoinHandle<CloneResult<void>> writer =
      base::spawn(write_clone_files(walk, std::move(received), options.settings, pass));

  // Held while the first items are handed over, so that the walk cannot end in between.
  hold_clone_node(*walk);
  uint64_t linked_files = 0;
  auto started = co_await start_walk(walk, root, options, linked_files);
  if (!started) fail_clone_walk(*walk, started.error());
  finish_clone_node(*walk);

  auto walked = co_await wait_clone_walk(*walk);
  if (walked) {
    pass->finished.store(true, std::memory_order_relaxed);
    send_clone_progress(*pass);
  }
  walk->release_files();
  auto joined = co_await writer.join();
  if (!walked) co_return walked;
  if (!joined) co_return std::unexpected(clone_task_failed(joined.error()));
  VESK_CO_TRY_VOID(std::move(*joined));
  if (*started != nullptr) send_count(VESK_EVENT_CLONE_DEPENDENCY_LAST, (*started)->visited_count() + linked_files);
  co_return CloneResult<void>{};
}

// The layer's tree over the repository's, written like a layer that is added to a working copy. It
// is recorded before its first file, and taken back as an add takes back its write when its tree
// cannot be written: what the write put where nothing stood, and the record.
asio::awaitable<CloneResult<void>> write_clone_layer(const RepositoryRef& repository, CloneLayer layer,
                                                     ClonePassRef pass, CloneFileSettings settings) {
  VESK_CO_TRY_VOID(co_await start_storage_session(layer.module));
  auto looking = record_layer_write_start(layer.module, layer.source, layer.layer_path);
  auto looked = co_await std::move(looking);
  VESK_CO_TRY(before_write, forward<CloneError>(std::move(looked), "Failed cloning target layer"));
  VESK_CO_TRY_VOID(co_await record_clone_layer(repository, layer.record));
  LayerTreeWrite write{std::move(layer.module), std::move(layer.source), std::move(layer.module_path),
                       std::move(layer.layer_path), pass, settings};
  auto writing = co_await write_layer_tree(std::move(write));
  if (!writing) co_await forget_clone_layer(repository, std::move(layer.record), std::move(before_write));
  co_return forward<CloneError>(std::move(writing), "");
}

asio::awaitable<CloneResult<void>> fill(const RepositoryRef& repository, const StateRef& state,
                                        const base::Address& address, const CloneFillOptions& options,
                                        const ClonePassRef& pass, std::optional<CloneLayer> layer) {
  VESK_LOG_INFO(kPopulateCloneTarget, "Pull state {}", base::address32_to_hex_string(address));
  VESK_CO_TRY_VOID(co_await start_storage_session(repository));
  base::JoinHandle<void> ticker = base::spawn(tick_progress(pass));
  ClonePrefetch prefetch = start_clone_prefetch(kPrefetchQueue, clone_content_fetch());
  auto written = co_await write_tree(repository, state, options, pass, std::move(prefetch.offers));
  if (written && layer) written = co_await write_clone_layer(repository, std::move(*layer), pass, options.settings);
  ticker.abort();
  send_clone_progress(*pass);
  // A failed fill needs no content any more; a finished one lets the prefetch end on its own.
  if (!written) prefetch.task.abort();
  (void)co_await prefetch.task.join();
  if (!written) co_return std::unexpected(error_set::add_context(std::move(written.error()), "Failed to clone tree"));
  co_return CloneResult<void>{};
}

}  // namespace

asio::awaitable<CloneResult<void>> populate_clone(RepositoryRef repository, StateRef state, base::Address address,
                                                  base::Id16 branch, CloneFillOptions options, ClonePassRef pass,
                                                  std::optional<CloneLayer> layer) {
  if (options.virtually) {
    VESK_LOG_INFO(kPopulateCloneTarget, "Serving virtualized filesystem at state {}", base::address32_to_hex_string(address));
    if (layer) {
      VESK_LOG_INFO(kPopulateCloneTarget, "Experimental support for virtualized layer at state {}",
                    base::address32_to_hex_string(revision_state_address(*layer->source.state)));
    }
    VESK_LOG_ERROR(kPopulateCloneTarget, "{}", kVirtualRefused);
    co_return std::unexpected(
        error_set::new_traced<CloneError>(error_set::NotSupported{std::string(kVirtualRefused)}));
  }
  CloneResult<void> filled{};
  if (!options.bare && !address_all_zero(address)) filled = co_await fill(repository, state, address, options, pass, std::move(layer));
  co_await record_clone_mtimes(*pass, repository->mutable_store());
  auto branch_stored = co_await store_current_anchor_branch(repository, branch);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(branch_stored), "Failed to write current state anchor to repository"));
  auto anchor_stored = co_await store_current_anchor(repository, address);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(anchor_stored), "Failed to write current state anchor to repository"));
  co_return filled;
}

}  // namespace vesk::revision
