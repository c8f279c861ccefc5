/*
 * Tests how a group's records are spread over bucket files and how those files are replaced on
 * disk without leaving a mixed layout. The first tests check the level arithmetic and the paths,
 * then follow the protocol on disk: `.new` files, a pending level header, renames into place and
 * the level marker, with recovery of a commit that stopped in between. The later ones drive
 * `FileReplacements` directly, staging files and then finishing, withdrawing or dropping the
 * batch. Tests that need a failure install a fault hook and clear it again afterwards, and two
 * lower the limit on open files for a while.
 */
#include "storage/local/fan_out.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/local/fault_injection.h"
#include "storage/local/replace_file.h"
#include "storage/local/store_test_support.h"
#include "storage/local/sync_gate.h"
#include "support/open_descriptors.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Builds the expected header from four 32-bit words in the machine's own byte order: magic,
// version, level and a zero. A `size` other than 16 makes a file that is cut short or has extra
// zero bytes at its end.
std::vector<uint8_t> level_bytes(uint32_t magic, uint32_t version, uint32_t level, size_t size = 16) {
  // The buffer starts with at least 16 bytes even for a shorter `size`, so that the copy below
  // fits; the resize afterwards cuts it down.
  std::vector<uint8_t> bytes(std::max<size_t>(size, 16), 0);
  uint32_t words[4] = {magic, version, level, 0};
  std::memcpy(bytes.data(), words, 16);
  bytes.resize(size);
  return bytes;
}

TEST(FanOutLevels, BucketOfASecondKeyByte) {
  struct Case {
    uint8_t second;
    uint64_t level;
    uint32_t bucket;
  } cases[] = {{0xA7, 1, 0}, {0xA7, 32, 20}, {0xA7, 64, 41}, {0xA7, 128, 83}, {0xA7, 256, 167}, {0x47, 32, 8}, {0xFF, 32, 31}};
  for (const Case& c : cases) EXPECT_EQ(bucket_for(c.second, c.level), c.bucket) << int(c.second) << "@" << c.level;
}

// A level is left only when the fullest bucket holds more than the threshold, so exactly 1,000
// entries stay at level 1. The expected values fit spreading that bucket evenly over the next
// levels until it is within the threshold: 5,000 entries at level 32 become 2,500 at 64, 1,250 at
// 128 and 625 at 256. The huge values check that the scaling does not wrap and that 256 is the
// top.
TEST(FanOutLevels, LadderFromTheFullestBucket) {
  struct Case {
    uint64_t level, entries, threshold, expected;
  } cases[] = {
      {1, 1001, 1000, 32}, {32, 1001, 1000, 64}, {32, 5000, 1000, 256}, {1, 1000, 1000, 1},
      {64, 1000, 1000, 64}, {1, UINT64_MAX, 1000, 256}, {UINT64_MAX, UINT64_MAX, 1, 256}, {1, 5, 0, 32},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_fan_out_level(c.level, c.entries, c.threshold), c.expected)
        << c.level << " " << c.entries << " " << c.threshold;
  }
}

TEST(FanOutLevels, BucketFilePathsUseTwoHexDigits) {
  EXPECT_EQ(bucket_file_path("/r", 0x0a, 0xff), std::filesystem::path("/r/index/0a/index_ff"));
  EXPECT_EQ(new_bucket_file_path("/r/index/0a/index_01"), std::filesystem::path("/r/index/0a/index_01.new"));
}

// An opening reads the index directory once: only entries named like a group count, and only a
// missing directory lists as empty.
TEST(FanOutLevels, ListingTheIndexDirectory) {
  TempDir temp;
  const auto index = temp.path() / "index";
  // The root exists but has no `index` yet: the call succeeds and reports the absence through
  // `exists`.
  auto listed = list_index_directory(temp.path());
  ASSERT_TRUE(listed) << describe(listed.error());
  EXPECT_FALSE(listed->exists);
  EXPECT_TRUE(listed->groups.none());

  for (const char* group : {"00", "0a", "ff"}) std::filesystem::create_directories(index / group);
  // These are directories too, so it is the name alone that rules them out: a group is exactly two
  // lowercase hex digits.
  for (const char* stray : {"0A", "zz", "1", "123", "0g", "g0", "level", ".tmp"}) {
    std::filesystem::create_directories(index / stray);
  }
  std::ofstream(index / "notes") << "not a group";
  listed = list_index_directory(temp.path());
  ASSERT_TRUE(listed) << describe(listed.error());
  EXPECT_TRUE(listed->exists);
  EXPECT_EQ(listed->groups.count(), 3u);
  for (unsigned group : {0x00u, 0x0au, 0xffu}) EXPECT_TRUE(listed->groups.test(group)) << group;

  std::filesystem::remove_all(index);
  std::ofstream(index) << "a file where the index directory belongs";
  listed = list_index_directory(temp.path());
  // Treating this as empty would let a store open without the groups it should have found, so the
  // error has to reach the caller.
  ASSERT_FALSE(listed) << "a failure other than a missing directory is not an empty index";
  EXPECT_THAT(describe(listed.error()), HasSubstr("listing"));
}

// The header checks run against one file per case. Sixteen zero bytes fail on the magic, a 12-byte
// file fails while being read, and a 20-byte file is accepted, its last four bytes being ignored.
// A level must be on the ladder, so 7 and 0 are refused even with the right magic and version.
TEST(FanOutLevels, ReadingLevelHeaders) {
  TempDir temp;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;  // the level, or a part of the error
  } cases[] = {
      {"zeros", std::vector<uint8_t>(16, 0), "invalid magic 0x00000000, expected 0x4f4e564c"},
      {"version 2", level_bytes(kLevelMagic, 2, 32), "unsupported version 2, expected 1"},
      {"short", level_bytes(kLevelMagic, 1, 32, 12), "reading"},
      {"long", level_bytes(kLevelMagic, 1, 64, 20), "64"},
      {"off the ladder", level_bytes(kLevelMagic, 1, 7), "invalid level 7"},
      {"level 0", level_bytes(kLevelMagic, 1, 0), "invalid level 0"},
  };
  for (const Case& c : cases) {
    std::filesystem::path path = temp.path() / c.name;
    testing::write_file(path, c.bytes);
    auto level = read_level_header(path);
    // Success and failure are both turned into text, so one substring check serves levels and
    // errors alike.
    std::string got = level ? std::to_string(level->value_or(0)) : describe(level.error());
    EXPECT_THAT(got, HasSubstr(c.expected)) << c.name;
  }
  // A missing file is no error: the result succeeds and holds an empty optional, which callers
  // must tell apart from a level.
  auto missing = read_level_header(temp.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST(FanOutLevels, LevelMarkerIsReplacedWholeWithoutLeftovers) {
  TempDir temp;
  ASSERT_TRUE(write_level_marker(temp.path(), 32, true));
  ASSERT_TRUE(write_level_marker(temp.path(), 64, false));
  // The first `*` opens the result, the second the optional level inside it.
  EXPECT_EQ(**read_level_marker(temp.path()), 64u);
  // The whole file is compared, so bytes left over from the earlier marker would show as well.
  EXPECT_EQ(testing::read_file(temp.path() / "level"), level_bytes(kLevelMagic, 1, 64));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "level.tmp"));
}

// A pending level means that the new bucket files were complete, so recovery goes forward: it
// renames them over the current ones and then leaves 32 as the level. Bucket 5 has no current
// file, which shows that the move also works where there is nothing to replace.
TEST(FanOutLevels, RecoveryMovesNewBucketFilesAndSettlesTheLevel) {
  TempDir temp;
  const auto& dir = temp.path();
  testing::write_file(dir / "index_00", testing::bytes_of("old 0"));
  testing::write_file(dir / "index_00.new", testing::bytes_of("new 0"));
  testing::write_file(dir / "index_05.new", testing::bytes_of("new 5"));
  ASSERT_TRUE(write_level_header(dir / "level.pending", 32, false));
  auto recovered = recover_pending_level(dir, false);
  ASSERT_TRUE(recovered) << describe(recovered.error());
  EXPECT_EQ(recovered->value_or(0), 32u);
  EXPECT_EQ(testing::read_file(dir / "index_00"), testing::bytes_of("new 0"));
  EXPECT_EQ(testing::read_file(dir / "index_05"), testing::bytes_of("new 5"));
  EXPECT_FALSE(std::filesystem::exists(dir / "level.pending"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index_05.new"));
  EXPECT_EQ(**read_level_marker(dir), 32u);
}

// Without a pending level the new files cannot be trusted to form a full set, so recovery goes
// back: they are deleted, the current file stays and no level is returned. Opening through
// `open_group_directory` differs here, as it leaves such files where they are.
TEST(FanOutLevels, RecoveryWithoutPendingLevelPurgesAbandonedNewFiles) {
  TempDir temp;
  const auto& dir = temp.path();
  testing::write_file(dir / "index_00", testing::bytes_of("current"));
  testing::write_file(dir / "index_00.new", testing::bytes_of("abandoned"));
  testing::write_file(dir / "index_1f.new", testing::bytes_of("abandoned"));
  auto recovered = recover_pending_level(dir, false);
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(recovered->has_value());
  EXPECT_EQ(testing::read_file(dir / "index_00"), testing::bytes_of("current"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index_00.new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index_1f.new"));
}

// What an opening finds in a group directory, and what it leaves there: a pending level is completed;
// bucket files, other names and the `.new` files of a commit that never reached its pending level stay
// (the group's first flush removes those), whatever the directory's size.
TEST(FanOutLevels, OpeningAGroupDirectory) {
  struct Case {
    const char* name;
    // A value of -1 means that the directory itself is not created, while 0 creates it empty.
    int bucket_files;  // index_NN with an abandoned index_NN.new beside each; 300 pad names as well when large
    bool large;
    std::optional<uint32_t> marker, pending;
    bool present;
    std::optional<uint32_t> level;
  };
  const Case cases[] = {
      {"no directory", -1, false, std::nullopt, std::nullopt, false, std::nullopt},
      {"empty directory", 0, false, std::nullopt, std::nullopt, true, std::nullopt},
      {"marker and abandoned files", 3, false, 32, std::nullopt, true, 32},
      {"large directory", 256, true, 256, std::nullopt, true, 256},
      {"pending level", 0, false, 32, 64, true, 64},
  };
  for (const Case& c : cases) {
    TempDir temp;
    const auto dir = temp.path() / "0a";
    if (c.bucket_files >= 0) std::filesystem::create_directories(dir);
    // With -1 or 0 this loop and the matching one below do not run, so those cases check just the
    // result and the pending file.
    for (int bucket = 0; bucket < c.bucket_files; ++bucket) {
      testing::write_file(dir / fmt::format("index_{:02x}", bucket), testing::bytes_of("kept"));
      testing::write_file(dir / fmt::format("index_{:02x}.new", bucket), testing::bytes_of("abandoned"));
    }
    for (int pad = 0; c.large && pad < 300; ++pad) {
      testing::write_file(dir / fmt::format("a-name-long-enough-to-fill-the-records-of-a-listing-{:04}", pad),
                          testing::bytes_of("kept"));
    }
    if (c.marker) {
      ASSERT_TRUE(write_level_marker(dir, *c.marker, false));
    }
    if (c.pending) {
      ASSERT_TRUE(write_level_header(dir / "level.pending", *c.pending, false));
    }
    auto found = open_group_directory(dir, true);
    ASSERT_TRUE(found) << c.name << ": " << describe(found.error());
    EXPECT_EQ(found->present, c.present) << c.name;
    // In the last case the pending 64 wins over the marker's 32.
    EXPECT_EQ(found->level, c.level) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "level.pending")) << c.name;
    for (int bucket = 0; bucket < c.bucket_files; ++bucket) {
      EXPECT_TRUE(std::filesystem::exists(dir / fmt::format("index_{:02x}", bucket))) << c.name << " " << bucket;
      EXPECT_TRUE(std::filesystem::exists(dir / fmt::format("index_{:02x}.new", bucket))) << c.name << " " << bucket;
    }
    if (c.large) {
      // 512 bucket files, 300 pad names and the level marker make 813 entries, so the opening
      // neither removed nor added one.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2 * 256 + 300 + 1) << c.name;
    }
  }

  TempDir temp;
  std::ofstream(temp.path() / "0a") << "a file where the group directory belongs";
  EXPECT_FALSE(open_group_directory(temp.path() / "0a", true)) << "a file in a group's place fails the opening";
}

// A commit's store part that stages with `stage` and does nothing else.
template <class Stage>
NewBucketWriter writer_of(Stage stage) {
  NewBucketWriter writer;
  // The `stage` callback answers true when it put a file for the bucket into the batch, false when
  // the bucket has nothing to write, and an error to fail the commit.
  writer.stage = stage;
  writer.written = [](uint32_t, bool) {};
  writer.mark_dirty = [](uint32_t) {};
  writer.sync_directory = [](const std::filesystem::path&) {};
  return writer;
}

TEST(FanOutLevels, CommitWithNothingToWriteWritesOnlyTheMarker) {
  TempDir temp;
  uint64_t recorded = 0;
  int calls = 0;
  NewBucketWriter writer = writer_of([&](uint32_t, bool, const std::filesystem::path&, FileReplacements&) -> StoreResult<bool> {
    ++calls;
    return false;
  });
  // Level 1 has a single bucket, hence one call of `stage`. The group directory does not exist
  // beforehand; the commit creates it for the marker, and `recorded` moves from 0 to 1 through the
  // reference.
  auto committed = commit_group_level(temp.path() / "00", 1, recorded, false, writer);
  ASSERT_TRUE(committed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(recorded, 1u);
  EXPECT_EQ(**read_level_marker(temp.path() / "00"), 1u);
}

// Buckets 0, 1, 2 and 4 are staged, 3 fails and the rest have nothing to write. The staged ones
// must be marked dirty again, or a later flush would take them as saved although their new files
// were not put in place.
TEST(FanOutLevels, FailedCommitMarksWrittenBucketsDirtyAndKeepsTheOldLayout) {
  TempDir temp;
  const auto dir = temp.path() / "00";
  ASSERT_TRUE(write_level_marker(dir, 1, false));
  uint64_t recorded = 1;
  std::vector<uint32_t> remarked;
  const std::vector<uint8_t> content = testing::bytes_of("x");
  // Views `content`, which therefore has to live until the commit has returned.
  const std::span<const uint8_t> piece(content);
  NewBucketWriter writer = writer_of([&](uint32_t b, bool, const std::filesystem::path& target,
                                         FileReplacements& batch) -> StoreResult<bool> {
    if (b == 3) return std::unexpected(store_error("disk full"));
    // New content goes to the `.new` path, not over the current bucket file, so the old layout
    // stays readable if the commit fails.
    EXPECT_EQ(target, new_bucket_file_path(dir / fmt::format("index_{:02x}", b)));
    if (b >= 5) return false;
    VESK_TRY_VOID(batch.stage(target, ByteSpans(&piece, 1)));
    return true;
  });
  writer.mark_dirty = [&](uint32_t b) { remarked.push_back(b); };
  auto committed = commit_group_level(dir, 32, recorded, false, writer);
  ASSERT_FALSE(committed);
  EXPECT_THAT(describe(committed.error()), HasSubstr("disk full"));
  // Bucket 4 is in the list, so the commit went on past the failure at 3. Bucket 3 itself was not
  // written and is not reported here.
  EXPECT_EQ(remarked, (std::vector<uint32_t>{0, 1, 2, 4}));
  // The level in memory and the marker on disk both stay at 1, and without a pending level no
  // later recovery will move anything.
  EXPECT_EQ(recorded, 1u);
  EXPECT_EQ(**read_level_marker(dir), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "level.pending"));
}

// A hook that returns true makes the named step fail. This one lets a commit write its new files
// and its pending level, then stops it at the renames.
bool fail_commit_renames(std::string_view what, std::string_view step) {
  return what == "commit" && step == "rename";
}

// The `.new` file of a commit that never reached its pending level outlives the opening, and a commit
// to another level removes it before it writes its own: cut short once its level is pending, that
// commit's recovery moves only its own files into place.
TEST(FanOutLevels, ARecoveredCommitMovesOnlyItsOwnNewFiles) {
  TempDir temp;
  const auto dir = temp.path() / "00";
  ASSERT_TRUE(write_level_marker(dir, 1, false));
  testing::write_file(dir / "index_00", testing::bytes_of("old 0"));
  testing::write_file(dir / "index_05.new", testing::bytes_of("abandoned"));
  auto opened = open_group_directory(dir, true);
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_EQ(opened->level, 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "index_05.new")) << "the opening leaves it";

  uint64_t recorded = 1;
  const std::vector<uint8_t> content = testing::bytes_of("new 0");
  const std::span<const uint8_t> piece(content);
  NewBucketWriter writer = writer_of([&](uint32_t b, bool, const std::filesystem::path& target,
                                         FileReplacements& batch) -> StoreResult<bool> {
    // Only bucket 0 gets new content, so after recovery any `index_05` could come from nowhere but
    // the abandoned file.
    if (b != 0) return false;
    VESK_TRY_VOID(batch.stage(target, ByteSpans(&piece, 1)));
    return true;
  });
  set_fault_hook(&fail_commit_renames);
  auto committed = commit_group_level(dir, 32, recorded, false, writer);
  // Cleared at once, so that the recovery below runs without injected failures.
  set_fault_hook(nullptr);
  ASSERT_FALSE(committed);
  // The commit reported an error, yet its pending level stays: from this point the next opening
  // has to complete the change rather than undo it.
  ASSERT_TRUE(std::filesystem::exists(dir / "level.pending"));

  auto recovered = open_group_directory(dir, true);
  ASSERT_TRUE(recovered) << describe(recovered.error());
  EXPECT_EQ(recovered->level, 32u);
  EXPECT_EQ(testing::read_file(dir / "index_00"), testing::bytes_of("new 0"));
  EXPECT_FALSE(std::filesystem::exists(dir / "index_05")) << "an abandoned file never becomes a bucket";
  EXPECT_FALSE(std::filesystem::exists(dir / "index_05.new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "level.pending"));
}

// --- batches of whole-file replacements ----------------------------------------------------------

std::atomic<int> g_batch_renames_to_pass{0};

// Fails the rename of the batch's file after `g_batch_renames_to_pass` files were let through.
bool fail_one_rename(std::string_view what, std::string_view step) {
  // `fetch_sub` returns the value before the subtraction, so a counter of 2 lets two files pass,
  // fails the third and is negative afterwards, which lets the rest through. The names are
  // compared first, so that other steps do not use up the count.
  return what == "batch_test" && step == "before_rename" && g_batch_renames_to_pass.fetch_sub(1) == 0;
}

// Owns the bytes that its span points to, so it must outlive the `stage` call that is given the
// span.
struct BatchPiece {
  std::vector<uint8_t> bytes;
  std::span<const uint8_t> span() const { return bytes; }
};

// Runs with and without `sync`, as both ways must keep the old files until `finish` and treat one
// failure as that file's own.
TEST(FileReplacements, FilesReplaceTheirPathsOnlyWhenTheBatchIsFinishedAndAFailedOneKeepsItsOldFile) {
  for (bool sync : {false, true}) {
    TempDir temp;
    std::vector<std::filesystem::path> paths;
    for (int n = 0; n < 5; ++n) {
      paths.push_back(temp.path() / "group" / ("file_" + std::to_string(n)));
      testing::write_file(paths.back(), bytes_of("old " + std::to_string(n)));
    }
    // Only the context is filled in; the check of the failed outcome below looks for it in the
    // error text.
    const ReplaceStepMessages messages{.opening = {}, .pieces = {}, .syncing = {}, .renaming = {}, .context = "batch"};
    FileReplacements batch(sync, "batch_test", messages);
    for (int n = 0; n < 5; ++n) {
      const BatchPiece head{bytes_of("new ")};
      const BatchPiece tail{bytes_of(std::to_string(n))};
      // The empty middle piece adds nothing: the file must hold the head followed directly by the
      // tail.
      const std::span<const uint8_t> pieces[] = {head.span(), {}, tail.span()};
      auto staged = batch.stage(paths[n], pieces);
      ASSERT_TRUE(staged) << describe(staged.error());
      // The number returned by `stage` is the file's position in the outcomes of `finish`. The
      // pieces go out of scope after this pass, so the batch cannot rely on them later.
      EXPECT_EQ(*staged, static_cast<size_t>(n));
    }
    for (int n = 0; n < 5; ++n) EXPECT_EQ(testing::read_file(paths[n]), bytes_of("old " + std::to_string(n)));
    g_batch_renames_to_pass = 2;
    set_fault_hook(&fail_one_rename);
    std::vector<StoreResult<void>> outcomes = batch.finish();
    set_fault_hook(nullptr);
    ASSERT_EQ(outcomes.size(), 5u);
    for (int n = 0; n < 5; ++n) {
      // File 2 is the third rename and fails; 3 and 4 come after it and still arrive.
      const std::string text = (n == 2 ? "old " : "new ") + std::to_string(n);
      EXPECT_EQ(testing::read_file(paths[n]), bytes_of(text)) << n << (sync ? " synced" : "");
      EXPECT_EQ(static_cast<bool>(outcomes[n]), n != 2) << n;
    }
    EXPECT_THAT(describe(outcomes[2].error()), HasSubstr("batch"));
    for (const auto& entry : std::filesystem::directory_iterator(temp.path() / "group")) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

TEST(FileReplacements, WithdrawnFilesKeepTheirOldFilesAndLeaveNoTemporaryFile) {
  for (bool sync : {false, true}) {
    TempDir temp;
    FileReplacements batch(sync, "batch_test");
    for (int n = 0; n < 4; ++n) {
      const auto path = temp.path() / ("file_" + std::to_string(n));
      testing::write_file(path, bytes_of("old"));
      const BatchPiece piece{bytes_of("new")};
      const std::span<const uint8_t> pieces[] = {piece.span()};
      ASSERT_TRUE(batch.stage(path, pieces));
    }
    // The range is half open: files 1 and 2 are withdrawn, 3 is not. They keep their places in the
    // outcomes and count as failed there, so the positions of the others do not shift.
    batch.withdraw(1, 3);
    std::vector<StoreResult<void>> outcomes = batch.finish();
    ASSERT_EQ(outcomes.size(), 4u);
    for (int n = 0; n < 4; ++n) {
      const bool withdrawn = n == 1 || n == 2;
      EXPECT_EQ(static_cast<bool>(outcomes[n]), !withdrawn) << n;
      EXPECT_EQ(testing::read_file(temp.path() / ("file_" + std::to_string(n))), bytes_of(withdrawn ? "old" : "new")) << n;
      EXPECT_FALSE(std::filesystem::exists(temp.path() / ("file_" + std::to_string(n) + ".tmp"))) << n;
    }
  }
}

// The bytes are gone once this returns, so it works only because a staged file no longer needs the
// caller's memory.
StoreResult<size_t> stage_text(FileReplacements& batch, const std::filesystem::path& path, std::string_view text) {
  const BatchPiece piece{bytes_of(text)};
  const std::span<const uint8_t> pieces[] = {piece.span()};
  return batch.stage(path, pieces);
}

// A batch that replaces a file waits at its gate, its file not yet in place, until the other batch
// that joined the gate is staged, or is dropped without being finished; then it goes on.
TEST(FileReplacements, BatchesSharingAGateStartTheirSyncsOnlyOnceEveryJoinedBatchIsStaged) {
  for (bool other_finishes : {true, false}) {
    SCOPED_TRACE(other_finishes ? "the other batch finishes" : "the other batch is dropped");
    TempDir temp;
    const auto waiting_path = temp.path() / "waiting";
    const auto other_path = temp.path() / "other";
    testing::write_file(waiting_path, bytes_of("old"));
    testing::write_file(other_path, bytes_of("old"));
    // One minute is longer than the 30 seconds waited below, so a batch that goes on in time did
    // not do so because the minute had passed.
    auto gate = std::make_shared<SyncGate>(std::chrono::minutes(1));
    FileReplacements waiting(false, "batch_test", {}, gate);
    // Held in an optional so that it can be destroyed in mid-test. Both batches join the gate on
    // construction, before the first one starts to finish.
    std::optional<FileReplacements> other(std::in_place, false, "batch_test", ReplaceStepMessages{}, gate);
    ASSERT_TRUE(stage_text(waiting, waiting_path, "new"));
    auto finished = std::async(std::launch::async, [&] { return waiting.finish(); });
    // `finish` runs on a thread of its own. A timeout is the expected result here: the batch is
    // still held at the gate.
    EXPECT_EQ(finished.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(testing::read_file(waiting_path), bytes_of("old"));
    ASSERT_TRUE(stage_text(*other, other_path, "new"));
    if (other_finishes) {
      for (const StoreResult<void>& outcome : other->finish()) EXPECT_TRUE(outcome);
    }
    // In the second pass this destruction is what releases the waiting batch; without it the gate
    // would still count a batch that is not going to be staged.
    other.reset();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    for (const StoreResult<void>& outcome : finished.get()) EXPECT_TRUE(outcome);
    EXPECT_EQ(testing::read_file(waiting_path), bytes_of("new"));
    // The dropped batch releases the gate but replaces nothing.
    EXPECT_EQ(testing::read_file(other_path), bytes_of(other_finishes ? "new" : "old"));
  }
}

// A batch with nothing to sync (it only creates files, without `sync`) does not wait for the others.
TEST(FileReplacements, ABatchWithNothingToSyncPassesItsGateAtOnce) {
  TempDir temp;
  auto gate = std::make_shared<SyncGate>(std::chrono::minutes(1));
  // Joins the gate and stays unstaged until the test ends, so a batch that waited for it would
  // miss the 30 seconds below.
  FileReplacements never_staged(false, "batch_test", {}, gate);
  FileReplacements creating(false, "batch_test", {}, gate);
  ASSERT_TRUE(stage_text(creating, temp.path() / "created", "new"));
  auto finished = std::async(std::launch::async, [&] { return creating.finish(); });
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (const StoreResult<void>& outcome : finished.get()) EXPECT_TRUE(outcome);
  EXPECT_EQ(testing::read_file(temp.path() / "created"), bytes_of("new"));
}

TEST(FileReplacements, MoreFilesThanItHoldsOpenAllArriveAndAnAbandonedBatchLeavesNothing) {
  TempDir temp;
  // More than twice the limit, so staged files have to be closed and picked up again more than
  // once in a batch.
  const size_t count = FileReplacements::kOpenLimit * 2 + 3;
  {
    FileReplacements batch(true, "batch_test");
    for (size_t n = 0; n < count; ++n) {
      const BatchPiece piece{bytes_of("content " + std::to_string(n))};
      const std::span<const uint8_t> pieces[] = {piece.span()};
      ASSERT_TRUE(batch.stage(temp.path() / std::to_string(n), pieces));
    }
    for (const StoreResult<void>& outcome : batch.finish()) EXPECT_TRUE(outcome);
  }
  for (size_t n = 0; n < count; ++n) {
    EXPECT_EQ(testing::read_file(temp.path() / std::to_string(n)), bytes_of("content " + std::to_string(n)));
  }
  {
    // Leaves its block without `finish`: the destructor has to remove the temporary files and
    // leave the content of the first batch alone.
    FileReplacements abandoned(true, "batch_test");
    for (size_t n = 0; n < count; ++n) {
      const BatchPiece piece{bytes_of("never")};
      const std::span<const uint8_t> pieces[] = {piece.span()};
      ASSERT_TRUE(abandoned.stage(temp.path() / std::to_string(n), pieces));
    }
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    ++files;
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
  EXPECT_EQ(files, count);
  EXPECT_EQ(testing::read_file(temp.path() / "0"), bytes_of("content 0"));
}

// Under a low soft limit on open files a batch keeps fewer of its staged files open (2 at 256), and
// every file still arrives.
TEST(FileReplacements, ABatchKeepsFewerFilesOpenUnderALowLimitOnOpenFiles) {
  TempDir temp;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Only the soft limit is lowered, so the saved value can be set again without special rights.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // Taken before the batch exists, so the differences below count just what staging keeps open.
  const size_t before = vesk_test::open_descriptors();
  size_t most = 0;
  constexpr size_t kCount = 10;
  {
    FileReplacements batch(true, "batch_test");
    for (size_t n = 0; n < kCount; ++n) {
      const BatchPiece piece{bytes_of("content " + std::to_string(n))};
      const std::span<const uint8_t> pieces[] = {piece.span()};
      ASSERT_TRUE(batch.stage(temp.path() / std::to_string(n), pieces));
      // Measured after each staged file, to catch the highest number and not just the last one.
      most = std::max(most, vesk_test::open_descriptors() - before);
    }
    for (const StoreResult<void>& outcome : batch.finish()) EXPECT_TRUE(outcome);
  }
  // Restored before the checks, so the rest of the process does not run under the low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(most, 2u);
  for (size_t n = 0; n < kCount; ++n) {
    EXPECT_EQ(testing::read_file(temp.path() / std::to_string(n)), bytes_of("content " + std::to_string(n)));
  }
}

bool fail_batch_write_out(std::string_view what, std::string_view step) {
  return what == "batch_test" && step == "write_out";
}

// A staged file that a batch closes at its limit on open files, before its sync, has its data
// written to the disk first: the kernel may forget a failed write of a file nobody holds open, so
// that failure is taken then and fails the file's replacement, which keeps its old file. The file
// still open at the end is synced through its own descriptor.
TEST(FileReplacements, AWriteFailureOfAFileClosedAtTheOpenLimitFailsItsReplacement) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "synced batch" : "batch without sync");
    TempDir temp;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    constexpr size_t kCount = 5;  // two files open at once: the first four are closed before their syncs
    std::vector<StoreResult<void>> outcomes;
    {
      FileReplacements batch(sync, "batch_test");
      // Set during staging alone, which is when files are closed early. It is cleared before
      // `finish`, so the file still open then is not hit by it.
      set_fault_hook(&fail_batch_write_out);
      for (size_t n = 0; n < kCount; ++n) {
        testing::write_file(temp.path() / std::to_string(n), bytes_of("old"));
        // Staging succeeds although the write of an earlier file has failed: that failure is kept
        // for the earlier file's own outcome and not charged to the file being staged.
        ASSERT_TRUE(stage_text(batch, temp.path() / std::to_string(n), "new"));
      }
      set_fault_hook(nullptr);
      outcomes = batch.finish();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(outcomes.size(), kCount);
    for (size_t n = 0; n < kCount; ++n) {
      // Files 0 and 1, then 2 and 3, are closed to make room; 4 is the one still open when
      // `finish` runs.
      const bool closed_early = n + 1 < kCount;
      EXPECT_EQ(static_cast<bool>(outcomes[n]), !closed_early) << n;
      // The error is read only from an outcome that holds one, so a wrong success is reported by
      // the check above.
      if (closed_early && !outcomes[n]) {
        EXPECT_THAT(describe(outcomes[n].error()), HasSubstr("syncing file")) << n;
      }
      EXPECT_EQ(testing::read_file(temp.path() / std::to_string(n)), bytes_of(closed_early ? "old" : "new")) << n;
      EXPECT_FALSE(std::filesystem::exists(temp.path() / (std::to_string(n) + ".tmp"))) << n;
    }
  }
}

}  // namespace
}  // namespace vesk::storage
