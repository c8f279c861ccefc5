/*
 * Tests how one fragment, or a list of fragment references, is written to a store. Most tests
 * build a random leaf, wrap it in a request with to_store, run the write to its end and then look
 * at the answer, the call counters of the in-memory store and the entries it holds. Some tests
 * first register a put of the same fragment in the in-flight registry, so that the write under
 * test has to follow another writer. The list tests check how long lists are split under a root
 * and that hashing alone gives the same address as storing.
 */
#include "storage/write/store_fragment.h"

#include <gtest/gtest.h>

#include <thread>

#include "storage/concurrency/permits.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/support/error_values.h"
#include "storage/write/inflight_registry.h"
#include "storage/write/support/content_reader.h"

namespace vesk::storage {
namespace {

using testing::MemoryRemote;
using testing::MemoryStore;
using testing::run_task;

const PartitionId kStorePartition = testing::partition_of(0x22);

struct Leaf {
  std::vector<uint8_t> bytes;
  AddressWithId address;
  Fragment header;
};

// Address and header are derived from the bytes, so the leaf is valid as it stands: flags zero,
// and payload size equal to content size as nothing is compressed. The id stays at its default.
// The same size and seed give the same leaf again.
Leaf leaf_of(size_t size, uint32_t seed) {
  Leaf leaf{testing::random_content(size, seed), {}, {}};
  leaf.address.address = content_address(leaf.bytes);
  leaf.header = Fragment{0, static_cast<uint32_t>(size), size};
  return leaf;
}

// Copies the leaf's bytes into the request, so a test can spoil or move the request and still
// compare against the leaf afterwards.
FragmentToStore to_store(const std::shared_ptr<MemoryStore>& store, const Leaf& leaf, RemoteSource remote = nullptr,
                         bool require_local = false, TrackerHandle tracker = nullptr) {
  return FragmentToStore{store, SharedBytes::copy_of(leaf.bytes), kStorePartition, leaf.address, leaf.header,
                         std::nullopt, std::move(remote), std::move(tracker), require_local};
}

TEST(StoreFragment, RefusesMalformedFragments) {
  auto store = std::make_shared<MemoryStore>();
  Leaf leaf = leaf_of(10, 1);
  struct Case {
    const char* name;
    // Breaks one part of an otherwise valid request, so the error can come from that part alone.
    std::function<void(FragmentToStore&)> spoil;
    error_set::ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"zero address", [](FragmentToStore& f) { f.address.address = Address{}; }, error_set::ErrorKind::Internal,
       "zero size or zero hash buffers can not be stored"},
      {"empty payload", [](FragmentToStore& f) { f.payload = SharedBytes(); }, error_set::ErrorKind::Internal,
       "zero size or zero hash buffers can not be stored"},
      {"zero size_payload", [](FragmentToStore& f) { f.header.size_payload = 0; }, error_set::ErrorKind::Internal,
       "zero size or zero hash buffers can not be stored"},
      {"oversized", [](FragmentToStore& f) { f.header.size_payload = 262145; }, error_set::ErrorKind::Oversized,
       "Oversized: fragment size_payload 262145 exceeds FRAGMENT_SIZE_THRESHOLD 262144 on store_fragment"},
      {"length mismatch", [](FragmentToStore& f) { f.header.size_payload = 9; }, error_set::ErrorKind::Internal,
       "store_fragment buffer length mismatch: buffer 10 vs size_payload 9"},
  };
  for (const Case& c : cases) {
    // Built afresh for each case, because the spoiling changes it and store_fragment takes it by
    // move.
    FragmentToStore fragment = to_store(store, leaf);
    c.spoil(fragment);
    auto stored = run_task(store_fragment(std::move(fragment)));
    ASSERT_FALSE(stored) << c.name;
    EXPECT_EQ(stored.error().inner.kind(), c.kind) << c.name;
    EXPECT_EQ(testing::inner_text(stored.error()), c.text) << c.name;
  }
  // The counter rises on entry to put, even for a put that fails, so zero shows that the requests
  // were refused before the store was asked.
  EXPECT_EQ(store->puts.load(), 0);
}

TEST(StoreFragment, AcceptsAPayloadOfExactlyTheThreshold) {
  auto store = std::make_shared<MemoryStore>();
  // 0x40000 is 262144, the threshold named in the error text above; 262145 is refused there, so
  // the limit itself is still allowed.
  Leaf leaf = leaf_of(0x40000, 2);
  auto stored = run_task(store_fragment(to_store(store, leaf)));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->existed);
}

// What the local store already holds decides whether the fragment is put again.
TEST(StoreFragment, SkipsOnlyWhatIsStoredAsTheCallerNeeds) {
  struct Case {
    const char* name;
    uint32_t stored_flags;
    bool stored_payload;
    bool require_local;
    bool remote;
    bool put_expected;
  };
  const Case cases[] = {
      {"payload held, local wanted", 0x8, true, true, false, false},
      {"no payload, local wanted", 0x40000, false, true, false, true},
      {"no payload, local not wanted", 0x40000, false, false, false, false},
      {"not on the remote, remote given", 0x0, true, false, true, true},
      {"on the remote, remote given", 0x40000, true, false, true, false},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<MemoryStore>();
    auto remote = c.remote ? std::make_shared<MemoryRemote>() : nullptr;
    Leaf leaf = leaf_of(5000, 3);
    // Placed with insert and not with put, which would count as a put and spoil the check on
    // store->puts below.
    MemoryStore::Entry entry{Fragment{c.stored_flags, 5000, 5000}, std::nullopt};
    if (c.stored_payload) entry.payload = leaf.bytes;
    store->insert(kStorePartition, leaf.address, entry);
    auto stored = run_task(store_fragment(to_store(store, leaf, remote, c.require_local)));
    ASSERT_TRUE(stored) << c.name;
    // True in all five cases, also where the fragment is put again: `existed` tells that an entry
    // was found, not that the put was skipped.
    EXPECT_TRUE(stored->existed) << c.name;
    EXPECT_EQ(store->puts.load() > 0, c.put_expected) << c.name;
    if (!c.put_expected) {
      // The store's query adds the local payload flag to its answer when the entry has a payload,
      // though the entry itself was inserted without it. A skipped write hands that answer on, so
      // the flag is expected here too.
      uint32_t reported = c.stored_flags | (c.stored_payload ? FRAGMENT_FLAG_LOCAL_PAYLOAD : 0);
      EXPECT_EQ(stored->header.flags, reported) << c.name;
    }
    // When the remote is the reason for the new put, the fragment must also have been sent there,
    // exactly once.
    if (c.remote && c.put_expected) { EXPECT_EQ(remote->puts.load(), 1) << c.name; }
  }
}

TEST(StoreFragment, AFailedQueryCountsAsNoEntry) {
  auto store = std::make_shared<MemoryStore>();
  // The query returns an error here, not an empty answer. Losing the check costs at most a
  // needless put, so the write goes on and reports the fragment as new.
  store->fail_queries = true;
  Leaf leaf = leaf_of(300, 4);
  auto stored = run_task(store_fragment(to_store(store, leaf)));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->existed);
  EXPECT_EQ(store->puts.load(), 1);
}

TEST(StoreFragment, ALocalStoreFailureFailsThePut) {
  auto store = std::make_shared<MemoryStore>();
  store->fail_puts = true;
  auto stored = run_task(store_fragment(to_store(store, leaf_of(300, 5))));
  ASSERT_FALSE(stored);
  // The store's own text is "disk full"; the words before it are added on the way up.
  EXPECT_EQ(error_set::traced_to_string(stored.error()), "store put failed: disk full");
}

TEST(StoreFragment, AnOverloadedStoreIsAskedAgain) {
  auto store = std::make_shared<MemoryStore>();
  // The store takes one off this counter per put and refuses while the old value is above zero: it
  // sees 2 and 1, refuses both, then sees 0 and stores. That makes the three puts expected below.
  store->overloaded_puts = 2;
  Leaf leaf = leaf_of(300, 6);
  auto stored = run_task(store_fragment(to_store(store, leaf)));
  ASSERT_TRUE(stored) << error_set::traced_to_string(stored.error());
  EXPECT_EQ(store->puts.load(), 3);
  EXPECT_TRUE(store->entry(kStorePartition, leaf.address));
}

// A writer that meets another writer's put of the same fragment gives its payload and memory permit
// back at once, waits for that put and reports the fragment as existing, without a put of its own.
TEST(StoreFragment, AWaitingWriterReleasesItsPayloadAndPermitAndReportsTheFragmentExisting) {
  auto store = std::make_shared<MemoryStore>();
  auto remote = std::make_shared<MemoryRemote>();
  Leaf leaf = leaf_of(4000, 6);
  // The test plays the other writer: it holds the registration but puts nothing, so a put counted
  // later could only come from the writer under test.
  auto leader = register_inflight_put(kStorePartition, leaf.address);
  ASSERT_TRUE(std::holds_alternative<Registered>(leader));
  auto signal = find_inflight_put(kStorePartition, leaf.address);
  // Read before the permit is taken. The count comes back to this value only if the waiting writer
  // has given its permit back.
  const uint64_t before = memory_permit_semaphore()->available_permits();
  FragmentToStore fragment = to_store(store, leaf, remote);
  fragment.permit = run_task(acquire_memory_permit(leaf.bytes.size()));
  ASSERT_TRUE(fragment.permit);
  uint64_t while_waiting = 0;
  // Needs its own thread, as run_task below blocks this one until the leader has finished. It
  // waits until the writer is seen waiting, samples the permits while that lasts, and only then
  // ends the put. Finishing first would let the writer go on before the sample was taken.
  std::thread leader_done([&] {
    while (signal->waiting() == 0) std::this_thread::yield();
    while_waiting = memory_permit_semaphore()->available_permits();
    finish_inflight_put(std::get<Registered>(leader).key);
  });
  auto stored = run_task(store_fragment(std::move(fragment)));
  // Joining before the checks makes while_waiting readable here without a lock.
  leader_done.join();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->existed);
  EXPECT_EQ(while_waiting, before) << "the waiting writer kept its memory permit";
  EXPECT_EQ(store->puts.load(), 0) << "the waiting writer put the fragment again";
  EXPECT_FALSE(remote->fragment(leaf.address).has_value());
}

TEST(StoreFragment, TrackedWritesReturnAtOnceAndReportThroughTheTracker) {
  struct Observer : WriteObserver {
    void notify_first(const Fragment&, bool) override {}
    void notify_second(const Fragment&, bool) override {}
    void fragment_stored(const Fragment& header, bool existed) override {
      // The store work runs on worker threads, so events may arrive from more than one of them.
      // The test reads the list without the lock, but only after await_all has returned.
      std::lock_guard lock(mutex);
      events.emplace_back(header, existed);
    }
    std::mutex mutex;
    std::vector<std::pair<Fragment, bool>> events;
  };
  auto observer = std::make_shared<Observer>();
  auto store = std::make_shared<MemoryStore>();
  auto tracker = new_write_tracker_with_observer(observer);
  Leaf leaf = leaf_of(6000, 7);
  auto first = run_task(store_fragment(to_store(store, leaf, nullptr, false, tracker)));
  // Nothing waits for the first write before the second starts, so the answer must be "existing"
  // without relying on the first put having ended.
  auto second = run_task(store_fragment(to_store(store, leaf, nullptr, false, tracker)));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->existed);
  EXPECT_TRUE(second->existed);
  ASSERT_TRUE(run_task(await_all(std::move(tracker))));
  // One event per call: the write that found the fragment existing is reported too.
  EXPECT_EQ(observer->events.size(), 2u);
  auto entry = store->entry(kStorePartition, leaf.address);
  ASSERT_TRUE(entry && entry->payload);
  // The writer may store the leaf compressed or plain. The payload must equal the original bytes
  // exactly when the header does not say compressed.
  EXPECT_EQ(*entry->payload == leaf.bytes, !entry->header.is_compressed());
}

TEST(StoreFragment, AFollowerFailsWhenTheTrackedLeaderStoredNothing) {
  auto store = std::make_shared<MemoryStore>();
  auto tracker = new_write_tracker();
  Leaf leaf = leaf_of(700, 8);
  auto leader = register_inflight_put(kStorePartition, leaf.address);
  auto follower = run_task(store_fragment(to_store(store, leaf, nullptr, false, tracker)));
  ASSERT_TRUE(follower);
  EXPECT_TRUE(follower->existed);
  // Must come after the follower's call, which would otherwise find no put to follow. The leader
  // ends without having stored an entry, so the follower's early answer turns out wrong, and that
  // shows only when the tracker is awaited.
  finish_inflight_put(std::get<Registered>(leader).key);
  auto waited = run_task(await_all(std::move(tracker)));
  ASSERT_FALSE(waited);
  EXPECT_EQ(testing::inner_text(waited.error()),
            "leader upload failed for " + base::address_with_id_to_string(leaf.address));
}

// Puts the index into the first two address bytes, low byte first, so that entries differ: entry
// 300 gets 44 and 1, as 300 = 256 + 44. This holds up to 65536 entries. Each entry stands for 1000
// bytes of content.
std::vector<uint8_t> list_of(size_t entries) {
  std::vector<uint8_t> list(entries * kFragmentReferenceBytes);
  for (size_t i = 0; i < entries; ++i) {
    FragmentReference ref;
    ref.address.bytes[0] = static_cast<uint8_t>(i);
    ref.address.bytes[1] = static_cast<uint8_t>(i >> 8);
    ref.offset_content = i * 1000;
    write_fragment_list_entry(list, i, ref);
  }
  return list;
}

TEST(StoreFragmentList, SplitsListsLongerThanOneFragment) {
  struct Case {
    size_t entries;
    size_t root_entries;
    bool split;
  };
  // Up to 6553 entries fit into one fragment. One more gives two sub-lists of 6553 and 1 entries,
  // and 13107 = 2 * 6553 + 1 gives three. The root then holds one reference per sub-list.
  for (const Case& c : {Case{6553, 6553, false}, Case{6554, 2, true}, Case{13107, 3, true}}) {
    for (bool hash_only : {false, true}) {
      auto store = std::make_shared<MemoryStore>();
      auto list = list_of(c.entries);
      FragmentListToStore request{store, kStorePartition, {}, SharedBytes::copy_of(list), c.entries * 1000, {}, hash_only,
                                  nullptr, nullptr};
      auto stored = run_task(store_fragment_list(std::move(request)));
      ASSERT_TRUE(stored) << c.entries;
      EXPECT_EQ(stored->header.flags, FRAGMENT_FLAG_FRAGMENTED);
      EXPECT_EQ(stored->header.size_payload, c.root_entries * kFragmentReferenceBytes);
      EXPECT_EQ(stored->header.size_content, c.entries * 1000);
      // The header checks above hold for both modes, but with hashing alone the store must stay
      // empty, so there is no tree to walk.
      if (hash_only) {
        EXPECT_EQ(store->entry_count(), 0u);
        continue;
      }
      auto root = store->entry(kStorePartition, stored->address);
      ASSERT_TRUE(root && root->payload);
      if (!c.split) {
        EXPECT_EQ(*root->payload, list);
        continue;
      }
      std::vector<uint8_t> rejoined;
      for (size_t i = 0; i < c.root_entries; ++i) {
        FragmentReference sub = fragment_list_entry(*root->payload, i);
        EXPECT_EQ(sub.offset_content, i * 6553 * 1000);
        auto part = store->entry(kStorePartition, AddressWithId{sub.address, {}});
        ASSERT_TRUE(part && part->payload);
        // The last sub-list covers only what is left: of 13107 entries the third one has 13107 - 2
        // * 6553 = 1, which is 1000 bytes of content.
        EXPECT_EQ(part->header.size_content, std::min<uint64_t>(6553, c.entries - i * 6553) * 1000);
        rejoined.insert(rejoined.end(), part->payload->begin(), part->payload->end());
      }
      // The joined sub-lists equal the input byte for byte, so their entries keep offsets into the
      // whole content and do not start again at zero.
      EXPECT_EQ(rejoined, list);
    }
  }
}

// 7000 entries split into sub-lists of 6553 and 447, so the address compared is that of a root
// built over them. The hashing request passes no store at all, which shows that none is needed for
// it.
TEST(StoreFragmentList, HashOnlyGivesTheAddressesOfTheStoredTree) {
  auto list = list_of(7000);
  auto hashed = run_task(store_fragment_list(
      FragmentListToStore{nullptr, kStorePartition, {}, SharedBytes::copy_of(list), 7000000, {}, true, nullptr, nullptr}));
  auto store = std::make_shared<MemoryStore>();
  auto stored = run_task(store_fragment_list(
      FragmentListToStore{store, kStorePartition, {}, SharedBytes::copy_of(list), 7000000, {}, false, nullptr, nullptr}));
  ASSERT_TRUE(hashed && stored);
  EXPECT_EQ(hashed->address, stored->address);
}

}  // namespace
}  // namespace vesk::storage
