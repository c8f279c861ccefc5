/*
 * Compares hashing a file with storing it, and checks when hash_file may return a previous address
 * instead of chunking afresh. Each fixture owns an in-memory store and a temporary directory, so a
 * test writes a file, hashes or stores it, and inspects the store afterwards. The reuse tests
 * first put a previous version into the store, either by really storing the file or by inserting a
 * handmade entry, and then pass its address to the hash. A returned address equal to the previous
 * one means reuse; the tests that must not reuse expect a different address or the one a fresh
 * hash gives.
 */
#include "storage/write/hash_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "base/runtime/spawn.h"
#include "error_set/boundary/fixed_positions.h"
#include "error_set/traced_text.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/support/error_values.h"
#include "storage/write/support/content_reader.h"
#include "storage/write/write_content.h"

namespace vesk::storage {
namespace {

using testing::MemoryStore;
using testing::run_task;

const PartitionId kHashPartition = testing::partition_of(0x66);

struct HashFileFixture {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::filesystem::path dir;

  HashFileFixture() {
    // The process id and the fixture's own address keep directories apart when test processes run
    // side by side or when two fixtures are alive at once, as in the reuse test.
    dir = std::filesystem::temp_directory_path() /
          ("vesk-hash-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
  }
  ~HashFileFixture() { std::filesystem::remove_all(dir); }

  std::string file(const std::vector<uint8_t>& bytes, const char* name = "f.bin") {
    auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is handed back. A second call with the same name replaces the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path.string();
  }
  StorageResult<StoredContent> store_file(const std::string& path, FragmentWriteOptions options = {}) {
    return run_task(write_file_content(path, options, {}, store, kHashPartition, nullptr, nullptr));
  }
  StorageResult<Address> hash(const std::string& path, PreviousVersion previous = {}) {
    return run_task(hash_file(store, kHashPartition, path, previous, nullptr));
  }
};

TEST(HashFile, GivesTheAddressStoringWouldGive) {
  for (size_t size : {size_t{1}, size_t{0x40000}, size_t{0x40001}, size_t{(5 << 20) + 1}, size_t{(13 << 20) + 7}}) {
    HashFileFixture f;
    auto path = f.file(testing::random_content(size, static_cast<uint32_t>(size)));
    auto hashed = f.hash(path);
    ASSERT_TRUE(hashed) << size;
    // Checked before store_file runs, since only then does an empty store show that hashing writes
    // nothing.
    EXPECT_EQ(f.store->entry_count(), 0u);
    auto stored = f.store_file(path);
    ASSERT_TRUE(stored) << size;
    EXPECT_EQ(*hashed, stored->address.address) << size;
  }
}

TEST(HashFile, EmptyFilesHaveTheZeroAddress) {
  HashFileFixture f;
  auto path = f.file({});
  auto hashed = f.hash(path);
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(is_zero_address(*hashed));
  auto stored = f.store_file(path);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(is_zero_address(stored->address.address));
  EXPECT_EQ(stored->header, Fragment{});
  EXPECT_EQ(f.store->entry_count(), 0u);
}

// The failure names the path and keeps the operating system's error as its cause, raised at the
// store's origin as the other failures of reading the file are.
TEST(HashFile, AMissingFileFailsWithItsPathAndTheSystemsError) {
  HashFileFixture f;
  auto path = (f.dir / "missing").string();
  auto hashed = f.hash(path);
  ASSERT_FALSE(hashed);
  const std::error_code missing(ENOENT, std::generic_category());
  EXPECT_EQ(hashed.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(hashed.error()), "failed to query file metadata: " + path + ": " + missing.message());
  ASSERT_FALSE(hashed.error().trace.locations.empty());
  EXPECT_EQ(hashed.error().trace.locations[0].file, error_set::kStorageErrorPosition.file);
}

// An unchanged file keeps its previous address without chunking; any change, or a previous list that
// does not describe the file from its first byte to its last, leads to a fresh hash.
TEST(HashFile, ReusesAPreviousListOnlyWhenItStillDescribesTheFile) {
  HashFileFixture f;
  // Compared in several batches, with a list of more than one list fragment: the list nests.
  auto original = testing::random_content(9 << 20, 77);
  auto path = f.file(original);
  FragmentWriteOptions small_chunks;
  small_chunks.fixed_size_chunk = 1000;
  // At 1000 bytes a chunk, 9 MiB gives 9437 full chunks and one of 184 bytes. hash_file takes no
  // chunk size and otherwise matches storing with default options, so getting this address back
  // below points to reuse and not to a fresh hash that happens to agree.
  auto previous = f.store_file(path, small_chunks);
  ASSERT_TRUE(previous);
  ASSERT_TRUE(previous->header.is_list());
  uint64_t size = original.size();

  // Clears the reads counted so far, so that the check below sees only those of this hash; more
  // than one means it went beyond the top list.
  f.store->gets = 0;
  auto same = f.hash(path, PreviousVersion{size, previous->address});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, previous->address.address) << "the previous list still matches";
  EXPECT_GT(f.store->gets.load(), 1) << "nested lists were read";

  // Hashes the bytes in a fixture of its own without a previous version, which gives the expected
  // address when reuse is refused.
  auto fresh_of = [&](const std::vector<uint8_t>& bytes) {
    HashFileFixture other;
    return *other.hash(other.file(bytes));
  };
  auto changed = original;
  // One flipped bit at offset 4718592, inside the chunk with index 4718. The file size stays the
  // same, so only comparing the content can reveal the change.
  changed[changed.size() / 2] ^= 1;
  auto changed_path = f.file(changed, "changed.bin");
  auto rehashed = f.hash(changed_path, PreviousVersion{size, previous->address});
  ASSERT_TRUE(rehashed);
  EXPECT_EQ(*rehashed, fresh_of(changed));

  // The file itself is unchanged here; the recorded size being one byte off is enough to refuse
  // the previous list.
  auto other_size = f.hash(path, PreviousVersion{size + 1, previous->address});
  ASSERT_TRUE(other_size);
  EXPECT_EQ(*other_size, fresh_of(original));

  AddressWithId unknown = previous->address;
  // The altered address names nothing in the store. A previous version that cannot be loaded must
  // lead to a fresh hash, not to an error.
  unknown.address.bytes[0] ^= 1;
  auto not_stored = f.hash(path, PreviousVersion{size, unknown});
  ASSERT_TRUE(not_stored);
  EXPECT_EQ(*not_stored, fresh_of(original));
}

// The outcome is discarded because the abort may come before or after the hash finishes, and both
// are fine. What matters is that the task has ended when this returns.
Task<void> wait_for(base::JoinHandle<StorageResult<Address>> handle) { (void)co_await handle.join(); }

// A hash aborted while it compares the file with its previous version: the comparison batches still
// running own their reader and share the chunk list, so none reads the aborted frame.
TEST(HashFile, AHashAbortedWhileComparingLeavesNoBatchOnItsFrame) {
  HashFileFixture f;
  auto original = testing::random_content(9 << 20, 78);
  auto path = f.file(original);
  FragmentWriteOptions small_chunks;
  small_chunks.fixed_size_chunk = 1000;
  auto previous = f.store_file(path, small_chunks);
  ASSERT_TRUE(previous);
  // Different delays let the abort land at different stages of the comparison.
  for (auto delay : {std::chrono::microseconds(500), std::chrono::microseconds(3000), std::chrono::microseconds(10000)}) {
    auto handle = base::spawn(hash_file(f.store, kHashPartition, path, PreviousVersion{original.size(), previous->address},
                                        nullptr));
    std::this_thread::sleep_for(delay);
    handle.abort();
    run_task(wait_for(std::move(handle)));
    // Gives batches that outlive the aborted hash time to run while the store and the file still
    // exist. There is no value to check: a read of the destroyed frame would show up as a crash or
    // a sanitizer report.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST(HashFile, APreviousListWithAGapIsNotTrusted) {
  HashFileFixture f;
  auto bytes = testing::random_content(0x50000, 88);
  auto path = f.file(bytes);
  // A list whose first chunk starts at 100: the bytes before it were never compared.
  const uint64_t cut = 0x30000;
  std::vector<uint8_t> list(2 * kFragmentReferenceBytes);
  // Both entries carry correct hashes of the bytes they cover: the first covers 100 to 196607, the
  // second 196608 to 327679. Together that is 327580 of 327680 bytes, so comparing chunk by chunk
  // finds no difference and only the starting offset shows the gap.
  write_fragment_list_entry(list, 0, {content_address(std::span(bytes).subspan(100, cut - 100)), 100});
  write_fragment_list_entry(list, 1, {content_address(std::span(bytes).subspan(cut)), cut});
  AddressWithId forged{content_address(list), {}};
  // The header claims the full file size, and the list is stored under its own content address, so
  // neither of these gives the gap away.
  f.store->insert(kHashPartition, forged, MemoryStore::Entry{Fragment{FRAGMENT_FLAG_FRAGMENTED, 80, bytes.size()}, list});
  auto hashed = f.hash(path, PreviousVersion{bytes.size(), forged});
  ASSERT_TRUE(hashed);
  EXPECT_NE(*hashed, forged.address);
}

TEST(HashFile, APreviousLeafIsNotAList) {
  HashFileFixture f;
  auto bytes = testing::random_content(0x50000, 99);
  auto path = f.file(bytes);
  AddressWithId leaf{content_address(std::span(bytes).first(1000)), {}};
  f.store->insert(kHashPartition, leaf,
                  MemoryStore::Entry{Fragment{0, 1000, 1000}, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000)});
  // Without a previous size there is no size mismatch to refuse the entry early. Its header lacks
  // the list flag and describes just 1000 bytes of a 327680-byte file, so its address must not
  // come back.
  auto hashed = f.hash(path, PreviousVersion{std::nullopt, leaf});
  ASSERT_TRUE(hashed);
  EXPECT_NE(*hashed, leaf.address);
}

TEST(WriteFileContent, StoresFilesOfEverySize) {
  for (size_t size : {size_t{10}, size_t{0x40000}, size_t{0x40001}, size_t{(4 << 20) + 1}}) {
    HashFileFixture f;
    auto bytes = testing::random_content(size, static_cast<uint32_t>(size) + 5);
    auto stored = f.store_file(f.file(bytes));
    ASSERT_TRUE(stored) << size;
    std::vector<uint8_t> back;
    // Reads the content back from the store alone, which shows that the returned address leads to
    // every byte of the file.
    ASSERT_TRUE(testing::reassemble(*f.store, kHashPartition, stored->address, back));
    EXPECT_EQ(back, bytes);
  }
}

}  // namespace
}  // namespace vesk::storage
