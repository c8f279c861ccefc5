/*
 * Writes content into an in-memory store, and in some tests an in-memory remote, then checks the
 * returned address and header, the stored fragments and the bytes read back. Most tests go through
 * the fixture and write_content; those that need a hash-only run, a range reader or direct control
 * of the input call run_fragment_engine. Content above the fragment threshold becomes a list whose
 * address is the hash of its entries, so comparing one root address with a list built by
 * sequential cutting checks all the cuts at once. The last two tests call the chunk boundary
 * search directly.
 */
#include "storage/write/write_content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "base/runtime/join_set.h"
#include "storage/chunk/cut_candidates.h"
#include "storage/chunk/fastcdc.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/write/fragment_engine.h"
#include "storage/support/error_values.h"
#include "storage/write/support/content_reader.h"

namespace vesk::storage {
namespace {

using testing::MemoryRemote;
using testing::MemoryStore;
using testing::run_task;

const PartitionId kContentPartition = testing::partition_of(0x11);
const base::Id16 kId{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Each test, or each case of a loop, makes its own fixture, so entry and put counts start from an
// empty store. `remote` stays null unless a test sets it, which it must do before calling write().
struct WriteContentFixture {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<MemoryRemote> remote;

  StorageResult<StoredFragmentResult> write(const std::vector<uint8_t>& bytes, FragmentWriteOptions options = {},
                                            TrackerHandle tracker = nullptr) {
    return run_task(write_content(options, store, SharedBytes::copy_of(bytes), kContentPartition, kId, remote, tracker));
  }

  // A failed reassembly is recorded without stopping the test, and what was gathered so far is
  // returned, so the caller's comparison still runs.
  std::vector<uint8_t> read_back(const AddressWithId& address) const {
    std::vector<uint8_t> out;
    EXPECT_TRUE(testing::reassemble(*store, kContentPartition, address, out)) << base::address_with_id_to_string(address);
    return out;
  }
};

std::vector<uint8_t> content_of(size_t n, bool text, uint32_t seed) {
  return text ? testing::text_content(n, seed) : testing::random_content(n, seed);
}

TEST(WriteContent, RoundTripsSmallThresholdAndLargeContent) {
  struct Case {
    size_t size;
    bool text;
    bool list;
  };
  // The sizes stand on both sides of the threshold: 0x40000 (262144) bytes still make one
  // fragment, while 0x40001 make a list, for random bytes and text alike.
  const Case cases[] = {{1, false, false},       {100, true, false},      {0x40000, false, false},
                        {0x40000, true, false},  {0x40001, false, true},  {0x40001, true, true},
                        {3 << 20, false, true},  {(2 << 20) + 3, true, true}};
  for (const Case& c : cases) {
    WriteContentFixture fixture;
    auto bytes = content_of(c.size, c.text, static_cast<uint32_t>(c.size));
    auto stored = fixture.write(bytes);
    ASSERT_TRUE(stored) << c.size << ": " << error_set::traced_to_string(stored.error());
    EXPECT_FALSE(stored->existed);
    EXPECT_EQ(stored->address.id, kId);
    EXPECT_EQ(stored->header.is_list(), c.list) << c.size;
    EXPECT_EQ(stored->header.size_content, c.size);
    // The address of a single fragment is the hash of the content as given, even where the payload
    // is stored compressed. A list is left out because its address is the hash of its entries.
    if (!c.list) { EXPECT_EQ(stored->address.address, content_address(bytes)); }
    EXPECT_EQ(fixture.read_back(stored->address), bytes) << c.size;
  }
}

TEST(WriteContent, ListsCoverTheContentInChunksOfAtMostOneFragment) {
  WriteContentFixture fixture;
  auto bytes = testing::random_content(0x40001, 5);
  auto stored = fixture.write(bytes);
  ASSERT_TRUE(stored);
  auto root = fixture.store->entry(kContentPartition, stored->address);
  ASSERT_TRUE(root && root->payload);
  const auto& list = *root->payload;
  // With 262145 bytes and at most 262144 in a chunk, one chunk can not hold the content.
  ASSERT_GE(fragment_list_length(list), 2u);
  uint64_t expected_offset = 0;
  for (size_t i = 0; i < fragment_list_length(list); ++i) {
    FragmentReference ref = fragment_list_entry(list, i);
    EXPECT_EQ(ref.offset_content, expected_offset);
    // Leaves are stored under the id of the write, so the address in the reference and kId
    // together find them.
    auto leaf = fixture.store->entry(kContentPartition, AddressWithId{ref.address, kId});
    ASSERT_TRUE(leaf);
    EXPECT_LE(leaf->header.size_content, FRAGMENT_SIZE_THRESHOLD);
    // The reference gives only where the chunk starts; its length comes from the leaf's header.
    // The hash is taken over the plain slice of the content.
    EXPECT_EQ(ref.address, content_address(std::span(bytes).subspan(expected_offset, leaf->header.size_content)));
    expected_offset += leaf->header.size_content;
  }
  // Each entry started where the one before it ended, so reaching the full size here proves that
  // there is no gap, overlap or missing tail.
  EXPECT_EQ(expected_offset, bytes.size());
  // Equality, not a bit test: no other flag of the low byte may be set on the list.
  EXPECT_EQ(root->header.flags & 0xFF, FRAGMENT_FLAG_FRAGMENTED);
}

TEST(WriteContent, CompressesOnlyWhatShrinksEnough) {
  struct Case {
    bool text;
    bool compressed;
  };
  for (const Case& c : {Case{true, true}, Case{false, false}}) {
    WriteContentFixture fixture;
    auto bytes = content_of(5000, c.text, 9);
    auto stored = fixture.write(bytes);
    ASSERT_TRUE(stored);
    auto entry = fixture.store->entry(kContentPartition, stored->address);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->header.has(FRAGMENT_FLAG_ZSTD), c.compressed);
    // The bound is 5000 * 95 / 100 = 4750, so a compressed payload of 4749 bytes passes and one of
    // 4750 does not.
    if (c.compressed) { EXPECT_LT(entry->header.size_payload, 5000u * 95 / 100); }
    // The caller must get the header as it was stored, with the flags and payload size that the
    // compression decided.
    EXPECT_EQ(stored->header, entry->header);
  }
}

TEST(WriteContent, FixedChunksAreCutAtTheirLength) {
  WriteContentFixture fixture;
  auto bytes = testing::random_content(250000, 3);
  FragmentWriteOptions options;
  options.fixed_size_chunk = 100000;
  // The engine is called directly, and builds a list although 250000 bytes are below the threshold
  // of 262144. The last two fields are the hash-only switch and the range reader, which stays
  // empty because the bytes are passed whole.
  auto stored = run_task(run_fragment_engine(
      ContentToStore{fixture.store, kContentPartition, kId, SharedBytes::copy_of(bytes), nullptr, nullptr, options, false, {}}));
  ASSERT_TRUE(stored);
  auto root = fixture.store->entry(kContentPartition, stored->address);
  ASSERT_TRUE(root);
  ASSERT_EQ(fragment_list_length(*root->payload), 3u);
  const uint64_t offsets[] = {0, 100000, 200000};
  // 250000 bytes cut at 100000 leave a last chunk of 50000, which is stored short, not padded or
  // merged.
  const uint64_t lengths[] = {100000, 100000, 50000};
  for (size_t i = 0; i < 3; ++i) {
    FragmentReference ref = fragment_list_entry(*root->payload, i);
    EXPECT_EQ(ref.offset_content, offsets[i]);
    EXPECT_EQ(ref.address, content_address(std::span(bytes).subspan(offsets[i], lengths[i])));
  }
}

TEST(WriteContent, OneFixedChunkLargerThanAFragmentIsRefused) {
  WriteContentFixture fixture;
  FragmentWriteOptions options;
  // The chunk length of 524288 exceeds the content's 0x50000 = 327680 bytes, so the whole content
  // is one chunk, and that is more than the 262144 a fragment may hold.
  options.fixed_size_chunk = 0x80000;
  auto stored = fixture.write(testing::random_content(0x50000, 4), options);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().inner.kind(), error_set::ErrorKind::Oversized);
  EXPECT_EQ(testing::inner_text(stored.error()),
            "Oversized: fragment size_payload 327680 exceeds FRAGMENT_SIZE_THRESHOLD 262144 on store_fragment");
  // The refusal must come before anything is put, so that no part of the content stays behind.
  EXPECT_EQ(fixture.store->entry_count(), 0u);
}

TEST(WriteContent, SwitchFlagsReachEveryFragment) {
  WriteContentFixture fixture;
  FragmentWriteOptions options;
  options.header_bit16 = 1;
  options.header_bit17 = 1;
  auto stored = fixture.write(testing::random_content(0x50000, 8), options);
  ASSERT_TRUE(stored);
  for (const auto& [address, entry] : fixture.store->entries()) {
    // 0x30000 is bit 16 (0x10000) and bit 17 (0x20000) together. The loop covers the leaves as
    // well as the list, since the store holds both.
    EXPECT_EQ(entry.header.flags & 0x30000u, 0x30000u) << base::address_with_id_to_string(address);
    EXPECT_TRUE(entry.payload.has_value());
  }
  // The root carries the two switches and, in its lowest bit, the mark of a fragmented list:
  // 0x30000 | 0x1.
  EXPECT_EQ(stored->header.flags, 0x30001u);
}

TEST(WriteContent, SameContentGivesTheSameAddressAndIsFoundAgain) {
  WriteContentFixture fixture;
  auto bytes = testing::random_content(1 << 20, 12);
  auto first = fixture.write(bytes);
  // Both writes go to the same store, which is what lets the second one find the root of the
  // first.
  auto second = fixture.write(bytes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->address, second->address);
  EXPECT_FALSE(first->existed);
  EXPECT_TRUE(second->existed);
}

TEST(WriteContent, HashOnlyRunsGiveTheStoredAddressAndWriteNothing) {
  for (size_t size : {size_t{0x40001}, size_t{2 << 20}}) {
    WriteContentFixture fixture;
    auto bytes = testing::random_content(size, static_cast<uint32_t>(size));
    auto hashed = run_task(run_fragment_engine(
        ContentToStore{fixture.store, kContentPartition, kId, SharedBytes::copy_of(bytes), nullptr, nullptr, {}, true, {}}));
    ASSERT_TRUE(hashed);
    EXPECT_EQ(fixture.store->entry_count(), 0u);
    EXPECT_EQ(fixture.store->puts.load(), 0);
    // The real write comes after the checks for an empty store, because it fills that same store.
    auto stored = fixture.write(bytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(hashed->address, stored->address);
    EXPECT_EQ(hashed->header.size_content, stored->header.size_content);
  }
}

// The address of the list that cutting chunk by chunk in order gives.
Address sequential_list_address(const std::vector<uint8_t>& bytes) {
  // Builds the list without the engine: each cut looks at the rest of the content and its length
  // moves the offset on, so the loop ends only if a cut of a non-empty rest is never empty. The
  // result is always the address of a list, even for content that write_content would store as one
  // fragment, so compare it only for sizes above the threshold.
  std::vector<FragmentReference> entries;
  for (uint64_t offset = 0; offset < bytes.size();) {
    uint64_t length = FastCdc().cut(std::span(bytes).subspan(offset)).length;
    entries.push_back({content_address(std::span(bytes).subspan(offset, length)), offset});
    offset += length;
  }
  ByteBuffer list = ByteBuffer::zeroed(entries.size() * kFragmentReferenceBytes);
  for (size_t i = 0; i < entries.size(); ++i) write_fragment_list_entry(list.span(), i, entries[i]);
  return content_address(list.span());
}

// Content of many chunking segments gets the list that cutting chunk by chunk in order gives.
TEST(WriteContent, LargeContentIsCutWhereTheSequentialChunkerCuts) {
  for (bool text : {false, true}) {
    WriteContentFixture fixture;
    auto bytes = content_of((9 << 20) + 13, text, 31);
    // One expected address serves both runs below, so the hash-only run and the storing run are
    // also held to each other.
    const Address expected = sequential_list_address(bytes);
    auto hashed = run_task(run_fragment_engine(
        ContentToStore{fixture.store, kContentPartition, kId, SharedBytes::copy_of(bytes), nullptr, nullptr, {}, true, {}}));
    ASSERT_TRUE(hashed);
    EXPECT_EQ(hashed->address.address, expected) << text;
    auto stored = fixture.write(bytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->address.address, expected) << text;
    EXPECT_EQ(fixture.read_back(stored->address), bytes) << text;
  }
}

// A run that reads its content range by range, hashing or storing it, cuts where the sequential
// chunker cuts whatever the content's entropy and length, reads only ranges of the content, stores
// what reads back as the content, and fails when a read fails.
TEST(WriteContent, RunsReadingRangesCutLikeTheWholeContent) {
  struct Case {
    size_t size;
    int kind;  // 0 random, 1 text, 2 zeros
  };
  const Case cases[] = {{(9 << 20) + 13, 0}, {(9 << 20) + 13, 1}, {(9 << 20) + 13, 2}, {(4 << 20) + 1, 0},
                        {(4 << 20) + (256 << 10) + 7, 1}, {(17 << 20) + 3, 0}};
  for (const Case& c : cases) {
    auto bytes = c.kind == 2 ? std::vector<uint8_t>(c.size, 0) : content_of(c.size, c.kind == 1, 41);
    // The four combinations of a failing or working reader with a hash-only or storing run.
    for (auto [fail, hash_only] : {std::pair{false, true}, {true, true}, {false, false}, {true, false}}) {
      // Guards the two values below, so that the reader's callbacks may run on several threads at
      // once.
      std::mutex lock;
      // The furthest end of a read, not a proof that all before it was read. A skipped range would
      // show in the address instead.
      uint64_t covered_to = 0;
      bool outside = false;
      // Records a read; true when it lies inside the content.
      auto note = [&](uint64_t offset, uint64_t length) {
        std::lock_guard guard(lock);
        // An empty read counts as outside, so asking for zero bytes fails the test as a read past
        // the end does.
        const bool inside = length != 0 && offset + length <= bytes.size();
        outside = outside || !inside;
        covered_to = std::max(covered_to, offset + length);
        return inside;
      };
      ContentReader reader{bytes.size(),
                           [&](uint64_t offset, std::span<uint8_t> into) -> Task<std::error_code> {
                             const bool inside = note(offset, into.size());
                             // Only the read that reaches the end of the content fails, so the run
                             // must give up after other ranges may already have been handled. The
                             // callback below can not report an error; in a new case, its last
                             // range must not be one that is at hand whole, or this failure may
                             // never be met.
                             if (fail && offset + into.size() == bytes.size()) {
                               co_return std::make_error_code(std::errc::io_error);
                             }
                             // A range outside the content is not copied, as that would read past
                             // `bytes`; the check of `outside` after the run reports it.
                             if (inside) std::memcpy(into.data(), bytes.data() + offset, into.size());
                             co_return std::error_code();
                           },
                           // Of every three ranges, one is at hand whole, one a third of it, one not at all.
                           [&](uint64_t offset, std::span<uint8_t> into) -> size_t {
                             const bool inside = note(offset, into.size());
                             const uint64_t turn = offset / kCutSegmentBytes % 3;
                             const size_t part = turn == 0 ? into.size() : turn == 1 ? into.size() / 3 : 0;
                             // Fills only the front of `into` and returns how much: for a range of
                             // 300 bytes, 300, 100 or 0 of them, by the segment in which the range
                             // starts.
                             if (inside) std::memcpy(into.data(), bytes.data() + offset, part);
                             return part;
                           }};
      WriteContentFixture fixture;
      // The bytes are left empty because the content comes through the reader. Its callbacks refer
      // to locals of this loop body, so the run must be over before they go out of scope, which
      // run_task sees to by returning the result.
      ContentToStore input{fixture.store, kContentPartition, kId,      SharedBytes(),    nullptr,
                           nullptr,       {},         hash_only, std::move(reader)};
      auto run = run_task(run_fragment_engine(std::move(input)));
      ASSERT_EQ(run.has_value(), !fail) << c.size << " " << c.kind << " " << hash_only;
      if (!fail) {
        EXPECT_EQ(run->address.address, sequential_list_address(bytes)) << c.size << " " << c.kind;
        EXPECT_EQ(covered_to, bytes.size());
      }
      if (!fail && !hash_only) {
        EXPECT_EQ(fixture.read_back(run->address), bytes) << c.size << " " << c.kind;
      }
      // Checked for failing runs too: an error is no reason to ask for a range beyond the content.
      EXPECT_FALSE(outside);
      // A hash-only run leaves the store empty whether it succeeds or fails.
      if (hash_only) {
        EXPECT_EQ(fixture.store->entry_count(), 0u);
      }
    }
  }
}

TEST(WriteContent, CopiedChunksOwnTheirBytes) {
  for (uint8_t copy : {uint8_t{0}, uint8_t{1}}) {
    WriteContentFixture fixture;
    // 0x60000 (393216) bytes are more than one fragment holds, so the content is cut and the
    // option acts on real chunks.
    auto bytes = testing::random_content(0x60000, 21);
    FragmentWriteOptions options;
    options.copy_chunks = copy;
    auto stored = fixture.write(bytes, options);
    ASSERT_TRUE(stored);
    EXPECT_EQ(fixture.read_back(stored->address), bytes);
  }
}

TEST(WriteContent, EmptyBufferIsRefusedAndEmptyListHashes) {
  WriteContentFixture fixture;
  auto stored = fixture.write({});
  ASSERT_FALSE(stored);
  EXPECT_EQ(testing::inner_text(stored.error()), "zero size or zero hash buffers can not be stored");
  // Unlike write_content, a hash-only run of the engine accepts empty content and treats it as a
  // list without entries.
  auto hashed = run_task(run_fragment_engine(ContentToStore{fixture.store, kContentPartition, kId, SharedBytes(), nullptr,
                                                            nullptr, {}, true, {}}));
  ASSERT_TRUE(hashed);
  // A list of no entries is zero bytes long, so its address is the hash of no bytes.
  EXPECT_EQ(hashed->address.address, content_address({}));
}

TEST(WriteContent, UploadsToTheRemoteAndRecordsIt) {
  WriteContentFixture fixture;
  fixture.remote = std::make_shared<MemoryRemote>();
  auto bytes = testing::random_content(0x50000, 30);
  auto stored = fixture.write(bytes);
  ASSERT_TRUE(stored);
  for (const auto& [address, entry] : fixture.store->entries()) {
    EXPECT_TRUE(entry.header.has(FRAGMENT_FLAG_REMOTE));
    // With a remote, the store keeps just the header of a fragment, so read_back, which works from
    // the store alone, is not used here.
    EXPECT_FALSE(entry.payload.has_value()) << "the remote holds it and no local copy was asked for";
    EXPECT_TRUE(fixture.remote->fragment(address).has_value());
  }
}

TEST(WriteContent, ConcurrentWritersOfOneContentPutEachFragmentOnce) {
  for (bool with_tracker : {false, true}) {
    WriteContentFixture fixture;
    fixture.remote = std::make_shared<MemoryRemote>();
    auto bytes = testing::random_content(1 << 20, 40);
    auto shared = SharedBytes::copy_of(bytes);
    TrackerHandle tracker = with_tracker ? new_write_tracker() : nullptr;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // variable that outlives the run; calling a temporary one could leave them dangling.
    auto writers = [&]() -> Task<std::vector<StorageResult<StoredFragmentResult>>> {
      base::JoinSet<StorageResult<StoredFragmentResult>> set;
      for (int i = 0; i < 6; ++i) {
        set.spawn(write_content({}, fixture.store, shared, kContentPartition, kId, fixture.remote, tracker));
      }
      std::vector<StorageResult<StoredFragmentResult>> results;
      while (auto next = co_await set.join_next()) results.push_back(std::move(**next));
      co_return results;
    };
    auto results = run_task(writers());
    // Tracked work may still be going on when the writers return, so it is awaited before the
    // counts are read. The handle is moved away here, which is why the message below prints
    // `with_tracker`.
    if (tracker) { ASSERT_TRUE(run_task(await_all(std::move(tracker)))); }
    std::set<std::string> roots;
    for (auto& result : results) {
      ASSERT_TRUE(result) << error_set::traced_to_string(result.error());
      roots.insert(base::address_with_id_to_string(result->address));
    }
    EXPECT_EQ(roots.size(), 1u);
    // Six writers of n fragments may cause n remote puts, not 6n: whoever comes second to a
    // fragment must use the first one's put.
    EXPECT_EQ(static_cast<size_t>(fixture.remote->puts.load()), fixture.store->entry_count())
        << "tracker " << with_tracker;
    for (const auto& [address, entry] : fixture.store->entries()) {
      EXPECT_TRUE(entry.header.has(FRAGMENT_FLAG_REMOTE));
      EXPECT_TRUE(fixture.remote->fragment(address).has_value());
    }
  }
}

SharedBytes boundary_test_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  // The C++ standard fixes the sequence of mt19937 for a seed, and the cast keeps the low eight
  // bits, so the bytes are the same on each platform.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(rng());
  return SharedBytes::copy_of(bytes);
}

// A range no longer than the minimum chunk size is one chunk whatever it holds: hash 0, ending where
// the range ends.
TEST(ChunkBoundaryJob, ARangeUpToTheMinimumSizeIsOneChunkWithHashZero) {
  // The furthest range ends at twice the minimum size, so a further minimum size of bytes always
  // follows it. A search that looked past its range would have data to find there.
  const SharedBytes content = boundary_test_bytes(3 * FastCdc::kMinSize, 1);
  const FastCdc chunker;
  const uint64_t starts[] = {0, 1, 1000, FastCdc::kMinSize};
  const uint64_t lengths[] = {0, 1, FastCdc::kMinSize - 1, FastCdc::kMinSize};
  for (uint64_t start : starts) {
    // A length of 0 is allowed and gives a boundary that ends where it starts.
    for (uint64_t remaining : lengths) {
      const ChunkBoundary boundary = find_chunk_boundary_job(chunker, content, start, remaining);
      EXPECT_EQ(boundary.hash, 0u) << start << "+" << remaining;
      EXPECT_EQ(boundary.end, start + remaining) << start << "+" << remaining;
    }
  }
}

// Past the minimum size the cut depends only on the bytes of the range: the same bytes at another
// offset of the buffer give the same hash and a boundary moved by that offset, never before the
// minimum size nor past the maximum size or the range.
TEST(ChunkBoundaryJob, TheBoundaryOfALongerRangeFollowsItsBytesWhereverTheyStand) {
  const SharedBytes content = boundary_test_bytes(2 * FastCdc::kMaxSize, 2);
  // The 777 filler bytes precede the range and must not enter its hash. As 777 is odd, the content
  // also stands at a different alignment than in the first buffer.
  std::vector<uint8_t> shifted_bytes(777 + content.span().size(), 0x5C);
  std::ranges::copy(content.span(), shifted_bytes.begin() + 777);
  const SharedBytes shifted = SharedBytes::copy_of(shifted_bytes);
  const FastCdc chunker;
  // For the minimum size plus one, the two bounds below leave one possible end, the end of the
  // range. For twice the maximum size, the maximum is what limits the cut.
  const uint64_t lengths[] = {FastCdc::kMinSize + 1, FastCdc::kAverageSize, FastCdc::kMaxSize, 2 * FastCdc::kMaxSize};
  for (uint64_t remaining : lengths) {
    const ChunkBoundary at_start = find_chunk_boundary_job(chunker, content, 0, remaining);
    const ChunkBoundary moved = find_chunk_boundary_job(chunker, shifted, 777, remaining);
    // The range starts at 0, so its end is also the chunk's length and can be held to the size
    // limits directly.
    EXPECT_GT(at_start.end, FastCdc::kMinSize) << remaining;
    EXPECT_LE(at_start.end, std::min(remaining, FastCdc::kMaxSize)) << remaining;
    EXPECT_EQ(moved.end, at_start.end + 777) << remaining;
    EXPECT_EQ(moved.hash, at_start.hash) << remaining;
  }
}

}  // namespace
}  // namespace vesk::storage
