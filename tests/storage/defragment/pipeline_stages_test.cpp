/*
 * Exercises the defragment stages one at a time: turning list entries into leaf chunks, placing
 * leaf runs in mapped memory, reserving the output file, and building the store's plain errors.
 * The helpers run a stage as a single task with a bounded channel on one side. Since nothing works
 * the other end of the channel meanwhile, the items of a case must fit into the channel's
 * capacity. Rejected input is checked for what was let through before the error as well as for its
 * message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/runtime/spawn.h"
#include "error_set/boundary/fixed_positions.h"
#include "error_set/traced_text.h"
#include "storage/defragment/leaf_emission.h"
#include "storage/defragment/piece_writer.h"
#include "storage/defragment/tree_builder.h"

namespace vesk::storage {
namespace {

using testing::run_task;

// Entry i gets an address filled with the byte i + 1, so the entries differ. The offsets are
// written just as given, which lets a case hold duplicates or steps backwards.
std::vector<uint8_t> entries_at(const std::vector<uint64_t>& offsets) {
  std::vector<uint8_t> payload(offsets.size() * kFragmentReferenceBytes);
  for (size_t i = 0; i < offsets.size(); ++i) {
    Address address;
    address.bytes.fill(static_cast<uint8_t>(i + 1));
    write_fragment_list_entry(payload, i, FragmentReference{address, offsets[i]});
  }
  return payload;
}

struct Emitted {
  StorageResult<void> result;
  std::vector<LeafChunk> chunks;
  // Copied from the target's own flag, which tells a vanished receiver apart from an ordinary
  // success.
  bool closed = false;
};

// Runs the emission to its end and only then collects the chunks. With room for 16 chunks and no
// reader in the meantime, a case that emits more would wait on the full channel without end.
Task<Emitted> emit(std::vector<uint64_t> offsets, uint64_t base, uint64_t total, bool receiver_gone) {
  auto [sender, receiver] = base::bounded_channel<LeafChunk>(16);
  std::optional<base::Receiver<LeafChunk>> held(std::move(receiver));
  // Destroying the receiver before the emission starts makes the very first send find the channel
  // closed.
  if (receiver_gone) held.reset();
  // The target points at the local sender, so the sender has to stay in place until the emission
  // has returned.
  LeafTarget target{&sender, {}, 0, 0, false};
  Emitted out;
  ListEntries entries(SharedBytes::copy_of(entries_at(offsets)));
  out.result = co_await emit_leaf_chunks(entries, base, total, target);
  out.closed = target.closed;
  // The sender is still alive here, so a waiting receive would not end once the channel is empty;
  // try_receive stops there instead.
  if (held) {
    while (auto chunk = held->try_receive()) out.chunks.push_back(*chunk);
  }
  co_return out;
}

// An entry's size is its successor's offset minus its own, and the last entry runs to base plus
// total. Chunks are sent as they are checked, so a bad entry does not take back the ones before
// it.
TEST(LeafEmission, ValidatesEachEntryAgainstItsSuccessorAndSendsThoseBefore) {
  struct Case {
    std::vector<uint64_t> offsets;
    uint64_t base, total;
    const char* error;  // null: success
    std::vector<uint64_t> sent_sizes;
  };
  // With offsets 10, 20, 35, base 10 and total 40 the window ends at 50, giving 10, 15 and 15.
  // With 0, 100, 400 in a window of 300, the second entry still goes out as 400 - 100 = 300; the
  // fault shows only when the last entry, at 400, meets the end at 300. The sum of base and total
  // is checked for overflow even when the list is empty.
  const Case cases[] = {
      {{0, 100, 100}, 0, 300, "fragment list chunk has zero size", {100}},
      {{0, 200, 100}, 0, 300, "fragment list offset_content is not strictly increasing inside content window", {200}},
      {{0}, 0, 262145, "fragment list chunk size 262145 exceeds FRAGMENT_SIZE_THRESHOLD 262144", {}},
      {{0}, 0, 262144, nullptr, {262144}},
      {{0, 100, 400}, 0, 300, "fragment list offset_content is not strictly increasing inside content window", {100, 300}},
      {{}, 5, 10, nullptr, {}},
      {{}, UINT64_MAX, 1, "fragment list base_offset + total_content_size overflows u64", {}},
      {{10, 20, 35}, 10, 40, nullptr, {10, 15, 15}},
  };
  for (const Case& c : cases) {
    Emitted out = run_task(emit(c.offsets, c.base, c.total, false));
    if (c.error) {
      ASSERT_FALSE(out.result) << c.error;
      EXPECT_EQ(error_set::traced_to_string(out.result.error()), c.error);
    } else {
      EXPECT_TRUE(out.result) << error_set::traced_to_string(out.result.error());
    }
    // Compared on failure too, since the chunks sent before the error are part of what is tested.
    std::vector<uint64_t> sizes;
    for (const LeafChunk& chunk : out.chunks) sizes.push_back(chunk.size);
    EXPECT_EQ(sizes, c.sent_sizes) << (c.error ? c.error : "success");
  }
}

// A receiver that is gone is not an error of this stage: the result stays a success and only the
// flag reports it.
TEST(LeafEmission, StopsQuietlyWhenTheLoadingStageIsGone) {
  Emitted out = run_task(emit({0, 100, 200}, 0, 300, true));
  EXPECT_TRUE(out.result);
  EXPECT_TRUE(out.closed);
}

// A zeroed vector stands in for the mapped file, so a byte that is still 0 was not written.
struct MapFixture {
  std::vector<uint8_t> map;
  explicit MapFixture(size_t length) : map(length, 0) {}

  StorageResult<void> write(const std::vector<LeafRun>& pieces) {
    // The arguments are taken by value, so they live in the coroutine's own frame for as long as
    // it runs.
    auto job = [](MappedTarget target, std::vector<LeafRun> items) -> Task<StorageResult<void>> {
      auto [sender, receiver] = base::bounded_channel<LeafRun>(kPieceChannelCapacity);
      // Everything is queued before the writer starts, so a case may hold no more runs than
      // kPieceChannelCapacity. The sender is dropped afterwards, because the writer can see the
      // end of its input only once the channel is closed.
      for (auto& item : items) co_await sender.send(std::move(item));
      { auto drop = std::move(sender); }
      co_return co_await write_defragmented_pieces(DefragmentSink(target), std::move(receiver));
    };
    return run_task(job(MappedTarget{map.data(), map.size()}, pieces));
  }
};

// A run of one leaf of `size` bytes of `fill`.
LeafRun piece_of(uint64_t offset, size_t size, uint8_t fill) {
  return LeafRun{offset, {SharedBytes::copy_of(std::vector<uint8_t>(size, fill))}};
}

TEST(PieceWriter, PlacesPiecesByOffsetWhateverTheirOrderAndSize) {
  // Only the contents are taken from the two pieces, and their own offsets are dropped. The second
  // leaf lands at 4095 because it follows the 4095 bytes of the first within the run.
  const LeafRun both_first = {0, {piece_of(0, 4095, 1).contents[0], piece_of(4095, 4096, 2).contents[0]}};
  const std::vector<std::vector<LeafRun>> orders = {
      {piece_of(0, 4095, 1), piece_of(4095, 4096, 2), piece_of(8191, 9, 3)},
      {piece_of(8191, 9, 3), piece_of(4095, 4096, 2), piece_of(0, 4095, 1)},
      {piece_of(8191, 9, 3), both_first},
  };
  for (const auto& pieces : orders) {
    MapFixture fixture(8200);
    ASSERT_TRUE(fixture.write(pieces));
    // The first and last bytes of the leaves are checked, where an offset wrong by one would show:
    // the leaves cover 0..4095, 4095..8191 and 8191..8200.
    EXPECT_EQ(fixture.map[0], 1);
    EXPECT_EQ(fixture.map[4094], 1);
    EXPECT_EQ(fixture.map[4095], 2);
    EXPECT_EQ(fixture.map[8190], 2);
    EXPECT_EQ(fixture.map[8191], 3);
    EXPECT_EQ(fixture.map[8199], 3);
  }
}

TEST(PieceWriter, RefusesPiecesPastTheEndOfTheMapAndTakesNoneAfter) {
  MapFixture fixture(100);
  // 60 + 40 ends exactly at the map's length and is accepted; starting at 61 is one byte too far.
  EXPECT_TRUE(fixture.write({piece_of(60, 40, 7)}));
  MapFixture beyond(100);
  auto written = beyond.write({piece_of(61, 40, 7), piece_of(0, 10, 9)});
  ASSERT_FALSE(written);
  EXPECT_EQ(error_set::traced_to_string(written.error()), "mmap write out of bounds: offset 61 + 40 > 100");
  // The second piece would have fitted, so a zero here shows that the writer stopped at the first
  // failure.
  EXPECT_EQ(beyond.map[0], 0);
  MapFixture run_beyond(100);
  // The first leaf alone would end at 90, but the run is measured as a whole, 60 + 30 + 11 = 101,
  // before any of it is copied.
  written = run_beyond.write({LeafRun{60, {piece_of(0, 30, 7).contents[0], piece_of(0, 11, 8).contents[0]}}});
  ASSERT_FALSE(written);
  EXPECT_EQ(error_set::traced_to_string(written.error()), "mmap write out of bounds: offset 60 + 41 > 100");
  EXPECT_EQ(run_beyond.map[60], 0) << "no leaf of a run past the end is written";
  MapFixture overflow(100);
  // The sum would wrap around to 7, which looks like a position inside the map, so the addition
  // itself has to be checked.
  written = overflow.write({piece_of(UINT64_MAX - 2, 10, 7)});
  ASSERT_FALSE(written);
  EXPECT_EQ(error_set::traced_to_string(written.error()), "mmap write offset + data length overflows usize");
}

TEST(MappedOutputFile, ReservesTheWholeLengthBeforeMapping) {
  auto path = std::filesystem::temp_directory_path() / ("vesk-mapped-" + std::to_string(::getpid()));
  {
    auto file = MappedOutputFile::create(path.string(), 1 << 20);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->target().length, 1u << 20);
    struct stat info {};
    // The size is read through the path while the mapping is still open. st_blocks counts units of
    // 512 bytes, and a file that was only extended would show far fewer than 1 MiB of them.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, 1u << 20) << "blocks are reserved, not sparse";
  }
  // The parent directory does not exist, and create must fail rather than make it.
  auto missing_dir = std::filesystem::temp_directory_path() / "vesk-no-such-dir" / "file";
  EXPECT_FALSE(MappedOutputFile::create(missing_dir.string(), 10));
  std::filesystem::remove(path);
}

// The outcome of one plain-failure constructor and the display text it must give.
struct PlainFailureCase {
  const char* name;
  TracedStorageError made;
  std::string display;
};

// The store's plain failures record the store's error module whoever raises them, carry the step's
// context, and keep what failed (the task's own end, the operating system's error) as their source.
TEST(StorageError, PlainFailuresRecordTheStoreOriginAndKeepTheirSource) {
  const base::JoinError panicked{.kind = base::JoinError::Kind::Failed, .task_id = 7, .message = "boom"};
  const base::JoinError aborted{.kind = base::JoinError::Kind::Aborted, .task_id = 9, .message = {}};
  const std::error_code denied(EACCES, std::generic_category());
  // Each display text is the step's context, a colon and the source's own text. The system error's
  // text differs between platforms, so the expectation takes it from the same error code.
  PlainFailureCase cases[] = {
      {"semaphore closed", storage_internal_with_context("memory semaphore closed", "permit"),
       "permit: memory semaphore closed"},
      {"panicked task", storage_join_failure(panicked, "load task join"),
       "load task join: task 7 panicked with message boom"},
      {"aborted task", storage_join_failure(aborted, "task failure"), "task failure: task 9 was cancelled"},
      {"io error", storage_io_failure(denied, "write to file"), "write to file: " + denied.message()},
  };
  for (const PlainFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_EQ(error_set::traced_to_string(c.made), c.display);
    // Adding the context must not add a second frame. This is an ASSERT because the next line
    // reads the first element.
    ASSERT_EQ(c.made.trace.locations.size(), 1u);
    const error_set::TraceFrame& frame = c.made.trace.locations[0];
    EXPECT_EQ(frame.file, error_set::kStorageErrorPosition.file);
    EXPECT_EQ(frame.line, error_set::kStorageErrorPosition.line);
    EXPECT_EQ(frame.column, error_set::kStorageErrorPosition.column);
  }
}

}  // namespace
}  // namespace vesk::storage
