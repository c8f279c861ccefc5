// The asynchronous lock on a store file: it excludes other holders until released, and its
// failures come back as the store's `Internal` error with a warning.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "credential/store_lock.h"
#include "error_set/traced_text.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::LogCapture;
using testing::run;
using testing::TempDir;

// Exercises the lock between two threads, its failures, and its behaviour through symbolic links.
// The lock is a separate file beside the guarded one with `.lock` appended, and its holder keeps
// it for as long as the FileLockGuard lives. Failures are checked both in the returned error and
// in the log.
TEST(LockStoreFile, ASecondHolderWaitsUntilTheFirstReleases) {
  TempDir dir;
  const auto guarded = dir.path() / "store";
  auto first = run(lock_store_file(guarded));
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> second_locked = false;
  std::thread other([&] {
    auto second = run(lock_store_file(guarded));
    second_locked = second.has_value();
  });
  // Gives the other thread time to reach the lock. If it starts late, the check below still holds,
  // so a slow machine cannot make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_locked);
  { FileLockGuard released = std::move(*first); }
  // The guard was moved into the block above and ended with it. If `first` still held the lock
  // here, the thread would go on waiting and this join would not return.
  other.join();
  EXPECT_TRUE(second_locked);
  // The lock file stays behind after release, and locking does not create the guarded file itself.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "store.lock"));
  EXPECT_FALSE(std::filesystem::exists(guarded));
}

TEST(LockStoreFile, AMissingDirectoryFailsWithTheSystemsReason) {
  TempDir dir;
  LogCapture log(base::LogLevel::Trace);
  auto lock = run(lock_store_file(dir.path() / "missing" / "store"));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(lock.error()), "Failed to lock store file: No such file or directory");
  ASSERT_EQ(lock.error().trace.locations.size(), 1u);
  const auto records = log.take();
  // One failure must produce one record, so the message is not logged again on its way up.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 4u);
  EXPECT_EQ(records[0].target, "vesk_credential::token_store");
  EXPECT_EQ(records[0].message, "Failed to lock store file: No such file or directory");
}

TEST(LockStoreFile, AnUnopenableLockFileNamesItsPath) {
  TempDir dir;
  // A directory where the lock file should be can be neither opened for reading nor created.
  std::filesystem::create_directory(dir.path() / "store.lock");
  std::filesystem::permissions(dir.path() / "store.lock", std::filesystem::perms::none);
  if (::geteuid() == 0) {
    // Root opens the directory read-only; a dangling link in a removed directory refuses everyone.
    std::filesystem::remove(dir.path() / "store.lock");
    // The directory `gone` is never created, so following the link fails even for root, both when
    // opening and when creating.
    std::filesystem::create_symlink(dir.path() / "gone" / "x", dir.path() / "store.lock");
  }
  LogCapture log(base::LogLevel::Trace);
  auto lock = run(lock_store_file(dir.path() / "store"));
  ASSERT_FALSE(lock.has_value());
  // This text names the path of the lock file, where the missing directory of the previous test
  // yields the reason given by the system.
  const std::string expected =
      "Failed to lock store file: Failed to acquire lock file \"" + (dir.path() / "store.lock").string() + "\"";
  EXPECT_EQ(error_set::traced_to_string(lock.error()), expected);
  EXPECT_TRUE(log.contains("Failed to acquire lock file \""));
}

TEST(LockStoreFile, HoldersThroughDifferentLinksShareOneLockFile) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto through_link = run(lock_store_file(dir.path() / "link" / "store"));
  ASSERT_TRUE(through_link.has_value());
  // The lock file appears under the real directory, so both spellings of the path contend for the
  // same file.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "real" / "store.lock"));
  std::atomic<bool> direct_locked = false;
  std::thread other([&] { direct_locked = run(lock_store_file(dir.path() / "real" / "store")).has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(direct_locked);
  { FileLockGuard released = std::move(*through_link); }
  // Returns only because the block above released the guard taken through the link.
  other.join();
  EXPECT_TRUE(direct_locked);
}

}  // namespace
}  // namespace vesk::credential
