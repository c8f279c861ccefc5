/*
 * Tests storing a batch of small files in one call, against a local store in a temporary directory
 * and against the in-memory double. The helpers make content that does or does not compress and
 * write it to disk. The batch gives one answer per file, in the order asked, and leaves the answer
 * empty for a file it did not take. Stored entries are then read back through the local store,
 * decoded and compared with the bytes that were written.
 */
#include "storage/write/store_files_together.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"
#include "storage/local/store_test_support.h"
#include "storage/write/support/memory_store.h"

namespace vesk::storage {
namespace {

using testing::run_task;

const PartitionId kTogetherPartition = testing::partition_of(0x21);

// Repeats one 56-byte phrase, so byte 56 equals byte 0 and the result compresses well. Equal sizes
// give equal bytes, which is how "prose" and "twice" come to share one content address.
std::vector<uint8_t> prose_of(size_t size) {
  const std::string words = "the river ran past the old mill and the village market, ";
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(words[i % words.size()]);
  return bytes;
}

std::vector<uint8_t> noise_of(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The start must not be zero: the shifts and xors below would then yield zero for good, and the
  // noise would become compressible. As it is fixed, a given size has the same bytes on each run.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<uint8_t>(state);
  }
  return bytes;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The content a stored entry decodes to.
std::vector<uint8_t> decoded(const StoredFragment& stored) {
  if (!stored.header.has(FRAGMENT_FLAG_ZSTD)) return stored.payload;
  auto plain = decompress_fragment(stored.header, stored.payload, ByteBuffer(stored.header.size_content));
  EXPECT_TRUE(plain);
  // EXPECT_TRUE does not leave the function, so a failed decode has to return before plain is
  // read.
  if (!plain) return {};
  return {plain->payload.span().begin(), plain->payload.span().end()};
}

TEST(StoreFilesTogether, StoresNewFilesAndLeavesTheRestToTheSingleFilePath) {
  testing::TempDir dir;
  auto opened = LocalImmutableStore::open(testing::content_store_at(dir.path() / "immutable"));
  ASSERT_TRUE(opened);
  std::shared_ptr<LocalImmutableStore> local = *opened;
  const base::Id16 id{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}};

  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> content;  // none: no such file
    bool stored;
    bool compressed;
  };
  const std::vector<uint8_t> known = prose_of(2000);
  // The last three cases must come back without an answer: a file with no bytes, one a single byte
  // over kTogetherFileLimit, and one that is not on disk.
  const Case cases[] = {
      {"prose", prose_of(5000), true, true},
      {"noise", noise_of(3000), true, false},
      {"known", known, true, false},
      {"twice", prose_of(5000), true, true},  // the same content as "prose", in the same batch
      {"empty", std::vector<uint8_t>{}, false, false},
      {"large", prose_of(kTogetherFileLimit + 1), false, false},
      {"missing", std::nullopt, false, false},
  };
  // "known" is in the store already, as a plain entry: the batch finds it and stores nothing.
  const AddressWithId known_address{content_address(known), id};
  // Partition, address and id must equal what the batch will ask for, and the put must come before
  // it runs; otherwise "known" would be just another new file.
  ASSERT_TRUE(local->put_now(kTogetherPartition, known_address,
                             Fragment{0, static_cast<uint32_t>(known.size()), known.size()}, known, false));
  std::vector<FileToStoreTogether> files;
  for (const Case& c : cases) {
    const auto path = dir.path() / c.name;
    if (c.content) write_file(path, *c.content);
    // The missing file is queued too, so answers[i] still belongs to cases[i].
    files.push_back(FileToStoreTogether{path.string(), id});
  }

  auto answers = run_task(store_files_together(local, kTogetherPartition, FragmentWriteOptions{}, nullptr, files));
  ASSERT_EQ(answers.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Has to be an ASSERT: the lines below dereference the answer and the case's content.
    ASSERT_EQ(answers[i].has_value(), c.stored) << c.name;
    if (!c.stored) continue;
    const std::vector<uint8_t>& content = *c.content;
    EXPECT_EQ(answers[i]->address, (AddressWithId{content_address(content), id})) << c.name;
    EXPECT_EQ(answers[i]->header.size_content, content.size()) << c.name;
    EXPECT_EQ(static_cast<size_t>(answers[i]->after_read.st_size), content.size()) << c.name;
    auto entry = local->get_now(kTogetherPartition, answers[i]->address, QueryMatch::MatchFull);
    ASSERT_TRUE(entry) << c.name;
    // The entry for "known" was written by put_now above, so its flags say nothing about how the
    // batch compresses.
    if (std::string(c.name) != "known") {
      EXPECT_EQ(entry->header.has(FRAGMENT_FLAG_ZSTD), c.compressed) << c.name;
    }
    EXPECT_EQ(decoded(*entry), content) << c.name;
  }
}

TEST(StoreFilesTogether, ReadingAFileLeavesItsAccessTimeAndReportsWhatWasRead) {
  testing::TempDir dir;
  auto opened = LocalImmutableStore::open(testing::content_store_at(dir.path() / "immutable"));
  ASSERT_TRUE(opened);
  const auto path = dir.path() / "file";
  write_file(path, prose_of(3000));
  // An access time before the modification time: a read would otherwise move it on.
  struct stat written {};
  ASSERT_EQ(::stat(path.c_str(), &written), 0);
  // utimensat takes the access time first and the modification time second. The access time goes
  // back one hour, while the modification time is written back unchanged so that it can still be
  // compared with `written` below.
  const struct timespec times[2] = {{written.st_mtim.tv_sec - 3600, 0}, written.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  auto answers = run_task(store_files_together(*opened, kTogetherPartition, FragmentWriteOptions{}, nullptr,
                                               {FileToStoreTogether{path.string(), {}}}));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, written.st_mtim.tv_sec - 3600);
  EXPECT_EQ(answers[0]->after_read.st_ino, written.st_ino);
  EXPECT_EQ(answers[0]->after_read.st_mtim.tv_sec, written.st_mtim.tv_sec);
  EXPECT_EQ(answers[0]->after_read.st_mtim.tv_nsec, written.st_mtim.tv_nsec);
  EXPECT_EQ(answers[0]->after_read.st_size, 3000);
}

TEST(StoreFilesTogether, AStoreThatIsNotLocalTakesNoBatch) {
  testing::TempDir dir;
  write_file(dir.path() / "file", prose_of(100));
  // MemoryStore answers true from is_local, so the refusal expected here does not follow from that
  // answer alone. The call must still return one empty answer per file instead of failing as a
  // whole.
  auto memory = std::make_shared<testing::MemoryStore>();
  EXPECT_FALSE(stores_files_together(memory));
  auto answers = run_task(store_files_together(memory, kTogetherPartition, FragmentWriteOptions{}, nullptr,
                                               {FileToStoreTogether{(dir.path() / "file").string(), {}}}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
}

}  // namespace
}  // namespace vesk::storage
