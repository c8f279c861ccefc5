/*
 * Asks the remote which of the given fragments it lacks, in batches that run concurrently.
 * query_missing_fragments makes passes over `remaining` until it is empty; a QueryPass cuts that
 * list into tasks, and select_fragments_to_upload turns each result into missing entries, a
 * requeued batch or an error. Batches answered with SlowDown wait for the next pass, after a
 * backoff. Tasks own their batches and only the pass's coroutine changes the shared lists, so
 * these need no lock.
 */
#include "revision/branch/push_fragment_query.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"
#include "base/runtime/join_set.h"
#include "error_set/convert.h"
#include "revision/util/join_failure.h"
#include "storage/concurrency/retry_backoff.h"

namespace vesk::revision {
namespace {

using error_set::PushError;
using QueriedAddresses = std::vector<base::AddressWithId>;

constexpr std::string_view kPushFragmentQueryTarget = "vesk_revision::branch::push";
constexpr size_t kMaxQueryTasks = 1000;

void sort_unique(QueriedAddresses& addresses) {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

asio::awaitable<QueriedBatch> query_fragment_batch(QueriedAddresses batch, storage::RemoteSource source) {
  // Must happen before the query, and the same vector must travel back with the answer, because
  // answer bytes are matched to entries by position.
  sort_unique(batch);
  auto starting = co_await source->get_or_populate_session();
  if (!starting) co_return QueriedBatch{std::move(batch), std::unexpected(std::move(starting.error()))};
  auto asking = starting->client->query(starting->session_id, batch);
  auto answer = co_await std::move(asking);
  co_return QueriedBatch{std::move(batch), std::move(answer)};
}

// g++ 12 at -O3 falsely reports the vector built below as clearing more than the largest object
// (-Wstringop-overflow): the range it derives for the count of moved entries includes counts no vector
// can hold. The code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
// The last `limit` entries of `remaining`, taken off its end.
QueriedAddresses cut_batch(QueriedAddresses& remaining, uint64_t limit) {
  // With 2500 entries and a limit of 1000, successive calls cut 1000, 1000 and 500. Cutting from
  // the end leaves the kept entries where they are.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(limit, remaining.size()));
  QueriedAddresses batch(std::make_move_iterator(remaining.end() - static_cast<std::ptrdiff_t>(count)),
                  std::make_move_iterator(remaining.end()));
  remaining.resize(remaining.size() - count);
  return batch;
}
#pragma GCC diagnostic pop

// Queries every remaining address once; failures after the first are dropped.
class QueryPass {
 public:
  QueryPass(QueriedAddresses& missing, QueriedAddresses& remaining) : missing_(missing), remaining_(remaining) {}

  asio::awaitable<PushResult<void>> run(uint64_t limit, const storage::RemoteSource& source) {
    // Kept apart from `remaining_` until the pass is over; otherwise a refused batch would be sent
    // again at once, without the backoff.
    QueriedAddresses requeue;
    while (!error_ && !remaining_.empty()) {
      tasks_.spawn(query_fragment_batch(cut_batch(remaining_, limit), source));
      // The spawn comes first, so the set can briefly hold 1001 tasks; one is joined before the
      // next batch is cut.
      while (tasks_.size() > kMaxQueryTasks) {
        auto next = co_await tasks_.join_next();
        handle(std::move(*next), requeue);
      }
    }
    // Runs after an error too, so that no started query outlives the pass; `handle` then ignores
    // the results.
    while (!tasks_.empty()) {
      auto next = co_await tasks_.join_next();
      handle(std::move(*next), requeue);
    }
    remaining_.insert(remaining_.end(), std::make_move_iterator(requeue.begin()), std::make_move_iterator(requeue.end()));
    if (error_) co_return std::unexpected(std::move(*error_));
    co_return PushResult<void>{};
  }

 private:
  void handle(std::expected<QueriedBatch, base::JoinError> finished, QueriedAddresses& requeue) {
    if (error_) return;
    auto selected = select_fragments_to_upload(std::move(finished), missing_, requeue);
    if (!selected) error_ = std::move(selected.error());
  }

  QueriedAddresses& missing_;
  QueriedAddresses& remaining_;
  base::JoinSet<QueriedBatch> tasks_;
  std::optional<error_set::Traced<PushError>> error_;
};

}  // namespace

PushResult<void> select_fragments_to_upload(std::expected<QueriedBatch, base::JoinError> finished, QueriedAddresses& missing,
                                            QueriedAddresses& requeue) {
  if (!finished) {
    return std::unexpected(
        internal_error_from_join_failure<PushError>(join_failure_of(finished.error()), "query task panicked"));
  }
  QueriedBatch& queried = *finished;
  if (!queried.answer) {
    // The batch goes back whole and the call succeeds, so one slow answer does not end the pass.
    if (queried.answer.error().inner.kind() == error_set::ErrorKind::SlowDown) {
      requeue.insert(requeue.end(), queried.batch.begin(), queried.batch.end());
      return {};
    }
    return std::unexpected(error_set::forward_failure<PushError>(std::move(queried.answer.error()),
                                                                 "querying server for existing fragments",
                                                                 std::source_location::current()));
  }
  const std::vector<uint8_t>& answer = *queried.answer;
  for (size_t i = 0; i < answer.size() && i < queried.batch.size(); ++i) {
    // A nonzero byte means the server lacks the entry: batch a, b, c with answer 0, 1, 0 adds b.
    if (answer[i] != 0) missing.push_back(queried.batch[i]);
  }
  return {};
}

asio::awaitable<PushResult<QueriedAddresses>> query_missing_fragments(std::optional<uint64_t> batch_limit,
                                                               QueriedAddresses addresses, storage::RemoteSource source) {
  if (addresses.empty()) co_return QueriedAddresses{};
  const size_t given = addresses.size();
  // A limit of zero is treated like none, as it would cut empty batches and `remaining` would
  // never shrink.
  const uint64_t limit = batch_limit.value_or(0) == 0 ? kDefaultQueryBatch : *batch_limit;
  QueriedAddresses missing;
  QueriedAddresses remaining = std::move(addresses);
  // Declared outside the loop so that its state carries over from one pass to the next.
  storage::RetryBackoff backoff{100, 10000, 0, 10, 0.1f};
  for (;;) {
    QueryPass pass(missing, remaining);
    auto running = pass.run(limit, source);
    VESK_CO_TRY_VOID(co_await std::move(running));
    if (remaining.empty()) break;
    const bool may_retry = co_await storage::backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(
          error_set::internal_from_text<PushError>("Failed to query server for existing fragments"));
    }
  }
  // Batches finish in no fixed order and duplicates may have been in different ones, so only this
  // step makes the result ordered and unique.
  sort_unique(missing);
  VESK_LOG_DEBUG(kPushFragmentQueryTarget, "Queried {} fragments, {} missing", given, missing.size());
  co_return missing;
}

}  // namespace vesk::revision
