// Flushes that overlap a group write already under way: a flush returns only once every change made
// before it is in place, whoever writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/local/fan_out.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/immutable_store.h"
#include "storage/local/mutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage::flush_beside_write_tests {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::address_at;
using testing::bytes_of;
using testing::partition;

// A delayed runner for the stores: a task without delay runs at once on a thread of its own, one
// with a delay is dropped, as if its time had not come yet.
class Runner {
 public:
  ~Runner() { join(); }

  DelayedRunner runner() {
    return [this](std::chrono::seconds delay, std::function<void()> task) {
      if (delay.count() != 0) return;
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }
  // Waits for every task started so far.
  void join() {
    std::vector<std::thread> started;
    {
      std::lock_guard lock(mutex_);
      started.swap(threads_);
    }
    for (std::thread& thread : started) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// A fault hook that holds the first bucket file replacement just before its rename until released.
struct HeldRename {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
};
HeldRename* g_held = nullptr;

bool hold_first_bucket_rename(std::string_view what, std::string_view step) {
  if (what != "bucket" || step != "before_rename") return false;
  std::unique_lock lock(g_held->mutex);
  if (g_held->reached) return false;
  g_held->reached = true;
  g_held->changed.notify_all();
  g_held->changed.wait(lock, [] { return g_held->released; });
  return false;
}

class HoldBucketRename {
 public:
  HoldBucketRename() {
    g_held = &held_;
    set_fault_hook(&hold_first_bucket_rename);
  }
  ~HoldBucketRename() {
    release();
    set_fault_hook(nullptr);
    g_held = nullptr;
  }
  bool wait_reached() {
    std::unique_lock lock(held_.mutex);
    return held_.changed.wait_for(lock, 10s, [this] { return held_.reached; });
  }
  void release() {
    std::lock_guard lock(held_.mutex);
    held_.released = true;
    held_.changed.notify_all();
  }

 private:
  HeldRename held_;
};

constexpr uint8_t kGroup = 0x21;
constexpr uint32_t kBranch = static_cast<uint32_t>(StorePartition::BranchId);

bool put_record(LocalImmutableStore& store, uint8_t group, uint32_t n) {
  const auto payload = bytes_of("record " + std::to_string(n));
  const Fragment header{0, static_cast<uint32_t>(payload.size()), payload.size()};
  return store.put_now(partition(1), address_at(group, 0, n), header, payload, false).has_value();
}

// The records the group's single bucket file holds on disk.
size_t records_on_disk(const TempDir& temp, uint8_t group) {
  auto read = read_bucket_file(bucket_file_path(temp.path(), group, 0));
  return read ? read->records.size() : 0;
}

// Each case starts a write of one group that stops just before its rename, then flushes the whole
// store beside it: the flush must not end before the held write has put its file in place.
struct OverlapCase {
  const char* name;
  // Opens the store in `temp`, makes one change and returns (start of the held write, the flush,
  // whether the change is on disk).
  std::function<void(const TempDir& temp, Runner& runner, std::function<void()>& write,
                     std::function<bool()>& flush, std::function<bool()>& on_disk)>
      prepare;
};

void content_store_case(const TempDir& temp, Runner& runner, std::function<void()>& write,
                        std::function<bool()>& flush, std::function<bool()>& on_disk) {
  // Without a delay, the group write a put schedules starts at once, on a thread of its own.
  ImmutableStoreSettings settings;
  settings.index_write_delay = 0;
  auto opened = LocalImmutableStore::open(testing::content_store_at(temp.path(), settings, runner.runner()));
  ASSERT_TRUE(opened) << describe(opened.error());
  auto store = *opened;
  write = [store] { ASSERT_TRUE(put_record(*store, kGroup, 1)); };
  flush = [store] { return store->flush_now(false).has_value(); };
  on_disk = [&temp] { return records_on_disk(temp, kGroup) == 1; };
}

void key_value_store_case(const TempDir& temp, Runner& runner, std::function<void()>& write,
                          std::function<bool()>& flush, std::function<bool()>& on_disk) {
  auto opened = LocalMutableStore::open(testing::kv_store_at(temp.path(), 5, runner.runner()));
  ASSERT_TRUE(opened) << describe(opened.error());
  auto store = *opened;
  const KeyHash key = testing::key(kGroup, 0, 1);
  ASSERT_TRUE(store->store_now(partition(1), key, kBranch, testing::value(7)));
  // The delayed flush of the changed group, run now on a thread of its own.
  DelayedRunner start = runner.runner();
  write = [store, start] { start(std::chrono::seconds(0), [store] { (void)store->flush_group_number(kGroup, false); }); };
  flush = [store] { return store->flush_now(false).has_value(); };
  on_disk = [store, key] {
    auto reopened = LocalMutableStore::open(testing::kv_store_at(*store->root()));
    if (!reopened) return false;
    auto got = (*reopened)->get_now(partition(1), key, kBranch);
    return got && *got == testing::value(7);
  };
}

TEST(FlushBesideGroupWrite, EndsOnlyOnceTheWriteUnderWayIsInPlace) {
  const OverlapCase cases[] = {
      {"content store, delayed group write of a put", &content_store_case},
      {"key-value store, delayed group flush", &key_value_store_case},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    Runner runner;
    std::function<void()> write;
    std::function<bool()> flush;
    std::function<bool()> on_disk;
    c.prepare(temp, runner, write, flush, on_disk);
    ASSERT_TRUE(write && flush && on_disk);
    HoldBucketRename held;
    write();
    ASSERT_TRUE(held.wait_reached()) << "the group write reaches its rename";
    std::future<bool> flushing = std::async(std::launch::async, flush);
    EXPECT_EQ(flushing.wait_for(200ms), std::future_status::timeout)
        << "the flush ended while the group's write was still under way";
    held.release();
    EXPECT_TRUE(flushing.get());
    EXPECT_TRUE(on_disk());
    runner.join();
  }
}

}  // namespace
}  // namespace vesk::storage::flush_beside_write_tests
