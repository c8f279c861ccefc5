// Chunked growable vector: growth without moving, insertion across chunks, file round trips.
#include "base/growvec/grow_vec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "base/growvec/file_io.h"

namespace vesk::base {
namespace {

// The explicit pad fills the struct to 16 bytes, so no hidden padding bytes end up in the file.
struct Record {
  uint64_t key;
  uint32_t value;
  uint32_t pad;
  friend bool operator==(const Record&, const Record&) = default;
};

template <class T, size_t N>
std::vector<T> contents(const GrowVec<T, N>& vec) {
  return std::vector<T>(vec.begin(), vec.end());
}

template <size_t N>
GrowVec<uint32_t, N> counting(uint32_t count) {
  GrowVec<uint32_t, N> vec;
  for (uint32_t i = 0; i < count; ++i) vec.push(i);
  return vec;
}

std::vector<uint32_t> iota(uint32_t count) {
  std::vector<uint32_t> out(count);
  std::iota(out.begin(), out.end(), 0u);
  return out;
}

// Reads from a byte string, failing once it runs out; counts the calls.
struct MemoryReader {
  std::string data;
  size_t offset = 0;
  int calls = 0;
  std::expected<void, std::error_code> read_exact(std::span<std::byte> buffer) {
    ++calls;
    // A short read consumes nothing: the offset stays where it was and the buffer is left
    // untouched.
    if (data.size() - offset < buffer.size()) return std::unexpected(end_of_input_error());
    std::memcpy(buffer.data(), data.data() + offset, buffer.size());
    offset += buffer.size();
    return {};
  }
};

// Collects what is written; fails the call numbered `fail_at` (from 1) when set.
struct MemoryWriter {
  std::string data;
  std::vector<size_t> call_sizes;
  size_t fail_at = 0;
  std::expected<void, std::error_code> write_all(std::span<const std::byte> buffer) {
    // The size is recorded before the failure check, so a failed call is counted although its
    // bytes are not stored.
    call_sizes.push_back(buffer.size());
    if (call_sizes.size() == fail_at)
      return std::unexpected(std::make_error_code(std::errc::io_error));
    data.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return {};
  }
};

TEST(GrowVec, PushFillsChunksWithoutMovingElements) {
  GrowVec<Record, 8> vec;
  EXPECT_EQ(vec.len(), 0u);
  EXPECT_EQ(vec.chunk_count(), 0u);
  vec.push(Record{1, 1, 0});
  EXPECT_EQ(vec.len(), 1u);
  EXPECT_EQ(vec.last_used(), 1u);
  EXPECT_EQ(vec.chunk_count(), 1u);

  std::vector<const Record*> addresses;
  for (uint64_t i = 2; i <= 8; ++i) vec.push(Record{i, 0, 0});
  // The addresses are taken when the first chunk is exactly full, so the pushes that follow must
  // open new chunks without moving it.
  for (size_t i = 0; i < 8; ++i) addresses.push_back(&vec.get(i));
  vec.push(Record{9, 0, 0});
  EXPECT_EQ(vec.chunk_count(), 2u);
  // last_used counts the elements in the last chunk only: after nine pushes into chunks of 8 it is
  // 1.
  EXPECT_EQ(vec.last_used(), 1u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(&vec.get(i), addresses[i]) << i;
  for (uint64_t i = 10; i <= 100; ++i) vec.push(Record{i, 0, 0});
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(&vec.get(i), addresses[i]) << i;
  EXPECT_EQ(vec.get(99).key, 100u);
}

TEST(GrowVec, IterationStopsAtTheLengthAcrossChunks) {
  // Nine elements leave seven unused slots in the second chunk, which iteration must not reach.
  auto vec = counting<8>(9);
  EXPECT_EQ(contents(vec), iota(9));
  EXPECT_EQ(std::distance(vec.begin(), vec.end()), 9);
}

TEST(GrowVec, InsertShiftsOnlyTheElementsFromItsIndex) {
  struct Case {
    const char* name;
    uint32_t initial;
    size_t index;
  };
  // N = 4: chunk boundaries at 4, 8, 12.
  const std::vector<Case> cases = {
      {"into empty", 0, 0},
      {"at len is push", 6, 6},
      {"at the front of one full chunk", 4, 0},
      {"front of full chunks", 8, 0},
      {"last slot of a chunk that is not the last", 10, 3},
      {"first slot of a middle chunk", 10, 4},
      {"middle of the last chunk", 10, 9},
      {"at len of full chunks", 8, 8},
  };
  for (const auto& c : cases) {
    auto vec = counting<4>(c.initial);
    std::vector<uint32_t> expected = iota(c.initial);
    const size_t chunks_before = vec.chunk_count();
    // Element 0 lies before the insertion point whenever the index is above 0, so neither its
    // address nor its value may change.
    const uint32_t* before_index = c.index > 0 ? &vec.get(0) : nullptr;
    vec.insert(c.index, 1000);
    expected.insert(expected.begin() + static_cast<ptrdiff_t>(c.index), 1000);
    EXPECT_EQ(contents(vec), expected) << c.name;
    EXPECT_EQ(vec.len(), c.initial + 1u) << c.name;
    // A new chunk is needed only when there is no free slot, that is when the length is a multiple
    // of 4, zero included. Eight elements go from 2 chunks to 3, while ten already have 3 with
    // room in the last.
    EXPECT_EQ(vec.chunk_count(), chunks_before + (c.initial % 4 == 0 ? 1 : 0)) << c.name;
    if (before_index) {
      EXPECT_EQ(&vec.get(0), before_index) << c.name;
    }
  }
}

TEST(GrowVec, InsertAtFrontOfFullChunkCarriesTheLastElementIntoANewChunk) {
  auto vec = counting<32>(32);
  vec.insert(0, 77);
  EXPECT_EQ(vec.len(), 33u);
  EXPECT_EQ(vec.last_used(), 1u);
  EXPECT_EQ(vec.get(0), 77u);
  // The old last element, 31, leaves the full chunk and becomes the only one in the second.
  EXPECT_EQ(vec.get(32), 31u);
}

TEST(GrowVec, KeepsAnIndexSortedByRepeatedInsertion) {
  GrowVec<uint32_t, 8> index;
  std::vector<uint32_t> reference;
  uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    // Unsigned arithmetic wraps, so this gives the same pseudo-random sequence on every run.
    x = x * 1103515245u + 12345u;
    const uint32_t value = x >> 8;
    const size_t at = static_cast<size_t>(
        std::lower_bound(reference.begin(), reference.end(), value) - reference.begin());
    reference.insert(reference.begin() + static_cast<ptrdiff_t>(at), value);
    // Both containers receive the value at the same position, so any error in shifting across
    // chunks shows up as a difference in order or content.
    index.insert(at, value);
  }
  EXPECT_EQ(contents(index), reference);
}

TEST(GrowVec, GetMutWritesInPlace) {
  auto vec = counting<8>(20);
  vec.get_mut(13) = 99;
  EXPECT_EQ(vec.get(13), 99u);
  EXPECT_EQ(*vec.try_get(13), 99u);
}

TEST(GrowVec, TryGetRefusesIndexesAtOrBeyondTheLength) {
  auto vec = counting<8>(9);
  EXPECT_NE(vec.try_get(8), nullptr);
  // With nine elements in chunks of 8, index 9 is just past the end, 15 is still inside the
  // allocated second chunk but unused, 16 lies beyond that chunk, and SIZE_MAX catches index
  // arithmetic that overflows.
  for (size_t bad : {size_t{9}, size_t{15}, size_t{16}, SIZE_MAX}) {
    EXPECT_EQ(vec.try_get(bad), nullptr) << bad;
    EXPECT_EQ(vec.try_get_mut(bad), nullptr) << bad;
  }
  GrowVec<uint32_t, 8> empty;
  EXPECT_EQ(empty.try_get(0), nullptr);
}

TEST(GrowVecDeathTest, CallerErrorsStopWithTheirMessage) {
  auto vec = counting<8>(3);
  // Each statement runs in a child process that is expected to die, so vec is unchanged for the
  // next one. The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(vec.insert(4, 1), "insertion index \\(is 4\\) should be <= len \\(is 3\\)");
  EXPECT_DEATH((void)vec.get(3), "index \\(is 3\\) should be < len \\(is 3\\)");
  EXPECT_DEATH((void)vec.get_mut(SIZE_MAX), "should be < len");
}

TEST(GrowVec, ToVecHasExactlyLenElements) {
  GrowVec<uint32_t, 256> empty;
  EXPECT_TRUE(empty.to_vec().empty());
  // An empty vector must not allocate for its flat copy.
  EXPECT_EQ(empty.to_vec().capacity(), 0u);
  auto vec = counting<256>(257);
  const auto flat = vec.to_vec();
  EXPECT_EQ(flat.size(), 257u);
  // The copy is sized in advance; growth by repeated pushes could leave spare capacity.
  EXPECT_EQ(flat.capacity(), 257u);
  EXPECT_TRUE(std::equal(flat.begin(), flat.end(), iota(257).begin()));
}

TEST(GrowVec, WriteToIssuesOneCallPerChunkWithTheUsedBytes) {
  MemoryWriter out;
  ASSERT_TRUE(counting<32>(33).write_to(out));
  // 33 elements of 4 bytes make one full chunk of 128 bytes and a second with a single element.
  // The unused slots are not written.
  EXPECT_EQ(out.call_sizes, (std::vector<size_t>{128, 4}));
  EXPECT_EQ(out.data.size(), 132u);

  MemoryWriter nothing;
  ASSERT_TRUE((GrowVec<uint32_t, 32>().write_to(nothing)));
  EXPECT_TRUE(nothing.call_sizes.empty());
}

TEST(GrowVec, WriteToStopsAtTheFirstFailure) {
  auto vec = counting<4>(10);
  MemoryWriter out;
  out.fail_at = 2;
  auto written = vec.write_to(out);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(out.call_sizes.size(), 2u);
  // Ten elements fill chunks of 4, 4 and 2. The first 16 bytes are stored, the second call fails,
  // and the third chunk is not attempted.
  EXPECT_EQ(out.data.size(), 16u);
  EXPECT_EQ(contents(vec), iota(10));
}

TEST(GrowVec, ReadFromFillsFullChunksThenTheRest) {
  MemoryWriter source;
  ASSERT_TRUE(counting<8>(65).write_to(source));
  struct Case {
    size_t count;
    size_t chunks;
    size_t last_used;
  };
  // The source was written in chunks of 8 and is read in chunks of 32, with one read per chunk: 65
  // becomes 32, 32 and 1. An exact multiple such as 64 must not leave an empty chunk at the end,
  // and a count of 0 reads nothing.
  for (const Case c : {Case{0, 0, 0}, Case{32, 1, 32}, Case{64, 2, 32}, Case{65, 3, 1}}) {
    MemoryReader reader{source.data};
    auto vec = GrowVec<uint32_t, 32>::read_from(reader, c.count);
    ASSERT_TRUE(vec) << c.count;
    EXPECT_EQ(vec->chunk_count(), c.chunks) << c.count;
    EXPECT_EQ(vec->last_used(), c.last_used) << c.count;
    EXPECT_EQ(reader.calls, static_cast<int>(c.chunks)) << c.count;
    EXPECT_EQ(contents(*vec), iota(static_cast<uint32_t>(c.count))) << c.count;
  }
}

TEST(GrowVec, ReadFromReturnsTheReadersErrorOnShortInput) {
  MemoryWriter source;
  ASSERT_TRUE(counting<8>(40).write_to(source));
  MemoryReader reader{source.data};
  auto vec = GrowVec<uint32_t, 32>::read_from(reader, 65);
  ASSERT_FALSE(vec);
  EXPECT_EQ(vec.error(), end_of_input_error());
  // The input holds 160 bytes. The first read takes 128, and the second asks for another 128 with
  // only 32 left, so the third is not made.
  EXPECT_EQ(reader.calls, 2);
}

TEST(GrowVec, ACorruptCountReadsUntilTheInputEndsAndFails) {
  MemoryReader reader{std::string(64, 'x')};
  // The count stands for almost SIZE_MAX bytes, so storage has to grow with the data read and
  // cannot be reserved up front. The 64 bytes fill two chunks of 8 elements, and the third read
  // fails.
  auto vec = GrowVec<uint32_t, 8>::read_from(reader, SIZE_MAX / 4);
  ASSERT_FALSE(vec);
  EXPECT_EQ(vec.error(), end_of_input_error());
}

class GrowVecFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the files of parallel runs and of different tests
    // apart.
    path_ = std::filesystem::temp_directory_path() /
            ("vesk-growvec-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // The mode applies only when O_CREAT makes the file: readable and writable by its owner.
  int open_file(int flags) { return ::open(path_.c_str(), flags | O_CLOEXEC, 0600); }

  std::filesystem::path path_;
};

TEST_F(GrowVecFile, BytesOnFileDoNotDependOnTheChunkCapacity) {
  GrowVec<Record, 8> written;
  for (uint64_t i = 0; i < 77; ++i) written.push(Record{i * 7, static_cast<uint32_t>(i), 0});
  const int out = open_file(O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(out, 0);
  FdWriter writer(out);
  ASSERT_TRUE(written.write_to(writer));
  ::close(out);
  EXPECT_EQ(std::filesystem::file_size(path_), 77 * sizeof(Record));

  const int in = open_file(O_RDONLY);
  ASSERT_GE(in, 0);
  FdReader reader(in);
  // The 77 records were written as nine chunks of 8 and one of 5, and come back as 32, 32 and 13.
  auto read = GrowVec<Record, 32>::read_from(reader, 77);
  ASSERT_TRUE(read);
  EXPECT_EQ(contents(*read), contents(written));
  // The first read used up the file, so asking for even one more record must report the end of
  // input.
  auto beyond = GrowVec<Record, 32>::read_from(reader, 1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), end_of_input_error());
  ::close(in);
}

}  // namespace
}  // namespace vesk::base
