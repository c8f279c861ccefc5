#include "revision/content/immutable_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "revision/content/call_settings.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"
#include "storage/defragment/list_window.h"
#include "storage/fragment/fragment_list.h"
#include "storage/read/read_fragment.h"
#include "storage/write/inflight_registry.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::immutable";
constexpr std::string_view kConnectingForCache = "connecting to remote for cache";
constexpr std::string_view kStartingSessionForCache = "connecting to remote storage for cache";

using Addresses = std::vector<base::AddressWithId>;

// Sorted, without duplicates and without the all-zero address (which sorts first).
void clean_pass_list(Addresses& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (!list.empty() && list.front().address == base::Address{}) list.erase(list.begin());
}

struct QueryOutcome {
  Addresses batch;
  std::optional<std::vector<storage::QueryMatch>> matches;  // none: the lookup failed
};

struct FetchOutcome {
  base::AddressWithId address;
  std::optional<storage::RemoteFragment> fragment;  // none: not fetched, or not what was asked for
  storage::FetchClaim claim;                        // held until the fetched copy is stored
  bool stored = false;                              // the local copy another reader's fetch stored
};

storage::Task<QueryOutcome> cache_query_task(RepositoryRef repository, Addresses batch) {
  auto answer = co_await repository->immutable_store()->query_batch(to_partition(repository->repository_id()), batch,
                                                                     storage::QueryMatch::MatchHash);
  QueryOutcome outcome{std::move(batch), std::nullopt};
  if (answer) outcome.matches = std::move(*answer);
  co_return outcome;
}

// Whether the server's answer is the content asked for: its payload as long as its header says and,
// decoded, hashing to the address.
storage::Task<bool> is_sound_fragment(const storage::RemoteFragment& fragment, const storage::AddressWithId& key) {
  const storage::Fragment& header = fragment.header;
  if (fragment.payload.empty() || fragment.payload.size() != header.size_payload) co_return false;
  if (!header.is_list() && !header.is_compressed() && header.size_content != header.size_payload) co_return false;
  storage::StoreOptions check;
  check.decompress = false;
  check.verify = true;
  auto decoded = co_await storage::decode_fragment(check, fragment.payload, header, key);
  co_return decoded.has_value();
}

// The header of the local copy, when the local store holds one.
storage::Task<std::optional<storage::Fragment>> local_header(const RepositoryRef& repository,
                                                             const storage::PartitionId& partition,
                                                             const base::AddressWithId& address) {
  auto answer = co_await repository->immutable_store()->query(partition, address, storage::QueryMatch::MatchHash);
  if (!answer || answer->match == storage::QueryMatch::MatchNone) co_return std::nullopt;
  co_return answer->header;
}

// A fragment another reader stored meanwhile needs no fetch and no store; a list's copy is read so
// that its parts are still followed.
storage::Task<void> take_stored_copy(const RepositoryRef& repository, const storage::PartitionId& partition,
                                     const storage::Fragment& header, FetchOutcome& outcome) {
  outcome.stored = true;
  if (!header.is_list()) co_return;
  auto stored = co_await storage::read_local_fragment(repository->immutable_store(), partition, outcome.address,
                                                      storage::QueryMatch::MatchHash);
  if (stored) outcome.fragment = storage::RemoteFragment{stored->header, std::move(stored->payload)};
}

// The file writers of a clone read what they need themselves while the prefetch runs ahead of them
// or behind: a fragment that another reader is fetching is waited for, and one that a reader has
// stored since the lookup is not fetched again.
storage::Task<FetchOutcome> cache_fetch_task(storage::StorageSession session, RepositoryRef repository,
                                             base::AddressWithId address,
                                             std::shared_ptr<std::atomic<size_t>> finished) {
  FetchOutcome outcome{address, std::nullopt, {}, false};
  const storage::PartitionId partition = to_partition(repository->repository_id());
  auto registration = storage::register_inflight_fetch(partition, address);
  if (storage::InFlight* running = std::get_if<storage::InFlight>(&registration)) {
    co_await running->done->wait();
  } else {
    outcome.claim = std::move(std::get<storage::FetchClaim>(registration));
  }
  const std::optional<storage::Fragment> stored = co_await local_header(repository, partition, address);
  if (stored) {
    co_await take_stored_copy(repository, partition, *stored, outcome);
  } else {
    auto fetched = co_await session.client->get(session.session_id, address);
    if (fetched) {
      auto sound = co_await is_sound_fragment(*fetched, address);
      if (sound) outcome.fragment = std::move(*fetched);
    }
  }
  finished->fetch_add(1, std::memory_order_release);
  co_return outcome;
}

// `claim` ends once the copy is stored, so that the readers waiting for it find it.
storage::Task<bool> cache_store_task(RepositoryRef repository, base::AddressWithId address,
                                     storage::Fragment header, storage::SharedBytes payload,
                                     storage::FetchClaim claim) {
  auto put = co_await repository->immutable_store()->put(to_partition(repository->repository_id()),
                                                         address, header, payload.span(), false);
  claim.release();
  co_return put.has_value();
}

// One pass over a clean list: lookups in batches, fetches of what is missing, stores of what
// arrived, and the parts of fetched lists gathered for the next pass.
class CachePass {
 public:
  CachePass(RepositoryRef repository, storage::StorageSession session, bool follow_fragment_lists, Addresses& next)
      : repository_(std::move(repository)),
        session_(std::move(session)),
        follow_fragment_lists_(follow_fragment_lists),
        next_(next) {}

  // The number of addresses the local store lacked.
  storage::Task<uint64_t> run(const Addresses& pass) {
    next_.reserve(pass.size());
    base::JoinSet<QueryOutcome> queries;
    for (size_t end = pass.size(); end > 0;) {
      const size_t begin = end > kCacheQueryBatch ? end - kCacheQueryBatch : 0;
      queries.spawn(cache_query_task(repository_, Addresses(pass.begin() + begin, pass.begin() + end)));
      end = begin;
    }
    while (auto query = co_await queries.join_next()) {
      if (!*query || !(*query)->matches || (*query)->matches->size() != (*query)->batch.size()) continue;
      co_await fetch_missing(**query);
    }
    while (auto fetch = co_await fetches_.join_next()) {
      handle_fetched_fragment(std::move(*fetch));
      co_await limit_stores();
    }
    co_await stores_.join_all();
    co_return missing_;
  }

 private:
  storage::Task<void> fetch_missing(const QueryOutcome& query) {
    for (size_t i = 0; i < query.batch.size(); ++i) {
      if ((*query.matches)[i] != storage::QueryMatch::MatchNone) continue;
      ++missing_;
      fetches_.spawn(cache_fetch_task(session_, repository_, query.batch[i], finished_fetches_));
      while (finished_fetches_->load(std::memory_order_acquire) > taken_fetches_) co_await take_fetch();
      while (fetches_.size() > kCacheTasksInFlight) co_await take_fetch();
      co_await limit_stores();
    }
  }

  storage::Task<void> take_fetch() {
    auto fetch = co_await fetches_.join_next();
    ++taken_fetches_;
    if (fetch) handle_fetched_fragment(std::move(*fetch));
  }

  storage::Task<void> limit_stores() {
    while (stores_.size() > kCacheTasksInFlight) co_await stores_.join_next();
  }

  void handle_fetched_fragment(base::JoinSet<FetchOutcome>::Outcome fetch) {
    if (!fetch || !fetch->fragment) return;
    storage::RemoteFragment& fragment = *fetch->fragment;
    if (follow_fragment_lists_ && fragment.header.is_list()) {
      const std::span<const uint8_t> list = fragment.payload.span();
      for (size_t i = 0; i < storage::fragment_list_length(list); ++i) {
        base::AddressWithId part = fetch->address;
        part.address.bytes = storage::fragment_list_entry(list, i).address.bytes;
        next_.push_back(part);
      }
    }
    if (fetch->stored) return;
    stores_.spawn(cache_store_task(repository_, fetch->address, fragment.header, std::move(fragment.payload),
                                   std::move(fetch->claim)));
  }

  RepositoryRef repository_;
  storage::StorageSession session_;
  bool follow_fragment_lists_;
  Addresses& next_;
  base::JoinSet<FetchOutcome> fetches_;
  base::JoinSet<bool> stores_;
  std::shared_ptr<std::atomic<size_t>> finished_fetches_ = std::make_shared<std::atomic<size_t>>(0);
  size_t taken_fetches_ = 0;
  uint64_t missing_ = 0;
};

}  // namespace

storage::Task<ImmutableResult<void>> cache_immutable_from_remote(RepositoryRef repository, Addresses addresses,
                                                                 bool follow_fragment_lists) {
  auto connection = co_await get_remote_connection(*repository);
  if (!connection) co_return std::unexpected(immutable_failure(std::move(connection.error()), kConnectingForCache));
  auto settings = current_call_settings();
  std::string call_id = settings ? std::move(settings->call_id) : std::string();
  auto session = co_await (*connection)->start_session(std::move(call_id), repository->repository_id());
  if (!session) co_return std::unexpected(immutable_failure(std::move(session.error()), kStartingSessionForCache));
  Addresses pass = std::move(addresses);
  clean_pass_list(pass);
  const auto started = std::chrono::steady_clock::now();
  uint64_t total = 0;
  uint64_t cached = 0;
  // The objects of pass n lie at level n of their fragment trees; lists below the deepest level a
  // tree may have are stored but not followed.
  for (uint64_t level = 1; !pass.empty(); ++level) {
    total += pass.size();
    Addresses next;
    const bool follow = follow_fragment_lists && storage::check_list_level(level).has_value();
    CachePass run(repository, *session, follow, next);
    cached += co_await run.run(pass);
    clean_pass_list(next);
    pass = std::move(next);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  VESK_LOG_DEBUG(kTarget, "Cached {} / {} immutable fragments from remote in {:.3f}s", cached, total, elapsed.count());
  co_return ImmutableResult<void>{};
}

storage::Task<StateResult<void>> cache_state_from_remote(StateRef state, RepositoryRef repository,
                                                         StateRepository& states) {
  auto tree = co_await load_tree(state, states);
  if (!tree) co_return std::unexpected(std::move(tree.error()));
  const StateHeader header = copy_state_header(*state);
  Addresses objects = {base::address_with_zero_id(tree->node_block_list),
                       base::address_with_zero_id(header.metadata), base::address_with_zero_id(header.link_list),
                       base::address_with_zero_id(tree->delta_block),
                       base::address_with_zero_id(tree->file_metadata_block_list)};
  auto cached = co_await cache_immutable_from_remote(std::move(repository), std::move(objects), true);
  (void)cached;  // a warm-up: its outcome changes nothing for the caller
  co_return StateResult<void>{};
}

}  // namespace vesk::revision
