/*
 * Tests locks held through files: lock_file_beside locks a sibling named after the guarded path
 * with ".lock" added, and lock_directory locks a file called "lock" inside the directory. Both
 * return a guard or an error, and the lock lasts as long as the guard does. The file itself stays
 * behind after release, so existence alone says nothing about whether the lock is held.
 */
#include "base/fs/lock_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace vesk::base {
namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-lock-XXXXXX").native();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LockFileTest, CreatesAnEmptySiblingLockAndReusesItAfterRelease) {
  const fs::path guarded = dir_ / "config.toml";
  {
    // The guard lives only within this block. Its release at the closing brace is what lets the
    // second call below succeed instead of waiting.
    auto guard = lock_file_beside(guarded);
    ASSERT_TRUE(guard.has_value()) << guard.error().text();
    EXPECT_TRUE(fs::exists(dir_ / "config.toml.lock"));
    EXPECT_EQ(fs::file_size(dir_ / "config.toml.lock"), 0u);
    // Locking must not create the guarded file.
    EXPECT_FALSE(fs::exists(guarded));
  }
  EXPECT_TRUE(fs::exists(dir_ / "config.toml.lock"));
  EXPECT_TRUE(lock_file_beside(guarded).has_value());
}

TEST_F(LockFileTest, SecondHolderWaitsForTheFirstToRelease) {
  auto first = lock_directory(dir_);
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> acquired = false;
  std::thread second([&] {
    // Blocks here while the main thread holds the lock, so acquired can only become true after the
    // release.
    auto guard = lock_directory(dir_);
    acquired = guard.has_value();
  });
  // Gives the second thread time to reach the lock before checking that it is still waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  *first = LockFileGuard(-1);  // releases the held lock
  // The join returns only once the second thread has obtained the lock and dropped it again.
  second.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(fs::exists(dir_ / "lock"));
}

TEST_F(LockFileTest, LinkedDirectoryLocksInItsTarget) {
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  auto guard = lock_file_beside(dir_ / "link" / "tokens.toml");
  ASSERT_TRUE(guard.has_value());
  EXPECT_TRUE(fs::exists(dir_ / "real" / "tokens.toml.lock"));
  // The same lock file reached without the link is held.
  const int other = ::open((dir_ / "real" / "tokens.toml.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock belongs to the open file description, so a separate open conflicts with the guard even
  // within one process. LOCK_NB makes the attempt fail at once instead of waiting.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  ::close(other);
}

TEST_F(LockFileTest, Failures) {
  // The root path has no file name from which a lock name could be formed.
  auto root = lock_file_beside("/");
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().text(), "Acquiring file lock on path with no file");

  auto missing_parent = lock_file_beside(dir_ / "absent" / "file");
  ASSERT_FALSE(missing_parent.has_value());
  // Missing parent directories are not created, and the error remains recognisable as not found.
  EXPECT_TRUE(missing_parent.error().is_not_found());

  // A lock path that leads nowhere can be neither opened nor created.
  fs::create_symlink(dir_ / "absent" / "target", dir_ / "busy.lock");
  auto unopenable = lock_file_beside(dir_ / "busy");
  ASSERT_FALSE(unopenable.has_value());
  EXPECT_EQ(unopenable.error().text(), "Failed to acquire lock file \"" + (dir_ / "busy.lock").string() + "\"");

  auto missing_directory = lock_directory(dir_ / "absent");
  ASSERT_FALSE(missing_directory.has_value());
  EXPECT_TRUE(missing_directory.error().is_not_found());
}

}  // namespace
}  // namespace vesk::base
