/*
 * Applies metadata entries to many paths at once and stores the result as one staged state. The
 * request's flat entry lists are checked against the per-path counts and cut into slices, and each
 * slice becomes a concurrent run on the same in-memory state. Runs meet only at a node's metadata
 * address, which they replace by compare and swap, retrying when another run got there first.
 * Outcomes are gathered as runs finish, and the state is stored after the last one, provided none
 * failed.
 */
#include "revision/metadata/file_metadata_set.h"

#include <utility>

#include <fmt/format.h>

#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "error_set/traced_text.h"
#include "revision/anchor/working_state.h"
#include "revision/content/state_content_access.h"
#include "revision/metadata/internal_under.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/metadata/node_metadata_slot.h"
#include "revision/metadata/node_of_path.h"
#include "revision/path/resolve.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"

namespace vesk::revision {
namespace {

using error_set::MetadataSetError;

// Bounds how many runs pile up: once a spawn brings the set to 1,001, one run is joined before the
// next path is started.
constexpr size_t kRunsInFlight = 1000;

error_set::Traced<MetadataSetError> invalid_arguments(std::string reason) {
  return error_set::new_traced<MetadataSetError>(error_set::InvalidArguments{std::move(reason)});
}

asio::awaitable<MetadataSetResult<NodeId>> node_to_change(const RepositoryRef& repository, StateRef state,
                                                          StateRepositoryRef states, const std::string& path) {
  auto root = working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<MetadataSetError>(
        error_set::InvalidArguments{error_set::traced_to_string(root.error())}));
  }
  auto converted = repo_path_from_fs_path(root->string(), path);
  VESK_CO_TRY(repo_path, forward<MetadataSetError>(std::move(converted), "Invalid path"));
  auto finding = node_of_path(std::move(state), std::move(states), std::string(repo_path.text()));
  auto found = co_await std::move(finding);
  VESK_CO_TRY(node, forward<MetadataSetError>(std::move(found), "Invalid node"));
  // A path that names no node is an internal error here, with the same text as a failed lookup.
  if (!node) co_return std::unexpected(error_set::internal_from_text<MetadataSetError>("Invalid node"));
  co_return *node;
}

asio::awaitable<MetadataSetResult<MetadataBlob>> blob_at(StateObjectStore& objects, base::Address address) {
  // A zero address means the node has no metadata yet, so its entries are merged into a new buffer
  // and nothing is loaded.
  if (is_zero_address(address)) co_return new_metadata_buffer();
  auto loading = load_metadata_blob(objects, address);
  auto loaded = co_await std::move(loading);
  co_return forward<MetadataSetError>(std::move(loaded), "Failed to deserialize metadata");
}

// The first failure among the outcomes taken; later ones are dropped.
struct RunOutcomes {
  std::optional<error_set::Traced<MetadataSetError>> failure;
  std::optional<MetadataBlob> last_blob;

  // Outcomes arrive in the order the runs finish, so the failure kept is the first one joined, not
  // that of the first path. An outer error means the task itself did not complete; an inner one is
  // what the run returned.
  void take(std::expected<MetadataSetResult<MetadataBlob>, base::JoinError> outcome) {
    if (failure) return;
    if (!outcome) {
      failure = internal_under<MetadataSetError>(
          error_set::internal_from_text<MetadataSetError>(outcome.error().message), "task failed");
    } else if (!*outcome) {
      failure = std::move(outcome->error());
    } else {
      last_blob = std::move(**outcome);
    }
  }
};

asio::awaitable<void> join_one(base::JoinSet<MetadataSetResult<MetadataBlob>>& runs, RunOutcomes& outcomes) {
  auto joining = runs.join_next();
  auto joined = co_await std::move(joining);
  if (joined) outcomes.take(std::move(*joined));
}

// Runs once, after all runs have been joined, so a single stored state and a single anchor update
// cover the changes of every path.
asio::awaitable<MetadataSetResult<void>> store_staged_after_set(
    const RepositoryRef& repository, const StateRef& state, const WorkingStateAddresses& addresses) {
  if (!state_header_is_dirty(*state)) co_return MetadataSetResult<void>{};
  prepare_staged_state(*state, addresses, true);
  auto storing = store_revision_state(state, repository_states(repository));
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(internal_under<MetadataSetError>(std::move(stored.error()), "Failed to serialize revision state"));
  auto anchoring = store_staged_anchor(repository, *stored);
  auto anchored = co_await std::move(anchoring);
  if (!anchored) {
    co_return std::unexpected(
        internal_under<MetadataSetError>(std::move(anchored.error()), "Failed to serialize staged revision anchor"));
  }
  co_return MetadataSetResult<void>{};
}

// Copies entries first to first + count - 1 out of the three parallel lists, without checking
// bounds. With counts 2 and 1, the first run gets entries 0 and 1 and the second, with the cursor
// at 2, gets entry 2.
MetadataAssignments values_of_run(const MetadataAssignments& all, size_t first, size_t count) {
  MetadataAssignments run;
  run.keys.assign(all.keys.begin() + first, all.keys.begin() + first + count);
  run.values.assign(all.values.begin() + first, all.values.begin() + first + count);
  run.types.assign(all.types.begin() + first, all.types.begin() + first + count);
  return run;
}

}  // namespace

asio::awaitable<MetadataSetResult<MetadataBlob>> set_file_metadata(RepositoryRef repository, StateRef state,
                                                                   std::string path, MetadataAssignments values) {
  StateRepositoryRef states = repository_states(repository);
  auto resolving = node_to_change(repository, state, states, path);
  VESK_CO_TRY(node, co_await std::move(resolving));
  auto loading = load_node_metadata_slot(state, *states, node);
  auto loaded = co_await std::move(loading);
  VESK_CO_TRY(slot, forward<MetadataSetError>(std::move(loaded), "Failed to deserialize metadata block"));
  base::Address old = read_node_metadata_address(slot);
  // Suppose two paths name the same node and both runs read address X. One swaps X for Y; the
  // other's swap then reports Y, so it loads the blob at Y, applies its own values to that and
  // swaps Y for Z. Z holds the entries of both runs, where a plain write would have lost the first
  // run's.
  for (;;) {
    auto reading = blob_at(states->objects(), old);
    VESK_CO_TRY(current, co_await std::move(reading));
    // The values are passed without being moved, since another round of the loop may need them
    // again.
    auto applying = apply_metadata_values(repository, std::move(current), values);
    VESK_CO_TRY(blob, co_await std::move(applying));
    auto storing = store_metadata_blob(states->objects(), blob);
    auto stored = co_await std::move(storing);
    VESK_CO_TRY(updated, forward<MetadataSetError>(std::move(stored), "Failed to write metadata"));
    // An empty result means the record still held the old address and now holds the new one;
    // otherwise the result is the address found there, which the next round starts from.
    const auto moved = swap_node_metadata_address(*state, slot, old, updated);
    if (!moved) co_return std::move(blob);
    old = *moved;
  }
}

MetadataSetResult<void> check_file_metadata_counts(const FileMetadataRequest& request) {
  if (request.paths.size() != request.counts.size()) {
    return std::unexpected(invalid_arguments(
        fmt::format("metadata requires one entry count per path (got {} paths, {} entry counts)", request.paths.size(),
                    request.counts.size())));
  }
  // The sum is 64 bits wide so that large counts cannot wrap: two counts of 3,000,000,000 give
  // 6,000,000,000, where 32 bits would give 1,705,032,704 and could match a wrong number of keys.
  uint64_t sum = 0;
  for (uint32_t count : request.counts) sum += count;
  const MetadataAssignments& values = request.values;
  if (sum != values.keys.size() || sum != values.given_values || sum != values.given_formats) {
    return std::unexpected(invalid_arguments(fmt::format(
        "metadata requires matching keys, values, and formats (entry counts sum to {}, got {} keys, {} values, {} "
        "formats)",
        sum, values.keys.size(), values.given_values, values.given_formats)));
  }
  return {};
}

asio::awaitable<MetadataSetResult<std::optional<MetadataBlob>>> set_files_metadata(RepositoryRef repository,
                                                                                   FileMetadataRequest request) {
  VESK_CO_TRY_VOID(check_file_metadata_counts(request));
  auto anchoring = load_working_state_addresses(repository);
  auto anchors = co_await std::move(anchoring);
  if (!anchors) {
    co_return std::unexpected(
        internal_under<MetadataSetError>(std::move(anchors.error()), "Failed to deserialize current revision anchor"));
  }
  StateRepositoryRef states = repository_states(repository);
  auto opening = deserialize_state(anchors->chosen, *states);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(internal_under<MetadataSetError>(std::move(opened.error()), "Failed to deserialize state"));
  StateRef state = std::move(*opened);
  base::JoinSet<MetadataSetResult<MetadataBlob>> runs;
  RunOutcomes outcomes;
  size_t cursor = 0;
  // A failure is seen only once a run has been joined, and this loop joins only above the limit.
  // With 1,000 paths or fewer every run is therefore started, even if the first one fails early.
  for (size_t i = 0; i < request.paths.size() && !outcomes.failure; ++i) {
    const size_t count = request.counts[i];
    // Each run owns its path and its slice of the values, so it does not depend on the request;
    // the state is the one thing here that all runs change together.
    auto run = set_file_metadata(repository, state, request.paths[i], values_of_run(request.values, cursor, count));
    runs.spawn(std::move(run));
    cursor += count;
    while (runs.size() > kRunsInFlight) {
      auto joining = join_one(runs, outcomes);
      co_await std::move(joining);
    }
  }
  // The remaining runs are joined even after a failure, so no run is still changing the state when
  // it is stored or when the call returns.
  while (!runs.empty()) {
    auto joining = join_one(runs, outcomes);
    co_await std::move(joining);
  }
  // Some runs may already have changed the state in memory; returning here leaves the staged
  // anchor as it was, so those changes do not become the staged state.
  if (outcomes.failure) co_return std::unexpected(std::move(*outcomes.failure));
  auto storing = store_staged_after_set(repository, state, *anchors);
  VESK_CO_TRY_VOID(co_await std::move(storing));
  // With several paths the last blob is that of whichever run was joined last and says nothing
  // about a particular path, so none is returned. An empty request ends here as well.
  if (request.paths.size() != 1) co_return std::optional<MetadataBlob>();
  co_return std::move(outcomes.last_blob);
}

}  // namespace vesk::revision
