#include "storage/pack/packstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "base/runtime/runtime.h"
#include "storage/local/fault_injection.h"
#include "storage/local/store_test_support.h"
#include "support/open_descriptors.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::bytes_of;

class PackstoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return temp_.path() / "pack"; }
  std::unique_ptr<Packstore> open_disk() { return std::make_unique<Packstore>(dir(), 1, nullptr); }
  void make_file(uint32_t number, uint64_t size) {
    std::filesystem::create_directories(dir());
    std::filesystem::path path = dir() / std::to_string(number);
    testing::write_file(path, {});
    std::filesystem::resize_file(path, size);
  }
  TempDir temp_;
};

TEST_F(PackstoreTest, AppendsAreReadBackAfterReopening) {
  auto first = bytes_of(std::string(100, 'a'));
  auto second = bytes_of(std::string(100, 'b'));
  {
    auto pack = open_disk();
    EXPECT_EQ(*pack->append(first), (PackLocation{1, 0}));
    EXPECT_EQ(*pack->append(second), (PackLocation{1, 100}));
    EXPECT_EQ(*pack->total_size(), 200u);
  }
  auto pack = open_disk();
  EXPECT_EQ(*pack->read(1, 0, 100), first);
  EXPECT_EQ(*pack->read(1, 100, 100), second);
  EXPECT_EQ(*pack->append(first), (PackLocation{1, 200}));
}

TEST_F(PackstoreTest, FirstUseOfAnEmptyGroupCreatesFileOne) {
  auto pack = open_disk();
  EXPECT_EQ(*pack->total_size(), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "1"));
}

TEST_F(PackstoreTest, ScanFillsGapsAndPassesOverNamesThatAreNotNumbers) {
  make_file(1, 10);
  make_file(3, 30);
  for (const char* name : {"notes", "0", "+0", "4294967296", "12a"}) testing::write_file(dir() / name, bytes_of("x"));
  auto pack = open_disk();
  EXPECT_EQ(*pack->total_size(), 40u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir() / "2"));
  EXPECT_EQ(std::filesystem::file_size(dir() / "2"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir() / "4"));
}

TEST_F(PackstoreTest, StrayNumberFarAboveTheOthersIsCorruptionNotAGap) {
  make_file(1, 10);
  make_file(1 + Packstore::kMaxNumberGap + 1, 10);
  auto pack = open_disk();
  auto opened = pack->total_size();
  ASSERT_FALSE(opened);
  EXPECT_THAT(describe(opened.error()), HasSubstr("lies far above packfile 1"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "2"));
  EXPECT_FALSE(pack->append(bytes_of("data")));
}

// A read before any scan opens the file it names by its number and lists nothing, so it leaves the
// gap below file 3 unfilled; a file that is not there under its own name as a regular file is left
// to the scan, which reports it. After a scan the same bytes read back.
TEST_F(PackstoreTest, AReadBeforeAnyScanOpensOnlyTheFileItNamesAndLeavesTheRestToTheScan) {
  struct Case {
    const char* what;
    bool directory_at_one;
    uint32_t number, offset, size;
    const char* expected;
    bool scanned;  // the scan ran and filled the gap
  } cases[] = {
      {"a file of its number", false, 1, 2, 3, "cde", false},
      {"past its end", false, 1, 8, 4, "boundary violation", false},
      {"a directory at its number", true, 1, 0, 3, "Failed opening packstore file", false},
      {"no such file", false, 4, 0, 3, "Invalid packfile", true},
  };
  for (const Case& c : cases) {
    const std::filesystem::path pack_dir = temp_.path() / c.what;
    if (c.directory_at_one) {
      std::filesystem::create_directories(pack_dir / "1");
    } else {
      testing::write_file(pack_dir / "1", bytes_of("abcdefghij"));
    }
    testing::write_file(pack_dir / "3", bytes_of("third"));
    Packstore pack(pack_dir, 1, nullptr);
    auto read = pack.read(c.number, c.offset, c.size);
    const std::string got = read ? std::string(read->begin(), read->end()) : testing::outcome(read);
    EXPECT_THAT(got, HasSubstr(c.expected)) << c.what;
    EXPECT_EQ(std::filesystem::exists(pack_dir / "2"), c.scanned) << c.what;
    if (!read) continue;
    ASSERT_TRUE(pack.total_size()) << c.what;
    EXPECT_TRUE(std::filesystem::exists(pack_dir / "2")) << c.what;
    EXPECT_EQ(*pack.read(c.number, c.offset, c.size), *read) << c.what << ", after the scan";
  }
}

TEST_F(PackstoreTest, FileStopsTakingAppendsAtThreeGibibytes) {
  make_file(1, Packstore::kFullSize - 1);
  auto pack = open_disk();
  EXPECT_EQ(*pack->append(bytes_of("ab")), (PackLocation{1, static_cast<uint32_t>(Packstore::kFullSize - 1)}));
  EXPECT_EQ(*pack->append(bytes_of("cd")), (PackLocation{2, 0}));
}

TEST_F(PackstoreTest, FullFileFoundByTheScanIsNotWritable) {
  make_file(1, Packstore::kFullSize);
  auto pack = open_disk();
  EXPECT_EQ(*pack->append(bytes_of("ab")), (PackLocation{2, 0}));
}

TEST_F(PackstoreTest, ReadFailures) {
  auto disk = open_disk();
  ASSERT_TRUE(disk->append(bytes_of("0123456789")));
  Packstore memory(std::nullopt, 1, nullptr);
  ASSERT_TRUE(memory.append(bytes_of("0123456789")));
  struct Case {
    Packstore* pack;
    uint32_t number, offset, size;
    const char* expected;
  } cases[] = {
      {disk.get(), 0, 0, 0, "ok"},
      {disk.get(), 0, 0, 4, "Invalid packfile"},
      {disk.get(), 2, 0, 4, "Invalid packfile"},
      {disk.get(), 1, 8, 4, "Failed reading from packstore file"},
      {&memory, 1, 8, 4, "Failed reading from packstore buffer, boundary violation"},
      {&memory, 1, 6, 4, "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(testing::outcome(c.pack->read(c.number, c.offset, c.size)), HasSubstr(c.expected))
        << c.number << "@" << c.offset;
  }
  EXPECT_THAT(testing::outcome(disk->append({})), HasSubstr("Failed to store invalid zero sized buffer"));
}

TEST_F(PackstoreTest, SealAndTruncateRecycleFiles) {
  auto pack = open_disk();
  ASSERT_TRUE(pack->append(bytes_of("first")));
  EXPECT_THAT(testing::outcome(pack->truncate(1)), HasSubstr("Cannot truncate a writeable packfile"));
  EXPECT_EQ(*pack->seal(1), 5u);
  EXPECT_EQ(*pack->append(bytes_of("second")), (PackLocation{2, 0}));
  EXPECT_EQ(*pack->seal(2), 6u);  // file 3 is started
  ASSERT_TRUE(pack->truncate(1));
  EXPECT_EQ(std::filesystem::file_size(dir() / "1"), 0u);
  ASSERT_TRUE(pack->seal(3));
  ASSERT_TRUE(pack->truncate(4 - 1));  // the highest file of more than are kept writable goes away
  EXPECT_FALSE(std::filesystem::exists(dir() / "3"));
  EXPECT_TRUE(std::filesystem::exists(dir() / "2"));
  Packstore memory(std::nullopt, 1, nullptr);
  EXPECT_THAT(testing::outcome(memory.seal(1)), HasSubstr("No more packfiles"));
}

TEST_F(PackstoreTest, OverwriteChangesBytesOnDiskAndInMemoryWithinTheFile) {
  auto disk = open_disk();
  Packstore memory(std::nullopt, 1, nullptr);
  for (Packstore* pack : {disk.get(), &memory}) {
    ASSERT_TRUE(pack->append(bytes_of("abcdef")));
    ASSERT_TRUE(pack->overwrite(1, 2, bytes_of("XY")));
    EXPECT_EQ(*pack->read(1, 0, 6), bytes_of("abXYef"));
    EXPECT_THAT(testing::outcome(pack->overwrite(1, 5, bytes_of("XY"))), HasSubstr("boundary violation"));
    EXPECT_EQ(*pack->total_size(), 6u);
  }
}

// The bytes of the pack files reach the tracker once, whether a scan opens them all or a read opens
// one before the scan.
TEST_F(PackstoreTest, OpeningReportsPackBytesToTheTracker) {
  make_file(1, 1000);
  make_file(2, 300);
  for (const bool read_first : {false, true}) {
    auto tracker = std::make_shared<MaintenanceTracker>();
    tracker->max_size = 500;
    int requests = 0;
    tracker->on_request = [&](bool compaction) { requests += compaction ? 1 : 100; };
    Packstore pack(dir(), 1, tracker);
    if (read_first) {
      ASSERT_TRUE(pack.read(1, 0, 10));
      EXPECT_EQ(tracker->pack_bytes.load(), 1000u);
      EXPECT_EQ(requests, 1);
    }
    ASSERT_TRUE(pack.total_size());
    EXPECT_EQ(tracker->pack_bytes.load(), 1300u) << read_first;
    EXPECT_EQ(requests, 1) << read_first;
  }
}

TEST_F(PackstoreTest, ConcurrentAppendsGetDistinctLocations) {
  auto pack = open_disk();
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<std::pair<PackLocation, std::vector<uint8_t>>>> written(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto payload = bytes_of(std::to_string(t) + ":" + std::string(i % 50 + 1, 'a' + t));
        written[t].emplace_back(*pack->append(payload), payload);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::pair<uint32_t, uint32_t>> offsets;
  for (const auto& list : written) {
    for (const auto& [location, payload] : list) {
      EXPECT_TRUE(offsets.insert({location.file, location.offset}).second);
      EXPECT_EQ(*pack->read(location.file, location.offset, static_cast<uint32_t>(payload.size())), payload);
    }
  }
}

// Appended bytes are handed to the disk in the background every MiB, each time with a descriptor of
// its own: files emptied, deleted and closed while that goes on keep their bytes right, and no
// descriptor stays open once the hand-overs have run.
TEST_F(PackstoreTest, BytesHandedToTheDiskInTheBackgroundLeaveNoDescriptorOpen) {
  (void)base::runtime_handle();
  const size_t before = vesk_test::open_descriptors();
  const std::vector<uint8_t> quarter(0x40000, 'q');
  const std::vector<uint8_t> last = bytes_of("last");
  {
    auto pack = open_disk();
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(pack->append(quarter));
    ASSERT_TRUE(pack->seal(1));
    ASSERT_TRUE(pack->truncate(1));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(pack->append(quarter));
    auto at = pack->append(last);
    ASSERT_TRUE(at);
    EXPECT_EQ(*pack->read(at->file, at->offset, 4), last);
    EXPECT_EQ(*pack->total_size(), 12u * 0x40000 + 4);
  }
  std::filesystem::remove_all(dir());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (vesk_test::open_descriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(vesk_test::open_descriptors(), before);
}

// The pack stores of a process keep no more of their files open, all together, than the soft limit on
// open files leaves them (16 at 256): many groups appended to and read from by several threads at
// once keep every payload right, as do the files closed to make room and opened again; a durable
// sync of a file closed with bytes not yet synced opens it again and succeeds; and what was written
// reads back the same after reopening.
TEST_F(PackstoreTest, ManyGroupsKeepNoMoreFilesOpenThanTheLimitLeavesThem) {
  (void)base::runtime_handle();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const size_t bound = store_descriptor_bounds().pack_files;
  EXPECT_EQ(bound, 16u);

  constexpr int kGroups = 48, kThreads = 4, kRounds = 6;
  auto group_dir = [&](int group) { return temp_.path() / ("g" + std::to_string(group)) / "pack"; };
  std::vector<std::unique_ptr<Packstore>> groups;
  for (int g = 0; g < kGroups; ++g) groups.push_back(std::make_unique<Packstore>(group_dir(g), 1, nullptr));
  const size_t before = vesk_test::open_descriptors();

  struct Written {
    int group;
    PackLocation location;
    std::vector<uint8_t> payload;
  };
  std::vector<std::vector<Written>> written(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < kGroups; ++k) {
          const int g = (k * 7 + t * 13 + round) % kGroups;
          auto payload = bytes_of(std::to_string(t) + "/" + std::to_string(round) + "/" + std::to_string(g));
          auto at = groups[g]->append(payload);
          if (!at) {
            ++wrong;
            continue;
          }
          written[t].push_back(Written{g, *at, std::move(payload)});
          const Written& earlier = written[t][random() % written[t].size()];
          auto read = groups[earlier.group]->read(earlier.location.file, earlier.location.offset,
                                                  static_cast<uint32_t>(earlier.payload.size()));
          if (!read || *read != earlier.payload) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(vesk_test::open_descriptors(), before + bound);
  for (auto& group : groups) EXPECT_TRUE(group->sync_all(true)) << "a closed file is opened again for its sync";
  EXPECT_LE(vesk_test::open_descriptors(), before + bound);

  groups.clear();
  EXPECT_LE(vesk_test::open_descriptors(), before);
  for (const auto& list : written) {
    for (const Written& item : list) {
      Packstore reopened(group_dir(item.group), 1, nullptr);
      EXPECT_EQ(*reopened.read(item.location.file, item.location.offset, static_cast<uint32_t>(item.payload.size())),
                item.payload);
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

// A pack store given the bound its content store read at opening makes room within that bound, not
// within what the limit on open files allows now, and its files closed to make room read back.
TEST_F(PackstoreTest, FilesOpenWithinTheBoundTheirStoreWasGiven) {
  constexpr size_t kBound = 16;
  constexpr size_t kGroups = 2 * kBound;
  const size_t before = vesk_test::open_descriptors();
  std::vector<std::unique_ptr<Packstore>> groups;
  std::vector<PackLocation> written;
  for (size_t g = 0; g < kGroups; ++g) {
    groups.push_back(std::make_unique<Packstore>(temp_.path() / ("g" + std::to_string(g)) / "pack", 1, nullptr));
    groups.back()->bound_open_files(kBound);
    written.push_back(*groups.back()->append(bytes_of("payload " + std::to_string(g))));
  }
  EXPECT_LE(vesk_test::open_descriptors(), before + kBound);
  for (size_t g = 0; g < kGroups; ++g) {
    const std::string payload = "payload " + std::to_string(g);
    EXPECT_EQ(*groups[g]->read(written[g].file, written[g].offset, static_cast<uint32_t>(payload.size())),
              bytes_of(payload));
  }
  EXPECT_LE(vesk_test::open_descriptors(), before + kBound);
}

// The soft limit on open files lowered for one test, and put back.
class LoweredOpenFileLimit {
 public:
  explicit LoweredOpenFileLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~LoweredOpenFileLimit() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }

 private:
  rlimit saved_{};
};

// The paths this process holds open, as the kernel lists its descriptors.
std::set<std::filesystem::path> open_paths() {
  std::set<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    paths.insert(std::filesystem::read_symlink(entry.path(), ignored));
  }
  return paths;
}

// The pages of a file that the kernel still has to write to the disk (dirty or being written), as
// cachestat(2) counts them; none where the kernel lacks that call.
std::optional<uint64_t> unwritten_pages(const std::filesystem::path& path) {
  struct Range {
    uint64_t offset, length;
  } range{0, 0};
  struct Counts {
    uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } counts{};
  constexpr long kCachestat = 451;  // the same number on every architecture
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long counted = ::syscall(kCachestat, fd, &range, &counts, 0);
  ::close(fd);
  if (counted != 0) return std::nullopt;
  return counts.dirty + counts.writeback;
}

bool fail_pack_write_out(std::string_view what, std::string_view step) {
  return what == "pack" && step == "write_out";
}

// A pack file closed to make room while its appends are not yet synced has them written to the disk
// first, so that an error of that write cannot be lost with the closed file: it reaches the next
// durable sync of the file's store, once, and the data stays readable.
TEST_F(PackstoreTest, AFileClosedToMakeRoomIsWrittenOutFirstAndItsWriteErrorReachesTheNextDurableSync) {
  LoweredOpenFileLimit limit(256);
  const size_t bound = store_descriptor_bounds().pack_files;
  ASSERT_EQ(bound, 16u);
  const size_t groups_count = bound + 8;
  auto file_of = [&](size_t group) { return temp_.path() / ("g" + std::to_string(group)) / "pack" / "1"; };
  std::vector<std::unique_ptr<Packstore>> groups;
  auto append_to_each = [&](const std::string& round) {
    for (size_t g = 0; g < groups_count; ++g) {
      ASSERT_TRUE(groups[g]->append(bytes_of(round + std::to_string(g)))) << g;
    }
  };
  for (size_t g = 0; g < groups_count; ++g) groups.push_back(std::make_unique<Packstore>(file_of(g).parent_path(), 1, nullptr));
  append_to_each("first ");

  std::vector<size_t> closed;
  const std::set<std::filesystem::path> open = open_paths();
  for (size_t g = 0; g < groups_count; ++g) {
    if (!open.contains(file_of(g))) closed.push_back(g);
  }
  ASSERT_GE(closed.size(), groups_count - bound);
  bool counted = false;
  for (size_t g : closed) {
    std::optional<uint64_t> unwritten = unwritten_pages(file_of(g));
    if (!unwritten) continue;
    counted = true;
    EXPECT_EQ(*unwritten, 0u) << "pack file of group " << g << " was closed with data not yet written";
  }

  set_fault_hook(&fail_pack_write_out);
  append_to_each("second ");
  set_fault_hook(nullptr);
  size_t failed = 0;
  for (size_t g = 0; g < groups_count; ++g) {
    auto synced = groups[g]->sync_all(true);
    if (!synced) {
      ++failed;
      EXPECT_THAT(describe(synced.error()), HasSubstr("Failed syncing packstore file")) << g;
    }
    EXPECT_TRUE(groups[g]->sync_all(true)) << "the error is reported once, group " << g;
    const std::string first = "first " + std::to_string(g);
    EXPECT_EQ(*groups[g]->read(1, 0, static_cast<uint32_t>(first.size())), bytes_of(first)) << g;
  }
  EXPECT_GE(failed, groups_count - bound) << "every file closed while its write failed reports it";
  if (!counted) GTEST_SKIP() << "the kernel cannot count a file's unwritten pages";
}

// A sealed file that compaction empties but that cannot be opened again (it was closed to make room,
// and a directory now stands at its path) is reported and kept as it was, sealed with its bytes:
// nothing claims room that was not freed. Once the file can be reached, it is emptied.
TEST_F(PackstoreTest, ATruncateThatCannotReachItsFileReportsItAndKeepsTheFile) {
  LoweredOpenFileLimit limit(256);
  const size_t bound = store_descriptor_bounds().pack_files;
  auto pack = open_disk();
  ASSERT_TRUE(pack->append(bytes_of("payload")));
  ASSERT_EQ(*pack->seal(1), 7u);
  ASSERT_TRUE(pack->sync_all(true));
  std::vector<std::unique_ptr<Packstore>> others;
  for (size_t g = 0; g < 2 * bound; ++g) {
    others.push_back(std::make_unique<Packstore>(temp_.path() / ("g" + std::to_string(g)) / "pack", 1, nullptr));
    ASSERT_TRUE(others.back()->append(bytes_of("other")));
  }
  ASSERT_FALSE(open_paths().contains(dir() / "1")) << "the sealed file was not closed to make room";
  std::filesystem::rename(dir() / "1", dir() / "kept");
  std::filesystem::create_directory(dir() / "1");

  EXPECT_THAT(testing::outcome(pack->truncate(1)), HasSubstr("Failed opening packstore file"));
  EXPECT_EQ(*pack->total_size(), 7u);
  EXPECT_EQ(*pack->append(bytes_of("next")), (PackLocation{2, 0})) << "the file stays sealed";

  std::filesystem::remove(dir() / "1");
  std::filesystem::rename(dir() / "kept", dir() / "1");
  ASSERT_TRUE(pack->truncate(1));
  EXPECT_EQ(std::filesystem::file_size(dir() / "1"), 0u);
  EXPECT_EQ(*pack->total_size(), 4u);
}

}  // namespace
}  // namespace vesk::storage
