/*
 * Chooses the revision a layer shows, either the newest head of a branch or the one whose link
 * value equals the main repository's. The branch lookup loads the local and the remote head and
 * compares their revision numbers. The link search loads both histories in batches and compares
 * every loaded main revision with every loaded layer revision, fetching a metadata value when it
 * is first needed and keeping it in the history entry. The search ends at the first match, at the
 * limit, when no batch brings anything new, or at the first value that cannot be loaded.
 */
#include "revision/layer/layer_source_revision.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log/log.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/remote_branch.h"
#include "revision/content/call_settings.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_state_history.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

using error_set::LayerError;

constexpr std::string_view kLayerSourceRevisionTarget = "vesk_revision::layer";
// Used when the call has no settings and also when its limit is 0, so 0 does not mean unlimited.
constexpr uint32_t kDefaultSearchLimit = 1000;

std::string source_revision_hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// One revision of a searched history with its value under the link key, loaded on first need.
struct HistoryEntry {
  base::Address revision;
  // Unset means not loaded yet. An empty buffer is a loaded value and is compared like any other.
  std::optional<ByteBuffer> value;
};

using History = std::vector<HistoryEntry>;

// A follow-up batch starts at the last known revision and may bring back just that one, so its
// size alone does not tell whether the history went on. The flag does.
struct HistoryBatch {
  History entries;
  bool advanced = false;  // holds a revision besides the one it was asked to start at
};

// One batch of the history of `repository` from `start` (included), newest first.
asio::awaitable<HistoryBatch> load_history_batch(const RepositoryRef& repository, base::Address start,
                                                 bool start_is_known) {
  std::vector<base::Address> revisions = co_await query_revision_state_history(repository, start);
  HistoryBatch batch;
  // Discounts the start revision if the caller already has it. Starting at known R5, a result of
  // R5, R4, R3 has 3 > 1 and has advanced, while R5 alone has 1 > 1 and has not. On a first load
  // nothing is known, so a single revision counts as progress.
  const size_t known = start_is_known && !revisions.empty() && revisions.front() == start ? 1 : 0;
  batch.advanced = revisions.size() > known;
  batch.entries.reserve(revisions.size());
  for (const base::Address& revision : revisions) batch.entries.push_back(HistoryEntry{revision, std::nullopt});
  co_return batch;
}

// The next batch of a history, from its last entry (all zero when it is empty).
asio::awaitable<HistoryBatch> load_next_batch(const RepositoryRef& repository, const History& history) {
  // The last entry is included again, so two batches joined together can hold the same revision
  // twice. That costs a repeated comparison but cannot change which pair matches.
  const base::Address start = history.empty() ? base::Address{} : history.back().revision;
  co_return co_await load_history_batch(repository, start, !history.empty());
}

// The bytes of the revision's metadata under `key`; a revision without metadata has no key.
asio::awaitable<LayerResult<ByteBuffer>> load_link_value(const RepositoryRef& repository,
                                                         const base::Address& revision, const std::string& key) {
  const StateRepositoryRef states = repository_states(repository);
  auto opening = co_await deserialize_state(revision, *states);
  VESK_CO_TRY(state, forward<LayerError>(std::move(opening), "Failed deserializing state"));
  const base::Address metadata = state_metadata_address(*state);
  // Stays empty for a revision without metadata. The key lookup below then runs on the empty blob,
  // so this case fails in the same way as metadata that lacks the key.
  MetadataBlob blob;
  if (!is_zero_address(metadata)) {
    auto loading = co_await load_metadata_blob(states->objects(), metadata);
    VESK_CO_TRY(loaded, forward<LayerError>(std::move(loading), "Failed to deserialize revision metadata"));
    blob = std::move(loaded);
  }
  auto value = forward<LayerError>(metadata_blob_get(blob, key), "Failed to get the metadata value for revision link");
  if (!value) co_return std::unexpected(std::move(value.error()));
  // Copies the bytes into a buffer of their own, because the blob they come from ends with this
  // coroutine.
  co_return ByteBuffer(value->begin(), value->end());
}

// Loads the value on the first call and returns at once on later ones, so repeated passes over the
// same entries read nothing again. The entry is held by reference across the await, so the history
// vector must not grow meanwhile; the search adds batches only between passes.
asio::awaitable<LayerResult<void>> ensure_value(const RepositoryRef& repository, HistoryEntry& entry,
                                                const std::string& key) {
  if (entry.value) co_return LayerResult<void>{};
  auto loading = co_await load_link_value(repository, entry.revision, key);
  VESK_CO_TRY(value, std::move(loading));
  entry.value = std::move(value);
  co_return LayerResult<void>{};
}

std::string value_text(const ByteBuffer& value) { return fmt::format("{}", value); }

}  // namespace

asio::awaitable<LayerResult<base::Address>> find_layer_branch_latest_revision(RepositoryRef layer, base::Id16 branch) {
  base::Address local;
  auto reading = co_await load_branch_head(layer, branch);
  if (reading) local = *reading;
  // Without a connection both heads are the same, and the comparison below then gives that head
  // whichever branch it takes.
  base::Address remote = local;
  auto connection = co_await get_remote_connection(*layer);
  if (connection) {
    auto asking = co_await ensure_remote_branch_exists(*connection, layer->repository_id(), branch);
    // A failed question to the server clears the remote head instead of keeping the copy of the
    // local one, so the local head is then returned without loading any state.
    remote = asking ? *asking : base::Address{};
  }

  const bool has_local = !is_zero_address(local);
  const bool has_remote = !is_zero_address(remote);
  if (has_local && has_remote) {
    const StateRepositoryRef states = repository_states(layer);
    auto local_state = co_await deserialize_state(local, *states);
    if (!local_state) co_return remote;
    auto remote_state = co_await deserialize_state(remote, *states);
    if (!remote_state) co_return local;
    // Only a strictly higher local number wins: local 8 against remote 7 gives the local head, 7
    // against 7 gives the remote one.
    if (state_revision_number(**remote_state) < state_revision_number(**local_state)) co_return local;
    co_return remote;
  }
  if (has_local) co_return local;
  if (has_remote) co_return remote;
  co_return std::unexpected(error_set::internal_from_text<LayerError>("Failed to find latest revision for layer branch"));
}

asio::awaitable<LayerResult<std::pair<base::Address, base::Address>>> resolve_layer_source_revision(
    base::Address newest_layer_revision, std::optional<std::string> metadata_link, RepositoryRef main,
    RepositoryRef layer, StateRef main_state) {
  const base::Address main_revision = revision_state_address(*main_state);
  if (!metadata_link) {
    VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Layer has no metadata link, use latest revision {}", source_revision_hex(newest_layer_revision));
    co_return std::pair{newest_layer_revision, main_revision};
  }
  const std::string& key = *metadata_link;
  const std::optional<CallSettings> settings = current_call_settings();
  const uint32_t given_limit = settings ? settings->search_limit : 0;
  const uint64_t limit = given_limit == 0 ? kDefaultSearchLimit : given_limit;
  const bool nearest = settings && settings->search_nearest;
  VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Find revision with matching metadata: {} (search limit: {}, search nearest: {})", key,
                 limit, nearest);

  History source;
  if (nearest) {
    VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Batch load revisions for source history");
    source = (co_await load_history_batch(main, main_revision, false)).entries;
  }
  // Without the nearest search, or when the history came back empty, the main revision itself is
  // the only candidate. The loops below rely on at least one entry here.
  if (source.empty()) source.push_back(HistoryEntry{main_revision, std::nullopt});

  VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Batch load revisions for target history from revision {}", source_revision_hex(newest_layer_revision));
  History target = (co_await load_history_batch(layer, newest_layer_revision, false)).entries;
  // Counts layer revisions only, including one that a later batch repeats. Main revisions are not
  // held against the limit.
  uint64_t loaded = target.size();

  while (true) {
    VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Iterate {} source revisions", source.size());
    // The main history is the outer loop, so a newer main revision is tried against all loaded
    // layer revisions before an older one. If M3 matches L8 and the older M2 matches L9, the
    // result is L8 with M3, although L9 is the newer layer revision.
    for (HistoryEntry& main_entry : source) {
      VESK_CO_TRY_VOID(co_await ensure_value(main, main_entry, key));
      const ByteBuffer& wanted = *main_entry.value;
      VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Iterate {} target revisions for source revision metadata {}", target.size(),
                     value_text(wanted));
      for (HistoryEntry& layer_entry : target) {
        VESK_CO_TRY_VOID(co_await ensure_value(layer, layer_entry, key));
        if (*layer_entry.value != wanted) continue;
        VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Found matching metadata for source revision {} target revision {} value {}",
                       source_revision_hex(main_entry.revision), source_revision_hex(layer_entry.revision), value_text(wanted));
        co_return std::pair{layer_entry.revision, main_entry.revision};
      }
    }
    // Checked after a full pass, so batches are never cut short. With a limit of 10 and batches of
    // 8, the first pass ends at 8, a second batch raises the count to 16, all of it is compared,
    // and then the search stops.
    if (loaded >= limit) break;
    bool advanced = false;
    if (nearest) {
      VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Batch load additional revisions for source history");
      HistoryBatch more = co_await load_next_batch(main, source);
      advanced = more.advanced;
      source.insert(source.end(), std::make_move_iterator(more.entries.begin()),
                    std::make_move_iterator(more.entries.end()));
    }
    VESK_LOG_DEBUG(kLayerSourceRevisionTarget, "Batch load additional revisions for target history");
    HistoryBatch more = co_await load_next_batch(layer, target);
    advanced = advanced || more.advanced;
    loaded += more.entries.size();
    // With a single main revision the old layer entries have already been compared with it and can
    // be dropped. With more, newly loaded main revisions must still meet the older layer entries,
    // so those are kept and the new ones added.
    if (source.size() < 2) {
      target = std::move(more.entries);
    } else {
      target.insert(target.end(), std::make_move_iterator(more.entries.begin()),
                    std::make_move_iterator(more.entries.end()));
    }
    // Both histories are exhausted: another pass would compare the same revisions forever.
    if (!advanced) break;
  }
  co_return std::unexpected(error_set::internal_from_text<LayerError>("Failed to find matching revision for link metadata"));
}

}  // namespace vesk::revision
