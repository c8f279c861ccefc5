// An in-memory repository for the state tests: objects kept by their BLAKE3 address, counters of
// reads and writes, switches that make writes fail, a pause that makes every read wait as a store
// read does, and linked repositories by id. Thread-safe.
#pragma once

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/runtime/runtime.h"
#include "revision/state/state_header.h"
#include "revision/state/state_repository.h"
#include "../util/run_task.h"

namespace vesk::revision::testing {

// One object is both the repository and its own object store, so `objects()` hands back the object
// itself. The mutex guards the three maps, while the counters and switches are atomics that a test
// may read or flip while tasks run.
class MemoryRepository final : public StateRepository, public StateObjectStore {
 public:
  explicit MemoryRepository(base::Id16 id = {}) : id_(id) {}

  base::Id16 repository_id() const override { return id_; }
  StateObjectStore& objects() override { return *this; }

  asio::awaitable<Result<StateRepositoryRef, error_set::StateError>> connect_linked(
      base::Id16 linked) override {
    std::lock_guard guard(mutex_);
    auto it = linked_.find(linked);
    if (it == linked_.end()) {
      co_return std::unexpected(
          error_set::make_traced(error_set::StateError(error_set::RepositoryNotFound{})));
    }
    co_return it->second;
  }

  asio::awaitable<ObjectResult> read_at_most(base::AddressWithId address,
                                             std::optional<uint64_t> max_size) override {
    // Counted before anything can go wrong, so reads of a zero, absent or oversized address add to
    // `reads()` too.
    reads_.fetch_add(1);
    // The pause is awaited before the mutex is taken. Suspending with the lock held would stall
    // other tasks and could resume, and so unlock, on another thread.
    if (const auto pause = std::chrono::milliseconds(read_pause_ms_.load()); pause.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
    // A zero address means empty content: it yields an empty buffer without a lookup, whatever the
    // limit.
    if (is_zero_address(address.address)) co_return std::make_shared<const ByteBuffer>();
    std::lock_guard guard(mutex_);
    auto it = objects_.find(address.address);
    if (it == objects_.end()) {
      co_return std::unexpected(error_set::make_traced(
          error_set::ImmutableError(error_set::AddressNotFound{address})));
    }
    // The limit is inclusive: with a limit of 10, ten bytes pass and eleven are refused. An absent
    // address has already failed above, whatever its limit.
    if (max_size && it->second->size() > *max_size) {
      co_return std::unexpected(error_set::make_traced(
          error_set::ImmutableError(error_set::Oversized{"content above the caller's limit"})));
    }
    co_return it->second;
  }

  asio::awaitable<AddressResult> write(SharedBytes content, StateWriteMarks marks) override {
    // The first switch refuses all writes, the second just those marked as a state header. A
    // refused write is neither counted nor stored.
    if (fail_writes_.load() || (marks.state_header && fail_header_writes_.load())) {
      co_return std::unexpected(
          error_set::make_traced(error_set::ImmutableError(error_set::NotConnected{"writes switched off"})));
    }
    writes_.fetch_add(1);
    // The hash must come before the move below, and `content` must not be null. Writing the same
    // bytes twice gives the same address and one map entry, but counts as two writes.
    const base::Address address = base::hash_bytes_blake3(*content);
    std::lock_guard guard(mutex_);
    objects_[address] = std::move(content);
    co_return address;
  }

  asio::awaitable<bool> contains(base::Address address) override {
    std::lock_guard guard(mutex_);
    co_return objects_.count(address) != 0;
  }

  asio::awaitable<ChildrenResult> fragment_list_children(base::AddressWithId address) override {
    std::lock_guard guard(mutex_);
    std::vector<base::AddressWithId> children;
    auto it = lists_.find(address.address);
    // An address with no recorded list has no children, which is not an error.
    if (it == lists_.end()) co_return children;
    // Lists hold bare addresses, so each child takes the id that was asked with.
    for (const auto& child : it->second) children.push_back({child, address.id});
    co_return children;
  }

  // Records `address` as stored as a fragment list of `children`.
  void put_list(const base::Address& address, std::vector<base::Address> children) {
    std::lock_guard guard(mutex_);
    lists_[address] = std::move(children);
  }

  // Seeds an object directly, past the write switches and without adding to `writes()`.
  base::Address put(ByteBuffer bytes) {
    const base::Address address = base::hash_bytes_blake3(bytes);
    std::lock_guard guard(mutex_);
    objects_[address] = std::make_shared<const ByteBuffer>(std::move(bytes));
    return address;
  }
  void add_linked(base::Id16 id, StateRepositoryRef repository) {
    std::lock_guard guard(mutex_);
    linked_[id] = std::move(repository);
  }

  size_t reads() const { return reads_.load(); }
  size_t writes() const { return writes_.load(); }
  void fail_writes(bool on) { fail_writes_ = on; }
  void fail_header_writes(bool on) { fail_header_writes_ = on; }
  // Applies to reads that start afterwards, as a read loads the value once; zero turns the pause
  // off.
  void pause_reads(std::chrono::milliseconds pause) { read_pause_ms_ = pause.count(); }

 private:
  base::Id16 id_;
  mutable std::mutex mutex_;
  std::map<base::Address, SharedBytes> objects_;
  std::map<base::Address, std::vector<base::Address>> lists_;
  std::map<base::Id16, StateRepositoryRef> linked_;
  std::atomic<size_t> reads_{0};
  std::atomic<size_t> writes_{0};
  std::atomic<bool> fail_writes_{false};
  std::atomic<bool> fail_header_writes_{false};
  std::atomic<int64_t> read_pause_ms_{0};
};

// Different values of `id_byte` give repositories with different ids, as needed to link them.
inline std::shared_ptr<MemoryRepository> new_memory_repository(uint8_t id_byte = 0) {
  base::Id16 id;
  id.bytes[0] = id_byte;
  return std::make_shared<MemoryRepository>(id);
}

}  // namespace vesk::revision::testing
