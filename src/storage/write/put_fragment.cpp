/*
 * Chooses the stored form of a fragment, then places it remotely and locally, in that order. The
 * form is the local copy if its content still matches the address, else the request's payload,
 * compressed when the pool returns a result. The upload's outcome sets the header flags and
 * decides whether the local record carries the payload, so it must be known before the local put.
 */
#include "storage/write/put_fragment.h"

#include "storage/compress/compression_pool.h"
#include "storage/concurrency/retry_backoff.h"
#include "storage/fragment/fragment_address.h"

namespace vesk::storage {
namespace {

struct Candidate {
  Fragment header;
  SharedBytes payload;
};

// A locally held copy whose content still has the requested address, in its stored form.
Task<std::optional<Candidate>> verified_local_copy(const PutRequest& request) {
  // A copy that cannot be loaded or has another address counts as none, and the put falls back to
  // the request's own payload.
  auto loaded = co_await load_local_fragment(request.store, request.partition, request.address, QueryMatch::MatchHash);
  if (!loaded) co_return std::nullopt;
  auto address = fragment_content_address(loaded->header, loaded->payload);
  if (!address || *address != request.address.address) co_return std::nullopt;
  co_return Candidate{loaded->header, std::move(loaded->payload)};
}

Task<Candidate> compressed_if_worth_it(Candidate plain) {
  auto coded = co_await compress_in_pool(plain.header, plain.payload, CompressionMode::Zstd);
  if (!coded) co_return plain;
  co_return Candidate{coded->header, std::move(coded->payload)};
}

// Ends the put's registration however the put ends, so that waiting writers and readers go on.
class InflightFinisher {
 public:
  explicit InflightFinisher(std::optional<FragmentKey> key) : key_(std::move(key)) {}
  // A copy would finish the same key twice.
  InflightFinisher(const InflightFinisher&) = delete;
  InflightFinisher& operator=(const InflightFinisher&) = delete;
  ~InflightFinisher() {
    if (key_) finish_inflight_put(*key_);
  }

 private:
  std::optional<FragmentKey> key_;
};

}  // namespace

Task<bool> put_remote_with_retry(RemoteSessionSource& remote, AddressWithId address, Fragment header,
                                 SharedBytes payload) {
  RetryBackoff backoff = default_retry_backoff();
  for (;;) {
    auto sent = co_await session_put(remote, address, header, payload);
    if (sent) co_return true;
    if (sent.error().inner.kind() != error_set::ErrorKind::SlowDown) co_return false;
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) co_return false;
  }
}

Task<StorageResult<PutOutcome>> put_fragment(PutRequest request) {
  // Declared first, so it is destroyed after the other locals, on early returns and exceptions
  // too; the exchange leaves the key with one owner.
  InflightFinisher finisher(std::exchange(request.inflight_key, std::nullopt));
  const LocalFragmentMatch& match = request.local_match;
  // A remote flag on a partial match, say kind 2, does not count: the upload still runs.
  bool skip_remote = match.header.has(FRAGMENT_FLAG_REMOTE) && match.kind == kMatchComplete;
  std::optional<Candidate> chosen;
  if (match.header.has(FRAGMENT_FLAG_LOCAL_PAYLOAD) && match.kind != 0) {
    chosen = co_await verified_local_copy(request);
  }
  if (!chosen) {
    Candidate plain{request.header, request.payload};
    chosen = co_await compressed_if_worth_it(std::move(plain));
  }
  Fragment header = chosen->header;

  bool held_remotely = skip_remote;
  if (!held_remotely && request.remote) {
    held_remotely = co_await put_remote_with_retry(*request.remote, request.address, header, chosen->payload);
  }
  if (held_remotely) {
    header.flags |= FRAGMENT_FLAG_REMOTE;
  } else {
    header.flags &= FRAGMENT_LOCAL_ONLY_MASK;
  }

  std::optional<SharedBytes> local_payload;
  // With the remote flag set and `require_local_payload` false, the header is recorded alone; with
  // it true, the payload is stored as well.
  if (!header.has(FRAGMENT_FLAG_REMOTE) || request.require_local_payload) local_payload = chosen->payload;
  auto stored = co_await put_local_with_retry(request.store, request.partition, request.address, header,
                                              std::move(local_payload), false);
  // Released before the result is checked, so a failed put gives the permit back here too.
  request.permit.reset();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return PutOutcome{request.address, header};
}

}  // namespace vesk::storage
