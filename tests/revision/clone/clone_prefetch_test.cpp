// The prefetch of a clone's fill, with a small queue and a fetch held by the test: offers beyond the
// queue's room are refused at once while the prefetch is busy, and what was queued is fetched in
// batches that never mix repositories and never exceed the batch size.
#include "revision/clone/clone_prefetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/runtime/notify.h"
#include "../util/run_task.h"

namespace vesk::revision {
namespace {

using revision::testing::run;

// One fetched batch: the repository it was fetched from (its position among the test's
// repositories) and the numbers of its contents.
struct PrefetchBatch {
  size_t repository = 0;
  std::vector<uint32_t> contents;
  friend bool operator==(const PrefetchBatch&, const PrefetchBatch&) = default;
};

// A fetch that records every batch and holds the first one until the test lets it go, so that
// everything offered meanwhile waits in the queue.
struct HeldFetch {
  std::vector<RepositoryRef> repositories;
  std::mutex mutex;
  std::vector<PrefetchBatch> batches;
  base::Notify first_started;
  base::Notify release;
  bool first = true;

  size_t position_of(const RepositoryRef& repository) const {
    for (size_t i = 0; i < repositories.size(); ++i) {
      if (repositories[i] == repository) return i;
    }
    return repositories.size();
  }
  std::vector<PrefetchBatch> recorded() {
    std::lock_guard guard(mutex);
    return batches;
  }
};

base::AddressWithId content_number(uint32_t number) {
  base::AddressWithId address;
  std::memcpy(address.address.bytes.data(), &number, sizeof number);
  return address;
}

asio::awaitable<void> record_batch(std::shared_ptr<HeldFetch> held, RepositoryRef repository,
                                   std::vector<base::AddressWithId> addresses) {
  PrefetchBatch batch{held->position_of(repository), {}};
  for (const base::AddressWithId& address : addresses) {
    uint32_t number = 0;
    std::memcpy(&number, address.address.bytes.data(), sizeof number);
    batch.contents.push_back(number);
  }
  bool hold = false;
  {
    std::lock_guard guard(held->mutex);
    held->batches.push_back(std::move(batch));
    hold = std::exchange(held->first, false);
  }
  if (hold) {
    held->first_started.notify_one();
    co_await held->release.notified();
  }
}

ClonePrefetchFetch held_fetch(std::shared_ptr<HeldFetch> held) {
  return [held](RepositoryRef repository, std::vector<base::AddressWithId> addresses) {
    return record_batch(held, std::move(repository), std::move(addresses));
  };
}

RepositoryRef test_repository(uint8_t id) {
  base::Id16 repository_id;
  repository_id.bytes.fill(id);
  return std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, nullptr, nullptr, repository_id, base::Id16{}, connection_state::Offline{}, nullptr, true));
}

// Content 0 of the first repository goes alone into the held first fetch; then `queued` (the
// repository of contents 1, 2, ...) is offered while that fetch is held. Gives whether each offer
// was accepted; the fetch records the batches.
asio::awaitable<std::vector<bool>> offer_while_held(std::shared_ptr<HeldFetch> held, size_t capacity,
                                                    std::vector<size_t> queued) {
  ClonePrefetch prefetch = start_clone_prefetch(capacity, held_fetch(held));
  std::vector<bool> accepted;
  {
    ClonePrefetchOffers offers = std::move(prefetch.offers);
    const bool first_accepted = offers.offer(held->repositories[0], content_number(0));
    EXPECT_TRUE(first_accepted);
    co_await held->first_started.notified();
    for (size_t i = 0; i < queued.size(); ++i) {
      const bool taken = offers.offer(held->repositories[queued[i]], content_number(static_cast<uint32_t>(i + 1)));
      accepted.push_back(taken);
    }
    held->release.notify_one();
  }
  (void)co_await prefetch.task.join();
  co_return accepted;
}

TEST(ClonePrefetch, OffersBeyondTheQueuesRoomAreRefusedAtOnceWhileTheFetchIsBusy) {
  auto held = std::make_shared<HeldFetch>();
  held->repositories = {test_repository(1)};
  const std::vector<bool> accepted = run(offer_while_held(held, 4, std::vector<size_t>(20, 0)));

  std::vector<bool> expected(20, false);
  std::fill(expected.begin(), expected.begin() + 4, true);
  EXPECT_EQ(accepted, expected);
  const std::vector<PrefetchBatch> batches{{0, {0}}, {0, {1, 2, 3, 4}}};
  EXPECT_EQ(held->recorded(), batches) << "only what the queue took is fetched, in order";
}

TEST(ClonePrefetch, ABatchHoldsTheContentsOfOneRepositoryAndNoMoreThanTheBatchSize) {
  std::vector<uint32_t> numbers(kClonePrefetchBatch + 501);
  for (uint32_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  auto range = [&](size_t first, size_t count) {
    return std::vector<uint32_t>(numbers.begin() + first, numbers.begin() + first + count);
  };
  struct Case {
    const char* name;
    std::vector<size_t> queued;
    std::vector<PrefetchBatch> batches;
  };
  const std::vector<Case> cases{
      {"repositories taking turns", {0, 0, 1, 1, 0, 2},
       {{0, {0}}, {0, {1, 2}}, {1, {3, 4}}, {0, {5}}, {2, {6}}}},
      {"more than one batch of one repository", std::vector<size_t>(kClonePrefetchBatch + 500, 0),
       {{0, {0}}, {0, range(1, kClonePrefetchBatch)}, {0, range(kClonePrefetchBatch + 1, 500)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<HeldFetch>();
    held->repositories = {test_repository(1), test_repository(2), test_repository(3)};
    const std::vector<bool> accepted = run(offer_while_held(held, numbers.size(), c.queued));
    EXPECT_EQ(accepted, std::vector<bool>(c.queued.size(), true));
    EXPECT_EQ(held->recorded(), c.batches);
  }
}

}  // namespace
}  // namespace vesk::revision
