/*
 * Checks immutable content from write to read: into memory, into a caller's buffer and into a
 * file, from the local store or through the in-memory server. The parameterized tests take content
 * from one byte up to a list of lists and compare what comes back with the bytes written. The edge
 * tests cover empty content, ranges, size limits, header marks, damaged fragments and prefetch.
 * Counters on the shared fake connection and server show whether the remote was used, and
 * repositories made within one test add to the same counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fstream>

#include "revision/content/immutable_read.h"
#include "revision/content/immutable_write.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/state/block_prefetch.h"
#include "revision/util/temp_dir.h"
#include "content_fixture.h"
#include "storage/fragment/content_address.h"

namespace vesk::revision {
namespace {

using testing::bytes_of;
using testing::random_bytes;
using testing::run;
using testing::shared;
using testing::trace_has;

std::string display(const ImmutableFailure& error) {
  std::string out;
  error_set::write_display(out, error);
  return out;
}

std::string debug_text(const ImmutableFailure& error) {
  std::string out;
  error_set::write_debug(out, error);
  return out;
}

base::Id16 object_id(uint8_t value) {
  base::Id16 id;
  id.bytes.fill(value);
  return id;
}

// One size class of stored content and how it is written.
struct SizeClass {
  // Also ends the test's name once its spaces have become underscores, so the names must differ
  // and hold only letters, digits, underscores and spaces.
  const char* name;
  size_t size;
  uint64_t fixed_size_chunk;  // 0: content-defined chunks
  // The expected form: false up to 0x40000 bytes, the most that one fragment holds, and true above
  // it.
  bool list;
};

// 0x40001 bytes cut into 40-byte chunks make 6,554 fragments: more than one list fragment holds,
// so the content becomes a list of lists.
const SizeClass kSizes[] = {
    {"one byte", 1, 0, false},
    {"small", 1000, 0, false},
    {"one whole fragment", 0x40000, 0, false},
    {"one byte over a fragment", 0x40001, 0, true},
    {"several chunks", 0x120000, 0, true},
    {"list of lists", 0x40001, 40, true},
};

class ContentPathsTest : public testing::ContentTest, public ::testing::WithParamInterface<SizeClass> {
 protected:
  // Sets the remote switch outright, whatever the repository's flags gave it. A failed write
  // yields an empty object, as a function that returns a value cannot use ASSERT. Its zero address
  // then reads as empty content, which cannot match because each size class has at least one byte.
  StoredObject write(const RepositoryRef& repo, const std::vector<uint8_t>& content, bool to_remote) {
    storage::FragmentWriteOptions options = store_write_options(repo);
    options.fixed_size_chunk = GetParam().fixed_size_chunk;
    options.remote = to_remote ? 1 : 0;
    auto stored = run(write_immutable_content(options, repo, shared(content), object_id(3)));
    EXPECT_TRUE(stored) << (stored ? "" : display(stored.error()));
    return stored ? *stored : StoredObject{};
  }
};

TEST_P(ContentPathsTest, LocalRoundTrip) {
  auto repo = repository(false);
  auto content = random_bytes(GetParam().size, 11);
  StoredObject stored = write(repo, content, false);
  EXPECT_EQ(stored.header.is_list(), GetParam().list);
  // The header gives the size of the whole content, also when it describes a list.
  EXPECT_EQ(stored.header.size_content, content.size());
  // A single fragment is stored under the hash of the whole content; for a list only the header is
  // checked here.
  if (!GetParam().list) {
    EXPECT_EQ(stored.address.address.bytes, storage::content_address(content).bytes);
  }
  auto read = run(read_immutable_content(std::nullopt, make_store_options(*repo), repo, stored.address));
  ASSERT_TRUE(read) << display(read.error());
  EXPECT_EQ(bytes_of(*read), content);
  EXPECT_TRUE(run(has_local_payload(repo, stored.address)));
}

TEST_P(ContentPathsTest, ThroughTheRemoteIntoAnEmptyStore) {
  // Writer and reader have separate local stores and share only the server, so what the reader
  // gets has to have come from there.
  auto writer = repository(true, remote_writes());
  auto content = random_bytes(GetParam().size, 12);
  StoredObject stored = write(writer, content, true);
  EXPECT_GT(server->puts.load(), 0);
  // The writer's local entries point at the remote for their payload.
  EXPECT_FALSE(run(has_local_payload(writer, stored.address)));

  auto reader = repository(true);
  storage::StoreOptions local_only = make_store_options(*reader);
  // This read comes first, while nothing has been fetched yet, and has to fail: the store is empty
  // and the server may not be asked.
  local_only.use_remote = false;
  EXPECT_FALSE(run(read_immutable_content(std::nullopt, local_only, reader, stored.address)));
  auto read = run(read_immutable_content(std::nullopt, make_store_options(*reader), reader, stored.address));
  ASSERT_TRUE(read) << display(read.error());
  EXPECT_EQ(bytes_of(*read), content);
  // The payload check and the local-only read started no session, and one session serves a whole
  // transfer, even that of the 6,554 fragments in the last size class.
  EXPECT_EQ(connection->sessions.load(), 2);  // one for the write, one for the read
}

TEST_P(ContentPathsTest, IntoABufferOfTheContentsSize) {
  auto repo = repository(false);
  auto content = random_bytes(GetParam().size, 13);
  StoredObject stored = write(repo, content, false);
  std::vector<uint8_t> out(content.size(), 0xEE);
  auto read = run(read_immutable_content_into_buffer(std::nullopt, make_store_options(*repo), repo, out,
                                                     stored.address));
  ASSERT_TRUE(read) << display(read.error());
  EXPECT_EQ(out, content);

  // One byte short means 999 for 1,000 in the small class, or an empty buffer for one byte. The
  // read does not fill what fits: it fails and leaves the buffer as it was.
  std::vector<uint8_t> short_by_one(content.size() - 1, 0xEE);
  auto refused = run(read_immutable_content_into_buffer(std::nullopt, make_store_options(*repo), repo,
                                                        short_by_one, stored.address));
  ASSERT_FALSE(refused);
  EXPECT_NE(display(refused.error()).find(fmt::format("unexpected size: slice {} vs range {}", content.size() - 1,
                                                      content.size())),
            std::string::npos);
  EXPECT_TRUE(trace_has(refused.error(), "reading immutable data"));
  EXPECT_EQ(short_by_one, std::vector<uint8_t>(content.size() - 1, 0xEE));
}

TEST_P(ContentPathsTest, IntoAFileWithAndWithoutTheRemote) {
  testing::TempDir dir;
  auto content = random_bytes(GetParam().size, 14);
  auto writer = repository(true, remote_writes());
  StoredObject stored = write(writer, content, true);
  // Both repositories can reach the server. The writer already has entries for the content, but
  // without payload; the fresh one has no entries at all.
  for (bool fresh_store : {false, true}) {
    auto repo = fresh_store ? repository(true) : writer;
    for (bool in_place : {false, true}) {
      // A name of its own for each round keeps an earlier round's file from passing for this
      // one's.
      std::filesystem::path target = dir / fmt::format("out-{}-{}.bin", fresh_store, in_place);
      storage::StoreOptions options = make_store_options(*repo);
      options.direct_write = in_place;
      auto written = run(read_immutable_content_to_file(options, repo, target.native(), stored.address));
      ASSERT_TRUE(written) << display(written.error());
      std::ifstream in(target, std::ios::binary);
      std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(on_disk, content);
      EXPECT_FALSE(std::filesystem::exists(target.native() + ".~vesktemp"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SizeClasses, ContentPathsTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in the name of
                           // a parameterized test, so "one byte" becomes one_byte.
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

class ContentEdgesTest : public testing::ContentTest {};

// Empty content has no stored form: a write refuses it with an error, while a read of the zero
// address gives it back. A caller with nothing to store has to handle that case itself.
TEST_F(ContentEdgesTest, EmptyContentIsNotStored) {
  auto repo = repository(false);
  auto stored = run(write_immutable_content(store_write_options(repo), repo, storage::SharedBytes(), object_id(1)));
  ASSERT_FALSE(stored);
  EXPECT_NE(display(stored.error()).find("zero size or zero hash buffers can not be stored"), std::string::npos);
  EXPECT_TRUE(trace_has(stored.error(), "writing immutable content"));
}

TEST_F(ContentEdgesTest, TheZeroAddressIsAnEmptyObjectWithoutAnyStoreAccess) {
  auto repo = repository(true);
  base::AddressWithId zero;
  // Only the address part is zero. The id is not, so it has no say in whether the object counts as
  // empty.
  zero.id = object_id(4);
  auto read = run(read_immutable_content(std::nullopt, make_store_options(*repo), repo, zero));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  // The size check of other buffer reads does not apply here: eight bytes of room for an object of
  // none is accepted, and nothing is written.
  std::vector<uint8_t> untouched(8, 0xAB);
  ASSERT_TRUE(run(read_immutable_content_into_buffer(std::nullopt, make_store_options(*repo), repo, untouched, zero)));
  EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0xAB));
  // The repository is connected, so a session started by either read would have raised this count.
  EXPECT_EQ(connection->sessions.load(), 0);
}

TEST_F(ContentEdgesTest, RangesAreCutToTheContent) {
  auto repo = repository(false);
  auto content = random_bytes(0x50000, 21);
  storage::FragmentWriteOptions options = store_write_options(repo);
  auto stored = run(write_immutable_content(options, repo, shared(content), object_id(2)));
  ASSERT_TRUE(stored);
  struct Case {
    uint64_t start, end;
    size_t expected_start, expected_length;
  };
  // The end is exclusive and is cut to the content's 0x50000 bytes: 0x4FFF0 to 0x60000 gives the
  // last 0x10. A range that ends before it starts, such as 10 to 5, or that starts past the end
  // gives empty content, not an error.
  const Case cases[] = {{10, 5, 0, 0}, {0x60000, 0x70000, 0, 0}, {100, 200, 100, 100},
                        {0x4FFF0, 0x60000, 0x4FFF0, 0x10}, {0, 0x50000, 0, 0x50000}};
  for (const auto& c : cases) {
    auto read = run(read_immutable_content(std::pair{c.start, c.end}, make_store_options(*repo), repo, stored->address));
    ASSERT_TRUE(read) << c.start;
    std::vector<uint8_t> expected(content.begin() + c.expected_start,
                                  content.begin() + c.expected_start + c.expected_length);
    EXPECT_EQ(bytes_of(*read), expected) << c.start << ".." << c.end;
  }
}

// Damaged leaves of ten content bytes, read into a buffer without verification so that the damage
// meets the read itself: the sizes are checked on the stored form, before anything is decompressed.
TEST_F(ContentEdgesTest, TheBufferReadChecksSizesBeforeItDecompresses) {
  auto repo = repository(false);
  storage::StoreOptions options = make_store_options(*repo);
  options.verify = false;
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t payload;
    size_t destination;
    const char* text;
  };
  // In the first case nine bytes of room against ten of content fail before the bad compressed
  // payload is looked at. In the second the room is right, but a raw payload has to be as long as
  // its content, and 8 is not 10.
  const Case cases[] = {
      {"a compressed payload that does not decompress", storage::FRAGMENT_FLAG_LZ4, 6, 9,
       "unexpected size: slice 9 vs range 10"},
      {"a raw payload shorter than its content", 0, 8, 10, "unexpected size: slice 10 vs buffer 8"},
  };
  uint8_t seed = 0x30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::AddressWithId key;
    // The addresses are 0x31 and 0x32 repeated, one for each case, so the second case cannot meet
    // the first one's entry. They are not hashes of the payload, which would end the read early if
    // verification were on.
    key.address.bytes.fill(++seed);
    key.id = object_id(7);
    const std::vector<uint8_t> payload(c.payload, 0xFF);
    // The fragment goes straight into the store with a header made by hand, since a normal write
    // builds the header from the content and would not give these sizes.
    auto put = run(repo->immutable_store()->put(to_partition(repo->repository_id()), key,
                                                storage::Fragment{c.flags, c.payload, 10},
                                                std::span<const uint8_t>(payload), false));
    ASSERT_TRUE(put);
    std::vector<uint8_t> out(c.destination, 0xEE);
    auto read = run(read_immutable_content_into_buffer(std::nullopt, options, repo, out, key));
    ASSERT_FALSE(read);
    EXPECT_NE(display(read.error()).find(c.text), std::string::npos) << display(read.error());
    EXPECT_TRUE(trace_has(read.error(), "reading immutable data"));
    // Both refusals come before the first byte is copied out.
    EXPECT_EQ(out, std::vector<uint8_t>(c.destination, 0xEE));
  }
}

TEST_F(ContentEdgesTest, TheCallersMaximumIsInclusive) {
  auto repo = repository(false);
  auto content = random_bytes(300, 22);
  auto stored = run(write_immutable_content(store_write_options(repo), repo, shared(content), object_id(2)));
  ASSERT_TRUE(stored);
  storage::StoreOptions options = make_store_options(*repo);
  // The limit is compared with the content size: 300 against 300 passes, 300 against 299 does not.
  options.max_size = 300;
  EXPECT_TRUE(run(read_immutable_content(std::nullopt, options, repo, stored->address)));
  options.max_size = 299;
  auto refused = run(read_immutable_content(std::nullopt, options, repo, stored->address));
  ASSERT_FALSE(refused);
  // The kind lets a caller tell this refusal from other read errors without searching the text.
  EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Oversized);
  EXPECT_NE(display(refused.error()).find("fragment size_content 300 exceeds caller-supplied max 299"),
            std::string::npos);
}

TEST_F(ContentEdgesTest, TheSameContentUnderTwoIdsGivesKeysThatDifferOnlyInTheId) {
  auto repo = repository(false);
  auto content = random_bytes(500, 23);
  auto first = run(write_immutable_content(store_write_options(repo), repo, shared(content), object_id(1)));
  auto second = run(write_immutable_content(store_write_options(repo), repo, shared(content), object_id(2)));
  ASSERT_TRUE(first && second);
  // The hash covers the content alone; the id beside it in the key is what keeps two objects with
  // equal bytes apart.
  EXPECT_EQ(first->address.address, second->address.address);
  EXPECT_NE(first->address.id, second->address.id);
}

TEST_F(ContentEdgesTest, BothMarksReachTheHeaderOfASmallObject) {
  auto repo = repository(false);
  storage::FragmentWriteOptions options = store_write_options(repo);
  // Bit 16 is 0x10000 and bit 17 is 0x20000, together the 0x30000 tested below. The mask there
  // leaves out the header's other flags.
  options.header_bit16 = 1;
  options.header_bit17 = 1;
  auto stored = run(write_immutable_content(options, repo, shared(random_bytes(100, 24)), object_id(1)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->header.flags & 0x30000u, 0x30000u);
}

TEST_F(ContentEdgesTest, WithoutTheRemoteSwitchNoSessionIsMade) {
  auto repo = repository(true, remote_writes());
  storage::FragmentWriteOptions options = store_write_options(repo);
  // This repository's flags send writes to the remote, so the switch has to be turned off after
  // the options are made from them.
  options.remote = 0;
  ASSERT_TRUE(run(write_immutable_content(options, repo, shared(random_bytes(0x50000, 25)), object_id(1))));
  EXPECT_EQ(connection->sessions.load(), 0);
  EXPECT_EQ(server->puts.load(), 0);
}

TEST_F(ContentEdgesTest, ALocalReadNeverConnects) {
  auto repo = repository(true);
  auto stored = run(write_immutable_content(store_write_options(repo), repo, shared(random_bytes(0x50000, 26)),
                                            object_id(1)));
  ASSERT_TRUE(stored);
  // 0x50000 bytes make a list, so the read has to find the list and its chunks in the local store.
  // The repository is connected, and asking the server for a piece would raise the count below.
  ASSERT_TRUE(run(read_immutable_content(std::nullopt, make_store_options(*repo), repo, stored->address)));
  EXPECT_EQ(connection->sessions.load(), 0);
}

TEST_F(ContentEdgesTest, UnknownContentHasNoLocalPayload) {
  auto repo = repository(false);
  base::AddressWithId unknown;
  unknown.address.bytes.fill(7);
  EXPECT_FALSE(run(has_local_payload(repo, unknown)));
}

// A fragment whose server copy does not match its address: the read fails and nothing is kept.
TEST_F(ContentEdgesTest, ACorruptServerCopyIsNotKept) {
  auto content = random_bytes(2000, 27);
  // The key is the hash of the undamaged bytes, so the copy changed below no longer fits it. Its
  // size stays 2,000, which leaves the hash as the way to notice.
  storage::AddressWithId key{storage::content_address(content), {}};
  auto damaged = content;
  damaged[5] ^= 0xFF;
  server->insert(key, storage::Fragment{0, 2000, 2000}, damaged);
  server->heal_answer = 0;
  auto repo = repository(true);
  storage::StoreOptions options = make_store_options(*repo);
  // Fetched copies are to be kept, or the absence checked below would prove nothing about the
  // damaged one.
  options.local_cache = true;
  auto read = run(read_immutable_content(std::nullopt, options, repo, key));
  ASSERT_FALSE(read);
  EXPECT_NE(display(read.error()).find("fragment hash mismatch"), std::string::npos) << debug_text(read.error());
  auto entry = run(repo->immutable_store()->query(to_partition(repo->repository_id()), key,
                                                  storage::QueryMatch::MatchHash));
  // A query can succeed and still report MatchNone, so both a failed query and that answer count
  // as absent.
  EXPECT_FALSE(entry && entry->match != storage::QueryMatch::MatchNone);
}

// A block prefetch keeps the block it fetched from the server in the local store, also for a
// repository whose own reads leave fetched copies on the server only.
TEST_F(ContentEdgesTest, ABlockPrefetchKeepsWhatItFetched) {
  auto content = random_bytes(3000, 31);
  storage::AddressWithId key{storage::content_address(content), {}};
  // The block is put on the server alone and not written through a repository, so a local entry
  // can only come from the prefetch.
  server->insert(key, storage::Fragment{0, 3000, 3000}, content);
  // With call_option on, ordinary reads do not keep what they fetch, and the prefetch has to keep
  // it all the same. Each round makes a new repository with an empty store, so an entry cannot be
  // left over from the round before.
  for (const bool reads_keep_copies : {false, true}) {
    testing::ContextFlags flags;
    flags.call_option = !reads_keep_copies;
    auto repo = repository(true, flags);
    run(prefetch_node_block(key, repository_states(repo)));
    auto entry = run(repo->immutable_store()->query(to_partition(repo->repository_id()), key,
                                                    storage::QueryMatch::MatchHash));
    EXPECT_TRUE(entry && entry->match != storage::QueryMatch::MatchNone) << reads_keep_copies;
  }
}

}  // namespace
}  // namespace vesk::revision
