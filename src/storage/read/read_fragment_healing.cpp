#include "storage/read/read_fragment_healing.h"

#include <atomic>

#include "storage/concurrency/retry_backoff.h"
#include "base/log/log.h"
#include "storage/write/inflight_registry.h"

namespace vesk::storage {
namespace {

constexpr const char* kTarget = "vesk_storage::read";
constexpr int kSessionRetries = 5;

std::atomic<uint64_t> g_remote_fetches{0};

class FetchCounter {
 public:
  FetchCounter() { g_remote_fetches.fetch_add(1, std::memory_order_relaxed); }
  FetchCounter(const FetchCounter&) = delete;
  FetchCounter& operator=(const FetchCounter&) = delete;
  ~FetchCounter() { g_remote_fetches.fetch_sub(1, std::memory_order_relaxed); }
};

Task<TransportResult<RemoteFragment>> request_fragment(RemoteSessionSource& remote, const AddressWithId& address,
                                                       bool alternate_get) {
  auto session = co_await remote.get_or_populate_session();
  if (!session) co_return std::unexpected(std::move(session.error()));
  if (alternate_get) co_return co_await session->client->get_alternate(session->session_id, address);
  co_return co_await session->client->get(session->session_id, address);
}

// The local copy, decoded as asked; nothing when there is none or it failed decoding.
struct LocalAttempt {
  std::optional<StorageResult<ReadFragment>> answer;
  bool corrupt = false;
};

Task<LocalAttempt> read_local_copy(const StoreOptions& options, const StoreHandle& store, const PartitionId& partition,
                                   const AddressWithId& address) {
  auto local = co_await read_local_fragment(store, partition, address, QueryMatch::MatchFull);
  if (!local && local.error().inner.kind() == error_set::ErrorKind::AddressNotFound && !options.exact_match) {
    local = co_await read_local_fragment(store, partition, address, QueryMatch::MatchHash);
  }
  if (!local) co_return LocalAttempt{};
  auto decoded = co_await decode_fragment(options, std::move(local->payload), local->header, address);
  if (decoded || decoded.error().inner.kind() == error_set::ErrorKind::NotSupported) {
    co_return LocalAttempt{std::move(decoded), false};
  }
  VESK_LOG_DEBUG(kTarget, "Fragment {} failed decompression/verification: {}",
                 base::address32_to_hex_string(address.address), error_set::traced_to_string(decoded.error()));
  co_return LocalAttempt{std::nullopt, true};
}

// Asks the server to heal the fragment; true when it did.
Task<bool> ask_server_to_heal(RemoteSessionSource& remote, const AddressWithId& address) {
  auto session = co_await remote.get_or_populate_session();
  if (!session) co_return false;
  auto verified = co_await session->client->verify(session->session_id, address, true);
  co_return verified && verified->healed == 1;
}

}  // namespace

uint64_t remote_fetches_in_flight() { return g_remote_fetches.load(std::memory_order_relaxed); }

Task<StorageResult<RemoteFragment>> fetch_remote_fragment(RemoteSessionSource& remote, AddressWithId address,
                                                          bool alternate_get) {
  FetchCounter counter;
  RetryBackoff backoff = default_retry_backoff();
  int session_retries = 0;
  for (;;) {
    auto fetched = co_await request_fragment(remote, address, alternate_get);
    if (fetched) co_return std::move(*fetched);
    if (fetched.error().inner.kind() == error_set::ErrorKind::SlowDown) {
      auto may_retry = co_await backoff_wait(backoff);
      if (!may_retry) co_return std::unexpected(new_storage_slow_down());
      continue;
    }
    TracedStorageError failure = into_storage_error(fetched.error(), address);
    if (failure.inner.kind() != error_set::ErrorKind::NotConnected || session_retries >= kSessionRetries) {
      co_return std::unexpected(std::move(failure));
    }
    ++session_retries;
    remote.reset_session();
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) co_return std::unexpected(std::move(failure));
  }
}

Task<StorageResult<ReadFragment>> read_fragment_healing(StoreOptions options, StoreHandle store,
                                                        PartitionId partition, AddressWithId address,
                                                        RemoteSource remote) {
  if (is_zero_address(address.address)) co_return ReadFragment{};
  if (auto running_put = find_inflight_put(partition, address)) co_await running_put->wait();

  bool local_corrupt = false;
  if (options.use_local) {
    LocalAttempt local = co_await read_local_copy(options, store, partition, address);
    if (local.answer) co_return std::move(*local.answer);
    local_corrupt = local.corrupt;
  }
  if (!options.use_remote || !remote) co_return std::unexpected(new_storage_address_not_found(address));

  // A fetch of the same fragment already under way (a prefetch, another reader) brings it into the
  // local store: waiting for it costs no request to the server. This one's own fetch is announced
  // the same way while its copy is kept locally.
  FetchClaim claim;
  if (options.use_local && !local_corrupt) {
    auto registration = register_inflight_fetch(partition, address);
    if (InFlight* running = std::get_if<InFlight>(&registration)) {
      co_await running->done->wait();
      LocalAttempt fetched_meanwhile = co_await read_local_copy(options, store, partition, address);
      if (fetched_meanwhile.answer) co_return std::move(*fetched_meanwhile.answer);
      local_corrupt = fetched_meanwhile.corrupt;
    } else if (options.local_cache) {
      claim = std::move(std::get<FetchClaim>(registration));
    }
  }

  bool server_healed = false;
  for (;;) {
    StoreOptions fetch_options = options;
    if (local_corrupt) fetch_options.verify = true;
    auto fetched = co_await fetch_remote_fragment(*remote, address, options.alternate_get);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    Fragment header = fetched->header;
    header.flags |= FRAGMENT_FLAG_REMOTE;
    // A copy that is kept locally is checked against its address first, so that a damaged server
    // answer is never cached.
    bool keep_local = options.local_cache || local_corrupt || header.has(FRAGMENT_FLAG_KEEP_LOCAL);
    if (keep_local) fetch_options.verify = true;
    SharedBytes stored_form = fetched->payload;
    auto decoded = co_await decode_fragment(fetch_options, std::move(fetched->payload), header, address);
    if (decoded) {
      if (keep_local) {
        co_await store->put(partition, address, header, std::optional<std::span<const uint8_t>>(stored_form.span()),
                            local_corrupt);
      }
      co_return std::move(*decoded);
    }
    if (decoded.error().inner.kind() == error_set::ErrorKind::NotSupported) co_return std::move(decoded);
    if (server_healed) {
      VESK_LOG_ERROR(kTarget, "Fragment {} still corrupt after heal: {}",
                     base::address32_to_hex_string(address.address), error_set::traced_to_string(decoded.error()));
      co_return std::move(decoded);
    }
    VESK_LOG_WARN(kTarget, "Fragment {}: {}. Attempting heal.", base::address32_to_hex_string(address.address),
                  error_set::traced_to_string(decoded.error()));
    auto healed = co_await ask_server_to_heal(*remote, address);
    if (!healed) {
      VESK_LOG_ERROR(kTarget, "Server did not heal fragment {}", base::address32_to_hex_string(address.address));
      co_return std::move(decoded);
    }
    VESK_LOG_DEBUG(kTarget, "Server healed fragment {}, retrying fetch",
                   base::address32_to_hex_string(address.address));
    server_healed = true;
  }
}

}  // namespace vesk::storage
