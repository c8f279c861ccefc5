#include "revision/clone/populate_clone.h"

#include <chrono>
#include <utility>

#include <fmt/core.h>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/spawn.h"
#include "base/runtime/interval.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/path/resolve.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::CloneError;

constexpr std::string_view kTarget = "vesk_revision::repository::clone";
constexpr std::string_view kVirtualRefused = "Virtual repositories not yet supported on this platform";
constexpr std::string_view kRemoteState = "Failed to load repository state from remote";
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

bool all_zero(const base::Address& address) {
  for (const uint8_t byte : address.bytes) {
    if (byte != 0) return false;
  }
  return true;
}

asio::awaitable<CloneResult<void>> start_storage_session(const RepositoryRef& repository) {
  auto connection = co_await get_remote_connection(*repository);
  VESK_CO_TRY(connected, forward<CloneError>(std::move(connection), kRemoteState));
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  auto session = co_await connected->start_session(std::move(call_id), repository->repository_id());
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(session), kRemoteState));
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

// Each root file written at its own path; a root file reached through a link is written from the
// linked repository.
asio::awaitable<CloneResult<void>> clone_root_files(const RepositoryRef& repository, const StateRef& state,
                                                    const CloneFillOptions& options, const ClonePassRef& pass) {
  send_count(VESK_EVENT_CLONE_DEPENDENCY_FIRST, options.root_files.size());
  StateRepositoryRef states = repository_states(repository);
  struct Selected {
    RepositoryRef repository;
    RepoPath path;
    Node node;
  };
  std::vector<Selected> selected;
  for (const std::string& text : options.root_files) {
    auto parsed = repo_path_from_relative(text);
    VESK_CO_TRY(path, forward_with<CloneError>(std::move(parsed), [&] { return fmt::format("Invalid path: {}", text); }));
    auto found = co_await find_node_link(state, *states, path.text());
    VESK_CO_TRY(link, forward_with<CloneError>(std::move(found), [&] { return fmt::format("Root file not found: {}", text); }));
    RepositoryRef owner = repository;
    StateRef owner_state = state;
    StateRepositoryRef owner_states = states;
    if (link.repository_id != repository->repository_id() && !all_zero(link.state_address)) {
      owner = co_await connect_repository_remote(repository, link.repository_id);
      owner_states = repository_states(owner);
      auto loaded = co_await deserialize_state(link.state_address, *owner_states);
      VESK_CO_TRY(linked, forward<CloneError>(std::move(loaded), "Failed to load revision state"));
      owner_state = std::move(linked);
    }
    auto read = co_await read_node_in_state(owner_state, *owner_states, link.node);
    VESK_CO_TRY(node, forward<CloneError>(std::move(read), "Failed to deserialize revision state node block"));
    if ((node.flags & node_flags::File) == 0) {
      co_return std::unexpected(error_set::internal_from_text<CloneError>(fmt::format("Root file not found: {}", text)));
    }
    selected.push_back({std::move(owner), std::move(path), node});
  }
  send_count(VESK_EVENT_CLONE_DEPENDENCY_LAST, selected.size());

  base::JoinSet<CloneResult<void>> tasks;
  for (Selected& file : selected) {
    pass->files_found.fetch_add(1, std::memory_order_relaxed);
    pass->bytes_found.fetch_add(file.node.size, std::memory_order_relaxed);
    base::SemaphorePermit permit = co_await pass->file_inflight.acquire();
    tasks.spawn(materialize_clone_file(std::move(file.repository), std::move(file.path), file.node, pass,
                                       options.settings, std::move(permit)));
  }
  auto joined = co_await tasks.join_until_error([](const base::JoinError& error) { return clone_task_failed(error); });
  if (!joined) co_return std::unexpected(std::move(joined.error()));
  co_return CloneResult<void>{};
}

asio::awaitable<CloneResult<void>> write_tree(const RepositoryRef& repository, const StateRef& state,
                                              const CloneFillOptions& options, const ClonePassRef& pass) {
  StateRepositoryRef states = repository_states(repository);
  auto root = co_await read_node_in_state(state, *states, 0);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(root), "Failed to deserialize revision state node block"));
  if (!options.root_files.empty()) co_return co_await clone_root_files(repository, state, options, pass);
  CloneTreeRequest request{repository, state, 0, empty_repo_path(), empty_repo_path(), pass, options.settings};
  co_return co_await clone_linked_repository_tree(std::move(request));
}

asio::awaitable<CloneResult<void>> fill(const RepositoryRef& repository, const StateRef& state,
                                        const base::Address& address, const CloneFillOptions& options,
                                        const ClonePassRef& pass) {
  VESK_LOG_INFO(kTarget, "Pull state {}", base::address32_to_hex_string(address));
  VESK_CO_TRY_VOID(co_await start_storage_session(repository));
  base::JoinHandle<void> ticker = base::spawn(tick_progress(pass));
  auto written = co_await write_tree(repository, state, options, pass);
  ticker.abort();
  pass->finished.store(true, std::memory_order_relaxed);
  send_clone_progress(*pass);
  if (!written) co_return std::unexpected(error_set::add_context(std::move(written.error()), "Failed to clone tree"));
  co_return CloneResult<void>{};
}

}  // namespace

asio::awaitable<CloneResult<void>> populate_clone(RepositoryRef repository, StateRef state, base::Address address,
                                                  base::Id16 branch, CloneFillOptions options, ClonePassRef pass) {
  if (options.virtually) {
    VESK_LOG_INFO(kTarget, "Serving virtualized filesystem at state {}", base::address32_to_hex_string(address));
    VESK_LOG_ERROR(kTarget, "{}", kVirtualRefused);
    co_return std::unexpected(
        error_set::new_traced<CloneError>(error_set::NotSupported{std::string(kVirtualRefused)}));
  }
  CloneResult<void> filled{};
  if (!options.bare && !all_zero(address)) filled = co_await fill(repository, state, address, options, pass);
  std::vector<FileMtimeEntry> mtimes = pass->take_mtimes();
  co_await finish_state_scan_entry(std::move(mtimes), repository->mutable_store(), repository->repository_id());
  auto branch_stored = co_await store_current_anchor_branch(repository, branch);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(branch_stored), "Failed to store current anchor"));
  auto anchor_stored = co_await store_current_anchor(repository, address);
  VESK_CO_TRY_VOID(forward<CloneError>(std::move(anchor_stored), "Failed to store current anchor"));
  co_return filled;
}

}  // namespace vesk::revision
