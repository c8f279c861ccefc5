/*
 * Checks that copying an entry to another partition or id shares the stored payload instead of
 * writing it again. The fixture's tests run against a real store in a temporary directory and
 * judge it from outside, by the size of the pack files and the inode of the bucket file. The table
 * test calls `copied_entry` directly, where an empty result means that the target needs no change.
 * The last test shows the same rule at store level: a repeated copy leaves the bucket file
 * unreplaced.
 */
#include "storage/local/copy_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::address_of;
using testing::bytes_of;
using testing::outcome;
using testing::partition;

base::Id16 id(uint8_t n) {
  base::Id16 out;
  out.bytes[0] = n;
  return out;
}

// Bucket files are replaced by renaming, so a rewritten file has a new inode.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Changes its own copy of the address, so the result has the same content address, and so the same
// group, under a different id.
AddressWithId with_id(AddressWithId address, uint8_t n) {
  address.id = id(n);
  return address;
}

class CopyEntriesTest : public ::testing::Test {
 protected:
  std::shared_ptr<LocalImmutableStore> open(ImmutableStoreSettings settings = {}) {
    auto store = LocalImmutableStore::open(testing::content_store_at(temp_.path() / "immutable", settings));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  // The first byte of the content address selects the group. The group must already have a pack
  // directory, since listing a missing one throws; the test therefore puts a payload first.
  uint64_t pack_bytes(const AddressWithId& address) const {
    auto dir = group_directory(temp_.path() / "immutable", address.address.bytes[0]) / "pack";
    uint64_t total = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) total += file.file_size();
    return total;
  }
  TempDir temp_;
};

TEST_F(CopyEntriesTest, CopiedEntrySharesThePayloadAndSurvivesAReopening) {
  auto content = bytes_of("content of the first repository");
  const AddressWithId source = address_of(content);
  const AddressWithId target = with_id(source, 7);
  {
    auto store = open();
    ASSERT_TRUE(store->put_now(partition(1), source, Fragment{0, uint32_t(content.size()), content.size()}, content,
                               false));
    const uint64_t before = pack_bytes(source);
    // The copy is called through the base interface, so the asynchronous entry point is covered
    // here and `copy_now` further down.
    std::shared_ptr<ImmutableStore> shared = store;
    ASSERT_EQ(outcome(testing::run(shared->copy(partition(1), source, partition(2), target.id, true))), "ok");
    EXPECT_EQ(pack_bytes(source), before) << "no payload is written";
    auto answer = store->query_now(partition(2), target, QueryMatch::MatchFull);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->match, QueryMatch::MatchFull);
    // The source was put with no flags. The local bit is there because the shared payload is in
    // this store, the remote bit because the last argument of the copy asked for it.
    EXPECT_EQ(answer->header.flags, kEntryPayloadLocal | kEntryRemoteHeld);
    // The copied entry has to be on disk before the block closes this store, or the reopened one
    // could not find it.
    ASSERT_TRUE(store->flush_now(true));
  }
  auto store = open();
  EXPECT_EQ(store->get_now(partition(2), target, QueryMatch::MatchFull)->payload, content);
  EXPECT_EQ(store->get_now(partition(1), source, QueryMatch::MatchFull)->payload, content);
  // A source is found only if both its partition and its id match: the first call has the wrong
  // partition, the second the wrong id, although the content address exists in both.
  EXPECT_THAT(outcome(store->copy_now(partition(3), source, partition(2), id(8), false)), HasSubstr("Address not found"));
  EXPECT_THAT(outcome(store->copy_now(partition(1), with_id(source, 9), partition(2), id(8), false)),
              HasSubstr("Address not found"));
}

TEST(CopiedEntry, FieldsFollowTheSourceAndTheTargetKeepsItsStateBits) {
  // The state bit set here is missing from the expected copies, while 0x8 is carried over and the
  // local-payload bit is added because the source has a pack location.
  const ImmutableData source{.flags = 0x8 | kEntryStateBit80000, .size_payload = 10, .size_content = 20,
                             .pack_offset = 30, .pack_file = 2, .last_access = 5};
  const ImmutableData tombstone{.flags = kEntryTombstone};
  // Differs from what a copy of `source` would produce only in the remote bit and the access time.
  // Neither counts as a change: the bit is kept even when the copy does not ask for it, and a time
  // of 5 instead of 99 is no reason to write.
  const ImmutableData held_remotely{.flags = 0x8 | kEntryRemoteHeld | kEntryPayloadLocal, .size_payload = 10,
                                    .size_content = 20, .pack_offset = 30, .pack_file = 2, .last_access = 5};
  const ImmutableData local{.flags = kEntryPayloadLocal, .size_payload = 10, .size_content = 10, .pack_offset = 0,
                            .pack_file = 1, .last_access = 5};
  // No pack location, so copying it over `local` yields an entry without one: the flags become 0
  // and the pack file goes from 1 to 0.
  const ImmutableData no_payload{.flags = 0, .size_payload = 10, .size_content = 10};
  struct Case {
    const char* name;
    ImmutableData source;
    // Empty when nothing exists yet at the target.
    std::optional<ImmutableData> target;
    bool remote_held;
    std::optional<ImmutableData> expected;
  } cases[] = {
      {"new target", source, std::nullopt, false,
       ImmutableData{0x8 | kEntryPayloadLocal, 10, 20, 30, 2, 99}},
      {"new target held remotely", source, std::nullopt, true,
       ImmutableData{0x8 | kEntryPayloadLocal | kEntryRemoteHeld, 10, 20, 30, 2, 99}},
      {"tombstone source", tombstone, std::nullopt, false, ImmutableData{kEntryTombstone, 0, 0, 0, 0, 99}},
      {"identical target", source, held_remotely, false, std::nullopt},
      {"identical target, remote bit asked again", source, held_remotely, true, std::nullopt},
      {"source without payload over a local one", no_payload, local, false, ImmutableData{0, 10, 10, 0, 0, 99}},
  };
  for (const Case& c : cases) {
    // 99 is the access time of the copy, which replaces the source's 5 in every entry that gets
    // written.
    EXPECT_EQ(copied_entry(c.source, c.target, c.remote_held, 99), c.expected) << c.name;
  }
}

TEST_F(CopyEntriesTest, CopyOntoAnUnchangedTargetLeavesItAlone) {
  // Access times are not tracked here, so that reading the source cannot itself be the change that
  // makes the bucket dirty.
  auto store = open({.track_access_time = false});
  auto content = bytes_of("copied twice");
  const AddressWithId source = address_of(content);
  ASSERT_TRUE(store->put_now(partition(1), source, Fragment{0, uint32_t(content.size()), content.size()}, content, false));
  ASSERT_TRUE(store->copy_now(partition(1), source, partition(2), id(3), false));
  ASSERT_TRUE(store->flush_now(true));
  // Source and target share the content address and so the group, whose few records sit in bucket
  // 0; one file shows changes to either.
  auto bucket = bucket_file_path(temp_.path() / "immutable", source.address.bytes[0], 0);
  const ino_t written = inode_of(bucket);
  ASSERT_TRUE(store->copy_now(partition(1), source, partition(2), id(3), false));
  // A forced flush, so an unchanged inode means there was nothing to write and not that the write
  // was put off.
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(inode_of(bucket), written) << "the bucket stayed clean, so no file replaced it";
}

}  // namespace
}  // namespace vesk::storage
