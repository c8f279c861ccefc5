/*
 * Opens immutable and mutable local stores in temporary directories and checks who owns a
 * directory, what an open loads and how it settles the state found on disk. An open locks the
 * directory's lock file and keeps the lock while the store lives, so another process waits, while
 * a further open in the same process gets the same store. Tests that reopen with other options
 * therefore close the first store, or they would get it back with its old settings. Damaged or
 * older files are put in place before the open that has to deal with them.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "base/log/log.h"
#include "error_set/traced_text.h"
#include "storage/local/fan_out.h"
#include "storage/local/store_test_support.h"
#include "storage/open/local_immutable_open.h"
#include "storage/open/local_mutable_open.h"
#include "storage/open/store_lock.h"
#include "storage/write/support/memory_store.h"
#include "support/scoped_env.h"

namespace vesk::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::run_task;

ImmutableOpenOptions at_root(const fs::path& root) {
  ImmutableOpenOptions options;
  options.root = root;
  return options;
}

// Whether some process holds the lock file of `dir` (tested without waiting).
bool lock_is_held(const fs::path& dir) {
  // A flock lock belongs to the open file description, so this fresh descriptor conflicts even
  // with a lock held by this same process. If the lock is free it is taken here and dropped again
  // by the close. A directory without a lock file counts as not held.
  int fd = ::open((dir / kStoreLockFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether /proc/locks shows a task waiting for a lock on the file with inode `inode`.
bool someone_waits_on(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  // A waiting entry carries an arrow, and its file appears as major:minor:inode followed by a
  // space. The colon and space around the number keep inode 131 from matching 1131 or 1310. The
  // device is not compared.
  const std::string suffix = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) return true;
  }
  return false;
}

TEST(StoreLock, CreatesMissingDirectoriesAndHoldsTheLockUntilReleased) {
  TempDir temp;
  const fs::path dir = temp.path() / "a" / "b" / "immutable";
  {
    auto lock = lock_store_directory(dir);
    ASSERT_TRUE(lock) << describe(lock.error());
    EXPECT_TRUE(fs::is_regular_file(dir / kStoreLockFile));
    EXPECT_EQ(lock->directory(), fs::canonical(dir));
    EXPECT_TRUE(lock_is_held(dir));
  }
  EXPECT_FALSE(lock_is_held(dir));
  EXPECT_FALSE(lock_store_directory("/proc/no-such-place/store"));
}

TEST(StoreOpen, ASecondProcessWaitsUntilTheFirstClosesTheStore) {
  TempDir temp;
  const fs::path root = temp.path();
  const fs::path dir = root / kImmutableDirectory;
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = lock_store_directory(dir);
    char byte = lock ? 'L' : 'F';
    (void)!::write(locked[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    // Written while the lock is still held: the lock object is not destroyed here, and the kernel
    // frees the lock only when the process exits. Whoever gets it next must therefore find this
    // file, which the parent checks after its open returns.
    std::ofstream(root / "released") << "yes";
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');
  // Runs on its own thread because the open blocks until the child exits, while this thread has to
  // watch for the waiter and release the child.
  auto opening = std::async(std::launch::async, [&] { return run_task(open_local_immutable_store(at_root(root))); });
  struct stat info {};
  // The kernel lists locks by inode. Waiting for the entry to appear proves that the open is
  // really blocked before the child is let go; otherwise it might start only after the lock is
  // free, and the test would show nothing.
  ASSERT_EQ(::stat((dir / kStoreLockFile).c_str(), &info), 0);
  while (!someone_waits_on(info.st_ino)) std::this_thread::yield();
  EXPECT_FALSE(fs::exists(root / "released"));
  (void)!::write(release[1], "r", 1);
  auto opened = opening.get();
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_TRUE(fs::exists(root / "released")) << "the open returned before the first owner let go";
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(lock_is_held(dir));
  opened->reset();
  EXPECT_FALSE(lock_is_held(dir));
}

TEST(StoreOpen, OpensOfOneDirectoryInOneProcessShareTheStore) {
  TempDir temp;
  auto first = run_task(open_local_immutable_store(at_root(temp.path())));
  ASSERT_TRUE(first) << describe(first.error());
  std::vector<std::future<StoreResult<std::shared_ptr<LocalImmutableStore>>>> others;
  for (int i = 0; i < 4; ++i) {
    // The extra dot spells the same directory differently, so sharing must not depend on the path
    // text. The first store stays open meanwhile, so all four have a store to join.
    others.push_back(std::async(std::launch::async,
                                [&] { return run_task(open_local_immutable_store(at_root(temp.path() / "."))); }));
  }
  for (auto& other : others) {
    auto opened = other.get();
    ASSERT_TRUE(opened) << describe(opened.error());
    EXPECT_EQ(opened->get(), first->get());
  }
  auto mutable_a = run_task(create_local_data_store(temp.path(), 0));
  auto mutable_b = run_task(create_local_data_store(temp.path(), 0));
  ASSERT_TRUE(mutable_a && mutable_b);
  EXPECT_EQ(mutable_a->store.get(), mutable_b->store.get());
  // The two kinds of store lock their own directories, so closing the immutable one leaves the
  // mutable lock in place. That lock goes only when both references to the shared mutable store
  // are dropped.
  first->reset();
  EXPECT_TRUE(lock_is_held(temp.path() / kMutableDirectory));
  mutable_a->store.reset();
  mutable_b->store.reset();
  EXPECT_FALSE(lock_is_held(temp.path() / kMutableDirectory));
  auto again = run_task(open_local_immutable_store(at_root(temp.path())));
  ASSERT_TRUE(again) << describe(again.error());
}

TEST(StoreOpen, AStoreWithoutRootLivesInMemory) {
  ImmutableOpenOptions options;
  options.load_now = true;
  auto immutable = run_task(open_local_immutable_store(options));
  ASSERT_TRUE(immutable);
  auto mutable_store = run_task(create_local_data_store(std::nullopt, 0));
  ASSERT_TRUE(mutable_store);
  EXPECT_FALSE(mutable_store->needs_upgrade);
}

TEST(StoreOpen, TheConfiguredLimitsReachTheStoresMaintenance) {
  TempDir temp;
  const std::vector<std::vector<uint8_t>> contents = {testing::bytes_of(std::string(300, 'a')),
                                                      testing::bytes_of(std::string(300, 'b'))};
  {
    // Scoped so that this store is closed before the next open, which would otherwise share it and
    // keep its limits of 0.
    auto unlimited = run_task(open_local_immutable_store(at_root(temp.path())));
    ASSERT_TRUE(unlimited) << describe(unlimited.error());
    const MaintenanceTracker& tracker = *(*unlimited)->maintenance_tracker();
    EXPECT_EQ(tracker.max_size.load(), 0u);
    EXPECT_EQ(tracker.max_capacity.load(), 0u);
    for (const auto& content : contents) {
      Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
      ASSERT_TRUE((*unlimited)->put_now(testing::partition(1), testing::address_of(content), header, content, false));
    }
    ASSERT_TRUE((*unlimited)->flush_now(true));
  }
  ImmutableOpenOptions options = at_root(temp.path());
  // Two records exceed a capacity of 1 and their 600 pack bytes a size of 100, so loading alone
  // has to raise both requests. A full load is asked for because a lazy open leaves the pack
  // directories alone.
  options.config.max_size = 100;
  options.config.max_capacity = 1;
  options.load_now = true;
  auto opened = run_task(open_local_immutable_store(options));
  ASSERT_TRUE(opened) << describe(opened.error());
  LocalImmutableStore& store = **opened;
  const MaintenanceTracker& tracker = *store.maintenance_tracker();
  EXPECT_EQ(tracker.max_size.load(), 100u);
  EXPECT_EQ(tracker.max_capacity.load(), 1u);
  EXPECT_FALSE(tracker.durable.load());
  // Loading counted the two records against the capacity and opened the pack files.
  EXPECT_TRUE(tracker.eviction_requested.load());
  EXPECT_TRUE(tracker.compaction_requested.load()) << "600 pack bytes against a max_size of 100";
  ASSERT_TRUE(run_task(store.shutdown()));
}

// Loading a whole store opens every group's pack directory; one that cannot be read fails the load,
// while an open without loading leaves the directories alone.
TEST(StoreOpen, AFullLoadOpensEveryGroupsPackDirectory) {
  TempDir temp;
  const fs::path group = group_directory(temp.path() / kImmutableDirectory, 7);
  fs::create_directories(group);
  std::ofstream(group / "pack") << "not a directory";
  auto lazy = run_task(open_local_immutable_store(at_root(temp.path())));
  ASSERT_TRUE(lazy) << describe(lazy.error());
  // Group 8 has no pack directory yet, which shows that the lazy open did not go through the
  // groups. The full load below creates the one of group 6 even though it fails at group 7.
  EXPECT_FALSE(fs::exists(group_directory(temp.path() / kImmutableDirectory, 8) / "pack"));
  lazy->reset();

  ImmutableOpenOptions options = at_root(temp.path());
  options.load_now = true;
  auto refused = run_task(open_local_immutable_store(options));
  ASSERT_FALSE(refused);
  EXPECT_NE(describe(refused.error()).find("Failed to deserialize storage bucket"), std::string::npos)
      << describe(refused.error());
  EXPECT_TRUE(fs::is_directory(group_directory(temp.path() / kImmutableDirectory, 6) / "pack"));

  fs::remove(group / "pack");
  auto loaded = run_task(open_local_immutable_store(options));
  ASSERT_TRUE(loaded) << describe(loaded.error());
  EXPECT_TRUE(fs::is_directory(group / "pack"));
}

TEST(ImmutableStoreSettings, WriteVerificationComesFromTheConfigurationOrTheEnvironment) {
  struct Case {
    const char* variable;
    std::optional<bool> configured;
    bool expected;
  };
  // Either source can turn verification on, and neither can turn it off for the other: "tRuE" wins
  // over a configured false, and a configured true wins over "0". The values "1" and "true" in
  // mixed case count as on; "yes", "2" and an empty value do not.
  const Case cases[] = {{nullptr, std::nullopt, false}, {"1", std::nullopt, true},  {"TRUE", std::nullopt, true},
                        {"tRuE", false, true},          {"yes", std::nullopt, false}, {"2", std::nullopt, false},
                        {"", std::nullopt, false},      {"0", true, true},            {nullptr, true, true}};
  for (const Case& c : cases) {
    vesk_test::ScopedEnv variable(kVerifyWriteVariable,
                                  c.variable ? std::optional<std::string>(c.variable) : std::nullopt);
    StoreConfig config;
    config.verify_write = c.configured;
    EXPECT_EQ(immutable_store_settings(config, {}).verify_write, c.expected) << (c.variable ? c.variable : "unset");
  }
}

TEST(ImmutableStoreSettings, PercentagesOutsideOneToNinetyNineBecomeSeventy) {
  // Values outside the range are replaced, not clamped: 100 and 250 become 70, not 99, while 1 and
  // 99 are kept as the ends of the range.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 70}, {100, 70}, {250, 70}, {1, 1}, {99, 99}, {42, 42}};
  for (auto [given, kept] : cases) {
    MaintenanceTuning tuning{5, given, given, 8};
    ImmutableStoreSettings settings = immutable_store_settings({}, tuning);
    EXPECT_EQ(settings.eviction_target_percent, kept) << given;
    EXPECT_EQ(settings.compaction_target_percent, kept) << given;
  }
}

std::optional<std::vector<uint8_t>> version_file_bytes(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(MutableStoreOpen, SettlesTheVersionFileByWhatTheDirectoryHolds) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* name;
    bool index;
    std::optional<Bytes> version;
    bool opens;
    bool needs_upgrade;
    std::optional<Bytes> version_after;
    uint32_t bucket_format = 3;
    bool level_marker = false;
  };
  // The version is four little-endian bytes. With an index, a missing, short or zero version
  // counts as 1 and asks for an upgrade; without one, a missing or short file means a new store
  // and gets 3. Version 2 is kept and needs no upgrade, but its bucket format depends on the
  // directory: 2 for an index without a level marker, 3 with a marker or without an index. Version
  // 9 is refused and its file left as it was.
  const Case cases[] = {
      {"a new store", false, std::nullopt, true, false, Bytes{3, 0, 0, 0}},
      {"an index without version", true, std::nullopt, true, true, Bytes{1, 0, 0, 0}},
      {"version 2 with an index", true, Bytes{2, 0, 0, 0}, true, false, Bytes{2, 0, 0, 0}, 2},
      {"version 2 with a level marker", true, Bytes{2, 0, 0, 0}, true, false, Bytes{2, 0, 0, 0}, 3, true},
      {"version 2 without index", false, Bytes{2, 0, 0, 0}, true, false, Bytes{2, 0, 0, 0}},
      {"version 3", true, Bytes{3, 0, 0, 0}, true, false, Bytes{3, 0, 0, 0}},
      {"version 0 with an index", true, Bytes{0, 0, 0, 0}, true, true, Bytes{1, 0, 0, 0}},
      {"a short version file", true, Bytes{2, 0}, true, true, Bytes{1, 0, 0, 0}},
      {"a short version file without index", false, Bytes{2, 0}, true, false, Bytes{3, 0, 0, 0}},
      {"a later version", true, Bytes{9, 0, 0, 0}, false, false, Bytes{9, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TempDir temp;
    const fs::path dir = temp.path() / kMutableDirectory;
    fs::create_directories(dir);
    if (c.index) fs::create_directories(dir / "index");
    if (c.level_marker) {
      fs::create_directories(group_directory(dir, 7));
      ASSERT_TRUE(write_level_marker(group_directory(dir, 7), 1, false));
    }
    if (c.version) std::ofstream(dir / kMutableVersionFile, std::ios::binary).write(
        reinterpret_cast<const char*>(c.version->data()), static_cast<std::streamsize>(c.version->size()));
    auto opened = run_task(create_local_data_store(temp.path(), 0));
    ASSERT_EQ(opened.has_value(), c.opens) << c.name;
    if (opened) {
      EXPECT_EQ(opened->needs_upgrade, c.needs_upgrade) << c.name;
      EXPECT_EQ(opened->store->bucket_format(), c.bucket_format) << c.name;
    }
    if (!opened) {
      EXPECT_NE(describe(opened.error()).find("Failed to create data store for repository."), std::string::npos);
      // A refused open must give back the lock it took, or later opens of the directory would wait
      // for it.
      EXPECT_FALSE(lock_is_held(dir)) << c.name;
    }
    EXPECT_EQ(version_file_bytes(dir / kMutableVersionFile), c.version_after) << c.name;
  }
}

std::vector<std::string>& logged_messages() {
  static std::vector<std::string> messages;
  return messages;
}

void keep_message(uint32_t, std::string_view, std::string_view message) {
  logged_messages().emplace_back(message);
}

TEST(MutableStoreOpen, AnOlderOrLaterVersionIsLoggedByItsName) {
  using Bytes = std::vector<uint8_t>;
  // Versions 0 and 1 share the name Initial, while 9 has no name and is printed as its number.
  // Opening with 9 fails, so the test looks at the log and not at the result.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {Bytes{0, 0, 0, 0}, "Mutable store NOT at latest version: Initial"},
      {Bytes{1, 0, 0, 0}, "Mutable store NOT at latest version: Initial"},
      {Bytes{9, 0, 0, 0}, "Mutable store NOT at latest version: 9"},
  };
  for (const auto& [version, line] : cases) {
    TempDir temp;
    const fs::path dir = temp.path() / kMutableDirectory;
    fs::create_directories(dir / "index");
    std::ofstream(dir / kMutableVersionFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(version.data()), static_cast<std::streamsize>(version.size()));
    // Messages left over from the case before would satisfy the search, since 0 and 1 expect the
    // same line.
    logged_messages().clear();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(&keep_message);
    (void)run_task(create_local_data_store(temp.path(), 0));
    base::set_log_sink(nullptr);
    base::set_log_level(base::LogLevel::None);
    EXPECT_NE(std::find(logged_messages().begin(), logged_messages().end(), line), logged_messages().end()) << line;
  }
}

TEST(MutableStoreOpen, DeserializingAGroupLoadsEveryBucketOrReportsTheFirstDamage) {
  TempDir temp;
  KeyHash key{};
  // The key begins with 0x21, the number of the group loaded first below, so that the good entry
  // and the damaged bucket in 0x22 lie in different groups.
  key[0] = 0x21;
  MutableValue value{};
  value.fill(7);
  {
    auto opened = run_task(create_local_data_store(temp.path(), 0));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(run_task(opened->store->store(PartitionId{}, key, 1, value)));
    ASSERT_TRUE(run_task(opened->store->flush(true)));
  }
  // A bucket file whose header counts five entries where it holds one, there before the opening (an
  // open store is its directory's only writer).
  const fs::path mutable_dir = temp.path() / kMutableDirectory;
  fs::create_directories(group_directory(mutable_dir, 0x22));
  // Room for a header of four 32-bit numbers, 16 bytes, and one entry of 84. The third number
  // claims five entries, which would take 16 + 5 * 84 = 436 bytes, so the load has to notice that
  // 100 bytes are too few.
  std::vector<uint8_t> bucket(16 + 84);
  const uint32_t header[4] = {3, 0, 5, 0};
  std::memcpy(bucket.data(), header, sizeof header);
  std::ofstream(bucket_file_path(mutable_dir, 0x22, 5), std::ios::binary)
      .write(reinterpret_cast<const char*>(bucket.data()), static_cast<std::streamsize>(bucket.size()));
  // The open succeeds with the damaged file in place: the damage is reported only when its group
  // is loaded.
  auto opened = run_task(create_local_data_store(temp.path(), 0));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(run_task(deserialize_mutable_group(opened->store, 0x21)));
  auto read = run_task(opened->store->get(PartitionId{}, key, 1));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, value);

  auto damaged = run_task(deserialize_mutable_group(opened->store, 0x22));
  ASSERT_FALSE(damaged);
  EXPECT_NE(describe(damaged.error()).find("deserialize failed"), std::string::npos) << describe(damaged.error());
}

TEST(MutableStoreOpen, AnUpgradeWithoutPathFailsAtTheUpgradesOwnOrigin) {
  auto opened = run_task(create_local_data_store(std::nullopt, 0));
  ASSERT_TRUE(opened);
  auto finished = run_task(finish_mutable_store_upgrade(opened->store));
  ASSERT_FALSE(finished);
  EXPECT_EQ(error_set::traced_to_string(finished.error()), "No path for mutable store upgrade");
  // Checked before front() is called, which needs a non-empty list. A single location also shows
  // that the error carries just its origin.
  ASSERT_EQ(finished.error().trace.locations.size(), 1u);
  const auto& origin = finished.error().trace.locations.front();
  EXPECT_EQ(origin.file, "vesk-revision/src/store/mutable");
  EXPECT_EQ(origin.line, 39u);
  EXPECT_EQ(origin.column, 1u);
}

}  // namespace
}  // namespace vesk::storage
