/*
 * Drives the store through whole life cycles: putting, looking up, flushing, closing and opening
 * again over the same directory. Many tests write inside a block so that the first store is gone
 * before the next one opens, and what the second store answers can only have come from disk.
 * Others prepare or damage the files directly, make a bucket write fail through the fault hook, or
 * hold back delayed writes and run them by hand. The last group runs puts, gets and flushes on
 * several threads and then counts that no record was lost.
 */
#include "storage/local/immutable_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>
#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "storage/local/fan_out.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/store_log.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::address_at;
using testing::address_of;
using testing::bytes_of;
using testing::outcome;
using testing::partition;

// Raw content is stored as it is, so the stored size and the content size are the same number.
Fragment raw_header(std::span<const uint8_t> payload, uint32_t flags = 0) {
  return Fragment{flags, static_cast<uint32_t>(payload.size()), payload.size()};
}

// Each test has a temporary directory of its own, and `open` uses the same root below it each
// time. A second `open` in one test therefore sees what the first store flushed.
class ImmutableStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<LocalImmutableStore> open(ImmutableStoreSettings settings = {}, bool in_memory = false) {
    ImmutableStoreOptions options;
    // Leaving the root unset is what makes the store live in memory only.
    if (!in_memory) options.root = temp_.path() / "immutable";
    options.settings = settings;
    auto store = LocalImmutableStore::open(std::move(options));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  // Puts `content` raw under its own address.
  AddressWithId put_content(LocalImmutableStore& store, const PartitionId& part, std::string_view text,
                            uint8_t id = 0) {
    auto content = bytes_of(text);
    // The address is computed from the content, so the same text put twice has the same address;
    // `id` is the only part a caller can vary.
    AddressWithId address = address_of(content, id);
    auto put = store.put_now(part, address, raw_header(content), content, false);
    EXPECT_TRUE(put) << describe(put.error());
    return address;
  }
  // Adds up the sizes of a group's pack files, which shows whether a put appended a payload or
  // shared one already there.
  uint64_t pack_bytes(uint8_t group) {
    uint64_t total = 0;
    auto dir = group_directory(temp_.path() / "immutable", group) / "pack";
    // Iterating a directory that does not exist would throw, and a group without payloads may have
    // none.
    if (!std::filesystem::exists(dir)) return 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) total += file.file_size();
    return total;
  }
  TempDir temp_;
};

TEST_F(ImmutableStoreTest, RoundTripThroughTheInterfaceAndAReopening) {
  auto content = bytes_of("the content of one fragment");
  AddressWithId address = address_of(content);
  {
    // Held through the interface type, so these calls take the route that users of the interface
    // take.
    std::shared_ptr<ImmutableStore> store = open();
    ASSERT_TRUE(testing::run(store->put(partition(1), address, raw_header(content), std::span(content), false)));
    auto got = testing::run(store->get(partition(1), address, QueryMatch::MatchFull));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, content);
    ASSERT_TRUE(testing::run(store->flush(true)));
    EXPECT_EQ(*testing::run(store->total_size()), 1u);
  }
  std::shared_ptr<ImmutableStore> store = open();
  EXPECT_EQ(*testing::run(store->total_size()), 0u);  // nothing loaded by the opening
  auto answer = testing::run(store->query(partition(1), address, QueryMatch::MatchFull));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->match, QueryMatch::MatchFull);
  // A query reports where the payload is, with `kEntryPayloadLocal` in the flags. The get below
  // returns the same header without that bit.
  EXPECT_EQ(answer->header, (Fragment{kEntryPayloadLocal, static_cast<uint32_t>(content.size()), content.size()}));
  auto got = testing::run(store->get(partition(1), address, QueryMatch::MatchFull));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, content);
  EXPECT_EQ(got->header.flags, 0u);
  // The address is held in full, yet the answer is `MatchHash`, because a lookup reports no better
  // match than the mode it was asked for.
  auto batch = testing::run(store->query_batch(partition(1), {address, address_at(9, 9, 9)}, QueryMatch::MatchHash));
  EXPECT_EQ(*batch, (std::vector<QueryMatch>{QueryMatch::MatchHash, QueryMatch::MatchNone}));
  EXPECT_THAT(outcome(testing::run(store->query_batch(partition(1), {address}, QueryMatch::MatchNone))),
              HasSubstr("Invalid query"));
  // `MatchNone` is refused as a mode, but a batch without addresses has nothing to look up and
  // succeeds even with it.
  EXPECT_TRUE(testing::run(store->query_batch(partition(1), {}, QueryMatch::MatchNone))->empty());
  // A batch of gets answers each address as its own get does.
  const std::vector<AddressWithId> asked = {address, address_at(9, 9, 9), address};
  auto gets = testing::run(store->get_batch(partition(1), asked, QueryMatch::MatchFull));
  ASSERT_EQ(gets.size(), asked.size());
  // The list holds the same address twice with a missing one between, so each answer has to stay
  // in the slot of its question and a miss must not disturb its neighbours.
  for (size_t i = 0; i < asked.size(); ++i) {
    auto alone = testing::run(store->get(partition(1), asked[i], QueryMatch::MatchFull));
    EXPECT_EQ(outcome(gets[i]), outcome(alone)) << i;
    // Payloads exist only where both gets succeeded; for a miss the comparison of outcomes above
    // is the whole check.
    if (alone && gets[i]) {
      EXPECT_EQ(gets[i]->payload, alone->payload) << i;
    }
  }
  EXPECT_TRUE(testing::run(store->get_batch(partition(1), {}, QueryMatch::MatchFull)).empty());
}

// The opening lists the index directory once: entries that are no group are left alone, and a group
// first written after the opening is found by the same store and by the next one.
TEST_F(ImmutableStoreTest, GroupsWrittenAfterTheOpeningAndStrayIndexEntries) {
  const auto index = temp_.path() / "immutable" / "index";
  AddressWithId first;
  {
    auto store = open();
    first = put_content(*store, partition(1), "written before the stray entries");
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  // Neither name is a two-digit hex number, the form of a group directory, and one of them is not
  // even a directory.
  std::filesystem::create_directories(index / "zz");
  std::ofstream(index / "notes") << "not a group";
  AddressWithId later;
  {
    auto store = open();
    const std::string text = "written into a group made after the opening";
    // These two assertions guard the premise. The first byte of an address picks the group, so the
    // second text must fall in another group than the first, and that group must have no directory
    // yet.
    ASSERT_NE(address_of(bytes_of(text)).address.bytes[0], first.address.bytes[0]);
    ASSERT_FALSE(std::filesystem::exists(index / fmt::format("{:02x}", address_of(bytes_of(text)).address.bytes[0])));
    later = put_content(*store, partition(1), text);
    ASSERT_TRUE(testing::run(store->flush(true)));
    EXPECT_TRUE(testing::run(store->get(partition(1), later, QueryMatch::MatchFull)));
  }
  // A third opening finds both groups by listing the directory, the one from before the stray
  // entries and the one after them.
  auto store = open();
  for (const AddressWithId& address : {first, later}) {
    EXPECT_TRUE(testing::run(store->get(partition(1), address, QueryMatch::MatchFull)));
  }
  EXPECT_TRUE(std::filesystem::is_directory(index / "zz"));
  EXPECT_TRUE(std::filesystem::exists(index / "notes"));
}

TEST_F(ImmutableStoreTest, LoadingEveryBucketCountsTheRecordsOnDisk) {
  {
    auto store = open();
    // `g` only varies the text. The group of each record follows from the address of its content,
    // not from this number.
    for (uint8_t g : {0, 7, 255}) put_content(*store, partition(1), "group " + std::to_string(g) + " content");
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  auto store = open();
  // The size counts records in memory, so it is 0 after opening and reaches 3 only once all
  // buckets are loaded.
  EXPECT_EQ(store->total_size_now(), 0u);
  ASSERT_TRUE(store->load_all_buckets());
  EXPECT_EQ(store->total_size_now(), 3u);
}

TEST_F(ImmutableStoreTest, StoreInMemoryAnswersFromMemory) {
  auto store = open({}, true);
  AddressWithId address = put_content(*store, partition(1), "kept in memory");
  EXPECT_EQ(store->get_now(partition(1), address, QueryMatch::MatchFull)->payload, bytes_of("kept in memory"));
  // A flush with nowhere to write succeeds and creates no directory.
  EXPECT_TRUE(store->flush_now(true));
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "immutable"));
  EXPECT_THAT(outcome(store->get_now(partition(1), address_at(1, 2, 3), QueryMatch::MatchFull)),
              HasSubstr("Address not found: "));
}

TEST_F(ImmutableStoreTest, LookupsByMode) {
  auto store = open();
  AddressWithId address = put_content(*store, partition(1), "held by partition one");
  AddressWithId other_id = address;
  other_id.id.bytes[0] = 7;
  // `match` is what a query reports and `get` whether a get accepts it. A query names the match it
  // found even when that is below the mode: partition 2 asking for `MatchFull` is told
  // `MatchHash`. A get succeeds only when the match reaches the mode, so the same partition gets
  // the payload when it asks for `MatchHash`.
  struct Case {
    PartitionId part;
    AddressWithId address;
    QueryMatch mode;
    QueryMatch match;
    const char* get;
  } cases[] = {
      {partition(1), address, QueryMatch::MatchFull, QueryMatch::MatchFull, "ok"},
      {partition(2), address, QueryMatch::MatchFull, QueryMatch::MatchHash, "Address not found: "},
      {partition(2), address, QueryMatch::MatchHash, QueryMatch::MatchHash, "ok"},
      {partition(1), other_id, QueryMatch::MatchFull, QueryMatch::MatchPartition, "Address not found: "},
      {partition(1), other_id, QueryMatch::MatchPartition, QueryMatch::MatchPartition, "ok"},
      {partition(1), address_at(0, 0, 1), QueryMatch::MatchHash, QueryMatch::MatchNone, "Address not found: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*store->query_match_now(c.part, c.address, c.mode), c.match) << hex_of(c.address);
    EXPECT_THAT(outcome(store->get_now(c.part, c.address, c.mode)), HasSubstr(c.get)) << hex_of(c.address);
  }
  // `MatchNone` would accept anything, so no lookup takes it as a mode. `query_now` words its
  // refusal differently from the other two.
  for (QueryMatch mode : {QueryMatch::MatchNone}) {
    EXPECT_THAT(outcome(store->query_match_now(partition(1), address, mode)), HasSubstr("Invalid query"));
    EXPECT_THAT(outcome(store->get_now(partition(1), address, mode)), HasSubstr("Invalid query"));
    EXPECT_THAT(outcome(store->query_now(partition(1), address, mode)), HasSubstr("Failed to query immutable store"));
  }
}

// A query is answered on the caller's thread only from a bucket in memory, with what the waiting
// query would answer; otherwise the caller is sent to the waiting query.
TEST_F(ImmutableStoreTest, AQueryAtHandAnswersOnlyFromABucketInMemory) {
  AddressWithId address;
  {
    auto store = open();
    address = put_content(*store, partition(1), "held on disk");
    ASSERT_TRUE(store->flush_now(true));
  }
  auto store = open();
  // Nothing is loaded yet, so there is no answer at hand. The waiting query on the next line reads
  // the bucket and keeps it in memory for the cases below.
  EXPECT_FALSE(store->query_at_hand(partition(1), address, QueryMatch::MatchFull));
  ASSERT_TRUE(store->query_now(partition(1), address, QueryMatch::MatchFull));
  AddressWithId missing = address;
  missing.address.bytes[31] ^= 1;  // the same bucket, no entry
  struct Case {
    PartitionId part;
    AddressWithId address;
  } cases[] = {{partition(1), address}, {partition(2), address}, {partition(1), missing}};
  for (const Case& c : cases) {
    auto at_hand = store->query_at_hand(c.part, c.address, QueryMatch::MatchFull);
    // Two layers: the outer value says that an answer was at hand, the inner one that the query
    // succeeded. A miss in a loaded bucket is such an answer, not a reason to send the caller
    // away.
    ASSERT_TRUE(at_hand && *at_hand) << hex_of(c.address);
    auto waited = store->query_now(c.part, c.address, QueryMatch::MatchFull);
    EXPECT_EQ((*at_hand)->match, waited->match) << hex_of(c.address);
    EXPECT_EQ((*at_hand)->header, waited->header) << hex_of(c.address);
  }
  // The bucket is in memory by now, so it is the mode alone that sends the caller to the waiting
  // query, which reports the error.
  EXPECT_FALSE(store->query_at_hand(partition(1), address, QueryMatch::MatchNone));
  auto in_memory = open({}, true);
  AddressWithId kept = put_content(*in_memory, partition(1), "kept in memory");
  auto at_hand = in_memory->query_at_hand(partition(1), kept, QueryMatch::MatchFull);
  ASSERT_TRUE(at_hand && *at_hand);
  EXPECT_EQ((*at_hand)->match, QueryMatch::MatchFull);
}

TEST_F(ImmutableStoreTest, DeduplicationAcrossPartitionsAndIds) {
  // A partition new to the content has to send the payload, unless the settings allow a put
  // without one. A partition that already holds the content may add another id with no payload.
  struct Case {
    const char* name;
    PartitionId part;
    uint8_t id;
    bool with_payload;
    bool allow_payloadless;
    const char* expected;
  } cases[] = {
      {"other partition with payload", partition(2), 0, true, false, "ok"},
      {"other partition without payload", partition(2), 0, false, false, "Payload is required"},
      {"other partition without payload, allowed", partition(2), 0, false, true, "ok"},
      {"same partition, other id, without payload", partition(1), 5, false, false, "ok"},
  };
  for (const Case& c : cases) {
    // A directory for each case, since a record left by one case would change what the next put
    // finds.
    TempDir dir;
    ImmutableStoreSettings settings;
    settings.allow_payloadless_put = c.allow_payloadless;
    auto store = LocalImmutableStore::open(testing::content_store_at(dir.path(), settings)).value();
    auto content = bytes_of("shared content");
    AddressWithId address = address_of(content);
    ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content), content, false));
    AddressWithId second = address;
    second.id.bytes[0] = c.id;
    // An empty optional means that no payload was offered, which is different from a payload of
    // zero bytes.
    std::optional<std::span<const uint8_t>> payload;
    if (c.with_payload) payload = content;
    auto put = store->put_now(c.part, second, raw_header(content), payload, false);
    EXPECT_THAT(outcome(put), HasSubstr(c.expected)) << c.name;
    // A put that was expected to be refused ends its case here; the checks below need the second
    // record.
    if (!put) continue;
    auto first_answer = store->query_now(partition(1), address, QueryMatch::MatchFull);
    auto second_answer = store->get_now(c.part, second, QueryMatch::MatchFull);
    ASSERT_TRUE(second_answer) << c.name;
    EXPECT_EQ(second_answer->payload, content) << c.name;
    auto pack_dir = group_directory(dir.path(), address.address.bytes[0]) / "pack" / "1";
    // The pack file holds the 14 bytes of "shared content" once, although two records point at
    // them.
    EXPECT_EQ(std::filesystem::file_size(pack_dir), content.size()) << c.name << ": one payload on disk";
    EXPECT_EQ(first_answer->match, QueryMatch::MatchFull);
  }
}

TEST_F(ImmutableStoreTest, NewPartitionMustProveItHoldsTheContent) {
  auto store = open();
  auto content = bytes_of("genuine content");
  AddressWithId address = address_of(content);
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content), content, false));
  // The two spaces make both texts 15 bytes long. A different size would be refused as a hash
  // collision before the content was looked at, and the hash check would go untested.
  auto forged = bytes_of("forged  content");
  ASSERT_EQ(forged.size(), content.size());
  EXPECT_THAT(outcome(store->put_now(partition(2), address, raw_header(forged), forged, false)),
              HasSubstr("Payload does not match address"));
  // The refused put left no record for partition 2, which still matches by hash only.
  EXPECT_EQ(*store->query_match_now(partition(2), address, QueryMatch::MatchFull), QueryMatch::MatchHash);

  // The proof decodes a compressed payload before hashing it.
  std::vector<uint8_t> packed(ZSTD_compressBound(content.size()));
  // The buffer starts at the largest size compression can need and is then cut to the size it did
  // need.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));
  // The stored size is that of the compressed bytes and the content size that of the decoded ones,
  // unlike in `raw_header`, where they are equal.
  Fragment zstd{0x8, static_cast<uint32_t>(packed.size()), content.size()};
  ASSERT_TRUE(store->put_now(partition(3), address, zstd, packed, false));
  EXPECT_EQ(store->get_now(partition(3), address, QueryMatch::MatchFull)->payload, content)
      << "the location held already is shared, the offered bytes are dropped";
}

TEST_F(ImmutableStoreTest, PuttingTwiceAppendsOnce) {
  auto store = open();
  AddressWithId address = put_content(*store, partition(1), "twice");
  put_content(*store, partition(1), "twice");
  // Five bytes are one copy of "twice"; a second append would make it ten.
  EXPECT_EQ(pack_bytes(address.address.bytes[0]), 5u);
}

// Two records of one address share a payload, then a forced put writes it again. Both records must
// still lead to a payload afterwards.
TEST_F(ImmutableStoreTest, ForcedPutMovesEveryRecordOfTheAddress) {
  auto store = open();
  auto content = bytes_of("forced");
  AddressWithId address = address_of(content);
  AddressWithId second = address;
  second.id.bytes[0] = 1;
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content), content, false));
  // No payload is needed here, because partition 1 already holds the content under another id.
  ASSERT_TRUE(store->put_now(partition(1), second, raw_header(content), std::nullopt, false));
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content), content, true));
  // Twice the 6 bytes of "forced": the forced put appends a second copy although the content is
  // already held.
  EXPECT_EQ(pack_bytes(address.address.bytes[0]), 12u);
  auto moved = store->query_now(partition(1), second, QueryMatch::MatchFull);
  EXPECT_TRUE(moved->header.flags & kEntryPayloadLocal);
  EXPECT_EQ(store->get_now(partition(1), second, QueryMatch::MatchFull)->payload, content);
}

TEST_F(ImmutableStoreTest, RefusedPuts) {
  auto store = open();
  AddressWithId held = put_content(*store, partition(1), "sized eight");
  auto payload = bytes_of("xyz");
  // The payload offered is the 3 bytes of "xyz", against a header that says 4 in the mismatch row.
  // 0x40001 is 262145, one byte above the limit, and is refused even though no payload comes with
  // it. The held content is 11 bytes long, so a header that says 99 for the same address cannot
  // describe the same content.
  struct Case {
    const char* name;
    AddressWithId address;
    Fragment header;
    bool with_payload;
    const char* expected;
  } cases[] = {
      {"zero size", address_at(4, 4, 4), Fragment{0, 0, 0}, false, "Invalid payload"},
      {"length mismatch", address_at(4, 4, 5), Fragment{0, 4, 3}, true, "fragment payload length mismatch: buffer 3 vs size_payload 4"},
      {"oversized without payload", address_at(4, 4, 6), Fragment{0, 0x40001, 1}, false,
       "fragment size_payload 262145 exceeds FRAGMENT_SIZE_THRESHOLD 262144 on put"},
      {"other size at a held address", held, Fragment{0, 3, 99}, true, "Hash collision"},
      {"no payload for a new address", address_at(4, 4, 7), Fragment{0, 3, 3}, false, "Payload is required"},
  };
  for (const Case& c : cases) {
    std::optional<std::span<const uint8_t>> given;
    if (c.with_payload) {
      given = payload;
    }
    EXPECT_THAT(outcome(store->put_now(partition(1), c.address, c.header, given, false)), HasSubstr(c.expected))
        << c.name;
  }
  // Only the record put at the start is there: no refused put left one behind.
  EXPECT_EQ(store->total_size_now(), 1u);
}

TEST_F(ImmutableStoreTest, FlagsOfIncomingHeaders) {
  auto store = open({}, true);
  auto content = bytes_of("flagged");
  AddressWithId address = address_of(content);
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content, 0x200000 | 0x800000 | 0x10000), content, false));
  // Of the three bits that were put, only 0x10000 comes back; the other two are dropped from the
  // header on the way in or out.
  EXPECT_EQ(store->get_now(partition(1), address, QueryMatch::MatchFull)->header.flags, 0x10000u);

  // A later put that adds the state bit writes no payload and keeps the location.
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content, kEntryRemoteHeld), content, false));
  // Asked with a query because a get leaves out the bits that describe where the payload is. The
  // bit from the first put, the one added later and the local payload are all present together.
  auto answer = store->query_now(partition(1), address, QueryMatch::MatchFull);
  EXPECT_EQ(answer->header.flags, 0x10000 | kEntryRemoteHeld | kEntryPayloadLocal);
}

// A put without payload leaves a record that can be found but not read. A get then says that the
// payload is missing, which is a different answer from the address being unknown.
TEST_F(ImmutableStoreTest, EntriesWithoutPayloadReportPayloadNotFound) {
  ImmutableStoreSettings settings{.allow_payloadless_put = true, .report_state_bit = true};
  auto store = open(settings);
  AddressWithId address = address_at(8, 8, 8);
  ASSERT_TRUE(store->put_now(partition(1), address, Fragment{0, 10, 10}, std::nullopt, false));
  EXPECT_THAT(outcome(store->get_now(partition(1), address, QueryMatch::MatchFull)), HasSubstr("Payload not found: "));
  auto answer = store->query_now(partition(1), address, QueryMatch::MatchFull);
  // The put gave no flags at all, yet with `report_state_bit` the query reports `kEntryRemoteHeld`
  // for a record without a local payload.
  EXPECT_EQ(answer->header, (Fragment{kEntryRemoteHeld, 10, 10}));
}

TEST_F(ImmutableStoreTest, WriteVerificationCatchesAPayloadThatIsNotItsAddress) {
  auto store = open({.verify_write = true});
  auto content = bytes_of("verified");
  ASSERT_TRUE(store->put_now(partition(1), address_of(content), raw_header(content), content, false));
  // Nobody holds this address, so the put is not checked as a new partition's claim on held
  // content is. The mismatch comes out only through `verify_write`.
  AddressWithId wrong = address_at(3, 3, 3);
  EXPECT_THAT(outcome(store->put_now(partition(1), wrong, raw_header(content), content, false)),
              HasSubstr("Failed to verify written data"));
  // The put returned an error, yet its record is found in full: a failed verification does not
  // take the record back out.
  EXPECT_EQ(*store->query_match_now(partition(1), wrong, QueryMatch::MatchFull), QueryMatch::MatchFull);
}

TEST_F(ImmutableStoreTest, ObliteratedRecordsStayObliteratedUnlessTheirOwnKeyIsPutAgain) {
  auto content = bytes_of("obliterated content");
  AddressWithId address = address_of(content);
  // Writes the state on disk by hand: one bucket file holding an obliterated record for partition
  // 2, before any store is opened.
  ImmutableBucket bucket;
  insert_record(bucket, 0, ImmutableStoreEntry{address, partition(2), ImmutableData{.flags = kEntryTombstone}});
  auto root = temp_.path() / "immutable";
  ASSERT_TRUE(write_bucket_file(bucket, 5, bucket_file_path(root, address.address.bytes[0], 0), true));
  // Without a marker the group would be taken to have 256 buckets, and the record would be looked
  // for in the file its address picks there, not in bucket 0.
  ASSERT_TRUE(write_level_marker(group_directory(root, address.address.bytes[0]), 1, true));

  testing::WarningLog log;
  auto store = open();
  // Even a forced put by another partition leaves the obliterated record as it is: it keeps its
  // flag and sizes of 0, although the content is now in the store.
  ASSERT_TRUE(store->put_now(partition(1), address, raw_header(content), content, true));
  EXPECT_EQ(store->query_now(partition(2), address, QueryMatch::MatchFull)->header, (Fragment{kEntryTombstone, 0, 0}));
  EXPECT_THAT(outcome(store->get_now(partition(2), address, QueryMatch::MatchFull)), HasSubstr("Payload not found: "));

  // Leaves only the warnings of the next put to be counted. That put uses the record's own
  // partition, address and id, which is what brings it back.
  log.clear();
  ASSERT_TRUE(store->put_now(partition(2), address, raw_header(content), content, false));
  EXPECT_EQ(store->get_now(partition(2), address, QueryMatch::MatchFull)->payload, content);
  ASSERT_EQ(log.messages().size(), 2u);
  EXPECT_THAT(log.messages()[0], HasSubstr("Overwriting obliterated fragment at "));
  EXPECT_THAT(log.messages()[1], HasSubstr("Overwriting obliterated fragment for address: "));
}

// A group with no directory has no files in any layout: in the current format it starts at the
// default level and its first flush commits that level, while a group directory without a marker,
// or any group of an older format, keeps the 256 buckets such stores were written with.
TEST_F(ImmutableStoreTest, AGroupWithoutDirectoryStartsAtTheDefaultLevelInTheCurrentFormat) {
  const auto index = temp_.path() / "immutable" / "index";
  // The marker is written in group 07, a neighbour of the groups asked about. It tells the store
  // which format the index has, and so what a group without a directory starts with: 256 buckets
  // or 1.
  struct Case {
    const char* name;
    bool marker;
    uint64_t absent_level;
  };
  const Case cases[] = {{"an index without markers", false, 256}, {"a store under level markers", true, 1}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(temp_.path() / "immutable");
    // Group 08 has a directory but no marker in both cases, so it has 256 buckets in both; only
    // the absent group 09 differs.
    std::filesystem::create_directories(index / "08");
    if (c.marker) {
      std::filesystem::create_directories(index / "07");
      ASSERT_TRUE(write_level_marker(index / "07", 1, false));
    }
    auto store = open();
    EXPECT_EQ(store->group_level(9), c.absent_level) << c.name;
    EXPECT_EQ(store->group_level(8), 256u) << c.name;
  }
  // The last case's directory, under level markers, takes the group's first records.
  std::vector<AddressWithId> addresses;
  {
    auto store = open();
    for (uint32_t n = 0; n < 40; ++n) {
      // The second byte runs from 0 to 234, so in a group of 256 buckets these records would be
      // spread over many files.
      AddressWithId address = address_at(9, static_cast<uint8_t>(n * 6), n);
      auto payload = bytes_of("payload " + std::to_string(n));
      ASSERT_TRUE(store->put_now(partition(1), address, raw_header(payload), payload, false));
      addresses.push_back(address);
    }
    ASSERT_TRUE(store->flush_now(false));
  }
  // The flush recorded level 1 and wrote all forty records to the single bucket file 00.
  EXPECT_EQ(read_level_marker(index / "09")->value_or(0), 1u);
  EXPECT_TRUE(std::filesystem::exists(index / "09" / "index_00"));
  EXPECT_FALSE(std::filesystem::exists(index / "09" / "index_01"));
  auto store = open();
  for (uint32_t n = 0; n < addresses.size(); ++n) {
    EXPECT_EQ(store->get_now(partition(1), addresses[n], QueryMatch::MatchFull)->payload,
              bytes_of("payload " + std::to_string(n)))
        << n;
  }
}

// Puts enough records into one group to make it split its bucket, part of them before a flush and
// part after, and reads all of them back from a new store.
TEST_F(ImmutableStoreTest, GroupFansOutAndKeepsEveryRecord) {
  std::vector<AddressWithId> addresses;
  {
    auto store = open();
    for (uint32_t n = 0; n < 1500; ++n) {
      // The cast wraps at 256, which spreads the second byte over its whole range; `n` keeps the
      // addresses distinct where it repeats.
      AddressWithId address = address_at(0x21, static_cast<uint8_t>(n * 7), n);
      auto payload = bytes_of("payload " + std::to_string(n));
      ASSERT_TRUE(store->put_now(partition(1), address, raw_header(payload), payload, false));
      addresses.push_back(address);
      // After 500 records the group goes to disk once, so that the later growth starts from a
      // group that already has files.
      if (n == 499) {
        ASSERT_TRUE(store->flush_now(true));
      }
    }
    ASSERT_TRUE(store->flush_now(true));
    EXPECT_EQ(store->group_level(0x21), 32u);
  }
  auto dir = group_directory(temp_.path() / "immutable", 0x21);
  // Two dereferences: one for a read that succeeded, one for a marker that exists. The level on
  // disk has to agree with the one in memory.
  EXPECT_EQ(**read_level_marker(dir), 32u);
  // A pending level left behind would mean that the change of level had not been completed.
  EXPECT_FALSE(std::filesystem::exists(dir / "level.pending"));
  auto store = open();
  EXPECT_EQ(store->group_level(0x21), 32u);
  for (uint32_t n = 0; n < addresses.size(); ++n) {
    auto got = store->get_now(partition(1), addresses[n], QueryMatch::MatchFull);
    ASSERT_TRUE(got) << n;
    EXPECT_EQ(got->payload, bytes_of("payload " + std::to_string(n)));
  }
}

// Atomic because a flush may write several buckets at the same time, each asking the hook.
std::atomic<int> g_bucket_writes_to_pass{0};

// Fails one bucket file write, after `g_bucket_writes_to_pass` others went through.
bool fail_one_bucket_write(std::string_view what, std::string_view step) {
  // The counter drops only for finished bucket writes, since the tests before it stop the
  // expression for other steps. Starting from 5, the writes see 5, 4, 3, 2, 1 and pass, the sixth
  // sees 0 and fails, and later ones see negative numbers and pass again.
  return what == "bucket" && step == "written" && g_bucket_writes_to_pass.fetch_sub(1) == 0;
}

// Records spread over twelve groups: the first four get enough to fan out, the rest a few each.
std::vector<AddressWithId> spread_round(uint32_t round) {
  std::vector<AddressWithId> addresses;
  for (uint8_t group = 0x40; group < 0x4c; ++group) {
    // Groups 0x40 to 0x43 get 1100 records each and the other eight get 5, which is 4440 addresses
    // in a round.
    const uint32_t count = group < 0x44 ? 1100 : 5;
    for (uint32_t n = 0; n < count; ++n) {
      // `n` stays below 10000, so the numbers of two rounds cannot meet and each round brings new
      // addresses.
      addresses.push_back(address_at(group, static_cast<uint8_t>(n * 11 + round), round * 10000 + n));
    }
  }
  return addresses;
}

// The payload of `address` in a test that names its payloads by `prefix`.
std::vector<uint8_t> named_payload(std::string_view prefix, const AddressWithId& address) {
  // The address is part of the payload, so a get that returned another record's payload would show
  // in the comparison.
  return bytes_of(std::string(prefix) + hex_of(address));
}

std::vector<uint8_t> spread_payload(const AddressWithId& address) { return named_payload("payload ", address); }

// Puts each of `addresses` raw, with its payload named by `prefix`.
void put_named(LocalImmutableStore& store, const std::vector<AddressWithId>& addresses, std::string_view prefix) {
  // A failed assertion leaves this function only; the calling test goes on.
  for (const AddressWithId& address : addresses) {
    auto payload = named_payload(prefix, address);
    ASSERT_TRUE(store.put_now(partition(1), address, raw_header(payload), payload, false));
  }
}

// Makes a durable flush, then lets one bucket write fail in a second flush, and checks that a new
// store still has everything from the first. Putting the second round again must then complete the
// store.
TEST_F(ImmutableStoreTest, AParallelFlushKeepsEveryRecordAndAFailedBucketLosesNothingDurable) {
  const std::vector<AddressWithId> first = spread_round(1);
  const std::vector<AddressWithId> second = spread_round(2);
  auto put_all = [](LocalImmutableStore& store, const std::vector<AddressWithId>& addresses) {
    put_named(store, addresses, "payload ");
  };
  auto count_held = [](LocalImmutableStore& store, const std::vector<AddressWithId>& addresses) {
    size_t held = 0;
    for (const AddressWithId& address : addresses) {
      auto got = store.get_now(partition(1), address, QueryMatch::MatchFull);
      // Adds 1 only for a get that succeeded with the right payload; the test for success comes
      // first, so a failed get is not dereferenced.
      held += got && got->payload == spread_payload(address);
    }
    return held;
  };
  {
    auto store = open();
    put_all(*store, first);
    ASSERT_TRUE(testing::run(store->flush(true)));
    put_all(*store, second);
    // The counter is set before the hook is installed, so that no write can meet an old value.
    g_bucket_writes_to_pass = 5;
    set_fault_hook(&fail_one_bucket_write);
    auto failed = testing::run(store->flush(true));
    // Removed before the assertions, because a failing one ends the test and would leave the hook
    // in place for the tests after it.
    set_fault_hook(nullptr);
    ASSERT_FALSE(failed);
    const std::string text = describe(failed.error());
    EXPECT_THAT(text, HasSubstr("Failed to flush store to disk"));
    EXPECT_THAT(text, HasSubstr("Failed to serialize storage bucket"));
  }
  {
    auto store = open();
    // Nothing is claimed about the second round here: the flush failed at one bucket, while others
    // may have been written.
    EXPECT_EQ(count_held(*store, first), first.size()) << "what the first flush made durable";
    // The large groups stay at 32 buckets and the small ones at 1, with or without the bucket that
    // failed.
    for (uint8_t group = 0x40; group < 0x4c; ++group) EXPECT_EQ(store->group_level(group), group < 0x44 ? 32u : 1u);
    put_all(*store, second);
    ASSERT_TRUE(testing::run(store->flush(true)));
  }
  auto store = open();
  EXPECT_EQ(count_held(*store, first), first.size());
  EXPECT_EQ(count_held(*store, second), second.size());
  for (uint8_t group = 0x40; group < 0x4c; ++group) {
    auto dir = group_directory(temp_.path() / "immutable", group);
    // Neither the failed flush nor the one that followed may leave a pending level or a temporary
    // file.
    EXPECT_FALSE(std::filesystem::exists(dir / "level.pending")) << int(group);
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

// A get searches a bucket not in memory in its file, through one buffer of the thread that every
// such search reuses. What the buffer held for one bucket file (of another store here: a second
// repository in the same process) must never answer for the next, whatever that next file is.
TEST_F(ImmutableStoreTest, AGetSearchingABucketFileSeesOnlyThatFile) {
  const auto payload_of = [](const AddressWithId& address) { return named_payload("payload ", address); };
  // A store at `dir` holding `addresses` on disk, closed again so that a later opening reads its buckets.
  const auto fill_store = [&](const std::filesystem::path& dir, const std::vector<AddressWithId>& addresses) {
    // `open` gives a result holding a shared pointer, hence the two dereferences below. The store
    // closes when the lambda returns.
    auto store = LocalImmutableStore::open(content_store_at(dir));
    ASSERT_TRUE(store);
    put_named(**store, addresses, "payload ");
    ASSERT_TRUE((*store)->flush_now(true));
  };
  // Store "x" holds forty records in group 0x21's one bucket, among them `asked`.
  std::vector<AddressWithId> in_x;
  for (uint32_t n = 0; n < 40; ++n) in_x.push_back(address_at(0x21, static_cast<uint8_t>(n), n));
  const AddressWithId asked = in_x[17];
  const AddressWithId other = address_at(0x21, 0x99, 7777);  // held only by "y" where it is put
  // The state of the bucket file of "y" when it is searched. `Smaller` needs no preparation: "y"
  // holds one record where "x" holds forty.
  enum class Bucket { Smaller, Missing, Damaged, Empty };
  struct Case {
    const char* name;
    Bucket bucket;
  } cases[] = {{"a smaller bucket file", Bucket::Smaller},
               {"no bucket file", Bucket::Missing},
               {"a damaged bucket file", Bucket::Damaged},
               {"a header only", Bucket::Empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    fill_store(temp.path() / "x", in_x);
    fill_store(temp.path() / "y", {other});
    const auto y_bucket = bucket_file_path(temp.path() / "y", 0x21, 0);
    if (c.bucket == Bucket::Missing) std::filesystem::remove(y_bucket);
    // Cutting 7 bytes off damages the only record. Cutting back to the header below leaves a file
    // that claims one record and has none, which reads as empty without being set aside.
    if (c.bucket == Bucket::Damaged) std::filesystem::resize_file(y_bucket, std::filesystem::file_size(y_bucket) - 7);
    if (c.bucket == Bucket::Empty) std::filesystem::resize_file(y_bucket, kBucketHeaderSize);
    testing::WarningLog log;
    // Each probe is the first use of "y"'s bucket, right after a get from "x" filled the buffer.
    const auto first_get_in_y = [&](const AddressWithId& address, QueryMatch mode) {
      // Both stores are opened anew for each probe, so neither has the bucket in memory and both
      // gets have to search a file.
      auto x = LocalImmutableStore::open(content_store_at(temp.path() / "x"));
      auto y = LocalImmutableStore::open(content_store_at(temp.path() / "y"));
      EXPECT_TRUE(x && y);
      auto from_x = (*x)->get_now(partition(1), asked, QueryMatch::MatchFull);
      EXPECT_TRUE(from_x && from_x->payload == payload_of(asked));
      EXPECT_FALSE((*x)->query_at_hand(partition(1), asked, QueryMatch::MatchFull)) << "searched, not kept";
      return (*y)->get_now(partition(1), address, mode);
    };
    // "y" holds `asked` in no case. If the forty records of "x" were still in the buffer, either
    // mode would find it there. Asking by hash alone leaves partition and id out of it.
    for (QueryMatch mode : {QueryMatch::MatchFull, QueryMatch::MatchHash}) {
      EXPECT_THAT(outcome(first_get_in_y(asked, mode)), HasSubstr("Address not found: "));
    }
    auto from_y = first_get_in_y(other, QueryMatch::MatchFull);
    if (c.bucket == Bucket::Smaller) {
      ASSERT_TRUE(from_y) << describe(from_y.error());
      EXPECT_EQ(from_y->payload, payload_of(other));
    } else {
      EXPECT_THAT(outcome(from_y), HasSubstr("Address not found: "));
    }
    // Three probes meet the damaged file but only one warning is expected: the first moves the
    // file aside, and the next two find no file.
    const auto resets = std::count_if(log.messages().begin(), log.messages().end(), [](const std::string& message) {
      return message.find("Resetting corrupt immutable bucket") != std::string::npos;
    });
    EXPECT_EQ(resets, c.bucket == Bucket::Damaged ? 1 : 0);
  }
  // A bucket searched in its file a few times is kept by its next use; every use answers the same.
  TempDir temp;
  // From here on one store stays open, so that its uses of the bucket add up.
  fill_store(temp.path() / "x", in_x);
  auto x = LocalImmutableStore::open(content_store_at(temp.path() / "x"));
  ASSERT_TRUE(x);
  for (uint32_t use = 1; use <= 4; ++use) {
    const AddressWithId& address = in_x[use * 5];
    auto got = (*x)->get_now(partition(1), address, QueryMatch::MatchFull);
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(got->payload, payload_of(address));
    // The first two gets search the file and keep nothing. The third brings the bucket into
    // memory, and from then on a query is answered at hand and the size is 40, not 0.
    const bool kept = use > 2;
    EXPECT_EQ((*x)->query_at_hand(partition(1), asked, QueryMatch::MatchFull).has_value(), kept) << use;
    EXPECT_EQ((*x)->total_size_now(), kept ? in_x.size() : 0u) << use;
  }
}

// A bucket searched in its file by a get is left on disk as it was: a put into it afterwards keeps
// every record the file held, and a store that records access times keeps the bucket at once.
TEST_F(ImmutableStoreTest, ABucketSearchedInItsFileKeepsItsRecordsForTheNextChange) {
  std::vector<AddressWithId> held;
  for (uint32_t n = 0; n < 10; ++n) held.push_back(address_at(0x33, static_cast<uint8_t>(n * 7), n));
  {
    auto store = open();
    put_named(*store, held, "held ");
    ASSERT_TRUE(store->flush_now(true));
  }
  // Falls in the same group, and so in the same single bucket, as the ten records held.
  const AddressWithId added = address_at(0x33, 0x50, 999);
  {
    auto store = open();
    // Searches the bucket in its file without keeping it. The put after it must not take the
    // bucket for an empty one.
    ASSERT_TRUE(store->get_now(partition(1), held[4], QueryMatch::MatchFull));
    auto payload = bytes_of("added after a get");
    ASSERT_TRUE(store->put_now(partition(1), added, raw_header(payload), payload, false));
    // Writes the bucket file anew from memory. Had the put started from an empty bucket, the ten
    // earlier records would be gone from disk here.
    ASSERT_TRUE(store->flush_now(true));
  }
  auto store = open();
  for (const AddressWithId& address : held) {
    auto got = store->get_now(partition(1), address, QueryMatch::MatchFull);
    ASSERT_TRUE(got) << hex_of(address);
    EXPECT_EQ(got->payload, named_payload("held ", address));
  }
  EXPECT_EQ(store->get_now(partition(1), added, QueryMatch::MatchFull)->payload, bytes_of("added after a get"));
  // One get is enough to keep the bucket when access times are recorded; without that setting it
  // takes the third use.
  ImmutableStoreSettings timed;
  timed.track_access_time = true;
  auto timed_store = open(timed);
  ASSERT_TRUE(timed_store->get_now(partition(1), held[0], QueryMatch::MatchFull));
  EXPECT_TRUE(timed_store->query_at_hand(partition(1), held[0], QueryMatch::MatchFull));
}

// Gets from many threads meet buckets that are still on disk, being searched in their files, being
// brought into memory and taking new records at once: each get answers with its own payload.
TEST_F(ImmutableStoreTest, GetsRacingOnBucketsSearchedInTheirFilesAndKeptAnswerAlike) {
  const auto payload_of = [](const AddressWithId& address) { return named_payload("raced ", address); };
  std::vector<AddressWithId> stored;
  // Four groups of 30 records, 120 in all.
  for (uint8_t group = 0x60; group < 0x64; ++group) {
    for (uint32_t n = 0; n < 30; ++n) stored.push_back(address_at(group, static_cast<uint8_t>(n * 3), n));
  }
  {
    auto store = open();
    put_named(*store, stored, "raced ");
    ASSERT_TRUE(store->flush_now(true));
  }
  auto store = open();
  std::atomic<size_t> wrong{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = 0; i < stored.size(); ++i) {
        // 7 shares no factor with 120, so each thread reads each record once. The offset `t * 13`
        // starts the threads at different places, so they meet the buckets in different states.
        const AddressWithId& address = stored[(i * 7 + t * 13) % stored.size()];
        auto got = store->get_now(partition(1), address, QueryMatch::MatchFull);
        // Threads only count what went wrong; the assertion is made once, after they have all been
        // joined.
        if (!got || got->payload != payload_of(address)) wrong.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    for (uint32_t n = 0; n < 40; ++n) {
      // The second byte 0xF0 and the numbers from 5000 up keep these forty addresses apart from
      // the stored ones. `n % 4` takes the puts round all four groups.
      const AddressWithId address = address_at(static_cast<uint8_t>(0x60 + n % 4), 0xF0, 5000 + n);
      auto payload = payload_of(address);
      if (!store->put_now(partition(1), address, raw_header(payload), payload, false)) wrong.fetch_add(1);
    }
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0u);
  // The size counts records in memory. The puts reached each of the four groups, so all the
  // buckets are loaded, and the total is 120 + 40.
  EXPECT_EQ(store->total_size_now(), stored.size() + 40);
}

TEST_F(ImmutableStoreTest, CorruptBucketFileIsSetAsideAndTheStoreGoesOn) {
  AddressWithId address;
  {
    auto store = open();
    address = put_content(*store, partition(1), "before the damage");
    ASSERT_TRUE(store->flush_now(true));
  }
  auto path = bucket_file_path(temp_.path() / "immutable", address.address.bytes[0], 0);
  // The file of 116 bytes is cut to 109, which leaves no room for a whole record.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 7);
  testing::WarningLog log;
  auto store = open();
  // The query succeeds and finds nothing: a damaged bucket costs its records but does not stop the
  // store.
  EXPECT_EQ(*store->query_match_now(partition(1), address, QueryMatch::MatchFull), QueryMatch::MatchNone);
  ASSERT_FALSE(log.messages().empty());
  EXPECT_THAT(log.messages()[0], HasSubstr("Resetting corrupt immutable bucket"));
  // The same text has the same address. It goes in as new content, and the flush writes a new file
  // under the old name.
  AddressWithId again = put_content(*store, partition(1), "before the damage");
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(*store->query_match_now(partition(1), again, QueryMatch::MatchFull), QueryMatch::MatchFull);
  int aside = 0;
  for (const auto& file : std::filesystem::directory_iterator(path.parent_path())) {
    // Adds 1 for each name that matches. The new bucket file must not have replaced or removed the
    // one set aside.
    aside += file.path().filename().string().starts_with("index_00.corrupt.");
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(ImmutableStoreTest, ADurableFlushAlsoCoversWhatAnEarlierFlushWroteWithoutSync) {
  auto store = open();
  AddressWithId address = put_content(*store, partition(1), "written before a durable flush");
  auto bucket_file = bucket_file_path(temp_.path() / "immutable", address.address.bytes[0], 0);
  // The inode number identifies the file that was written. The same number after a flush means
  // that the bucket was left alone; a different one means that a new file took its place.
  auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(bucket_file.c_str(), &status), 0);
    return status.st_ino;
  };
  ASSERT_TRUE(store->flush_now(false));
  const auto written_without_sync = inode();
  ASSERT_TRUE(store->flush_now(false));
  EXPECT_EQ(inode(), written_without_sync) << "nothing left for a flush without sync";
  // No record has changed since the last flush, so the only reason to write again is that the
  // earlier write was not synced.
  ASSERT_TRUE(testing::run(store->flush(true)));
  const auto written_durably = inode();
  EXPECT_NE(written_durably, written_without_sync) << "the durable flush writes the bucket again, synced";
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_EQ(inode(), written_durably) << "nothing left for a second durable flush";
}

// Replaces the delayed runner with one that collects the tasks, so that the test decides when the
// delayed writes run. The store is never flushed.
TEST_F(ImmutableStoreTest, DelayedGroupWritePersistsWithoutFlush) {
  std::vector<std::function<void()>> pending;
  auto options = testing::content_store_at(temp_.path() / "immutable", {},
                                           [&](std::chrono::seconds, std::function<void()> task) {
                                             pending.push_back(std::move(task));
                                           });
  AddressWithId first, second;
  {
    auto store = LocalImmutableStore::open(options).value();
    first = put_content(*store, partition(1), "first");
    second = put_content(*store, partition(1), "second");
    // One write is scheduled for each group, not for each put: a second put into a group with a
    // write pending adds none.
    EXPECT_EQ(pending.size(), first.address.bytes[0] == second.address.bytes[0] ? 1u : 2u);
    // Run while the store is still open; a task that runs after its store is gone writes nothing.
    for (auto& task : pending) task();
    pending.clear();
  }
  auto store = LocalImmutableStore::open(options).value();
  EXPECT_EQ(*store->query_match_now(partition(1), first, QueryMatch::MatchFull), QueryMatch::MatchFull);
  EXPECT_EQ(*store->query_match_now(partition(1), second, QueryMatch::MatchFull), QueryMatch::MatchFull);
}

TEST_F(ImmutableStoreTest, DelayedWriteOnTheRuntimeReachesTheDisk) {
  ImmutableStoreSettings settings;
  settings.index_write_delay = 0;
  auto root = temp_.path() / "immutable";
  auto store = LocalImmutableStore::open(testing::content_store_at(root, settings, runtime_delayed_runner())).value();
  AddressWithId address = put_content(*store, partition(1), "written later");
  auto file = bucket_file_path(root, address.address.bytes[0], 0);
  // The write happens on another thread, so the test looks for the file every 10 ms, for 10
  // seconds at most.
  for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(file));
  // A header and one record. The size is read as soon as the name appears, so the file must
  // already be complete by then.
  EXPECT_EQ(std::filesystem::file_size(file), 16u + 100);
}

TEST_F(ImmutableStoreTest, DelayedWriteOfADroppedStoreDoesNothing) {
  std::function<void()> later;
  // Keeps the task beyond the life of the store, as a runner does whose delay has not yet passed.
  auto options = testing::content_store_at(temp_.path() / "immutable", {},
                                           [&](std::chrono::seconds, std::function<void()> task) { later = task; });
  AddressWithId address;
  {
    auto store = LocalImmutableStore::open(options).value();
    address = put_content(*store, partition(1), "dropped");
  }
  // Shows that a write was scheduled at all; calling an empty function would throw.
  ASSERT_TRUE(later);
  later();
  // Neither closing the store nor the late task wrote the record, which was never flushed.
  EXPECT_FALSE(std::filesystem::exists(bucket_file_path(temp_.path() / "immutable", address.address.bytes[0], 0)));
}

// Groups not on disk at the opening are built by whichever put reaches them first, while flushes run:
// every record must be in the group the flushes walk, and on disk after the last one.
TEST_F(ImmutableStoreTest, GroupsFirstReachedByConcurrentPutsKeepEveryRecord) {
  {
    auto store = open();
    put_content(*store, partition(1), "one group on disk before the opening");
    ASSERT_TRUE(store->flush_now(true));
  }
  constexpr int kWriters = 4, kGroups = 24;
  // Gives each pair of writer and group its own number: writer 3 in group 2 has 2 * 4 + 3 = 11.
  auto key = [](int writer, int group) { return static_cast<uint32_t>(group * kWriters + writer); };
  {
    auto store = open();
    std::atomic<bool> failed{false};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int g = 0; g < kGroups; ++g) {
          auto payload = bytes_of(std::to_string(key(w, g)));
          // `g * 10` reaches 230 and fits in a byte. All writers go through the groups in the same
          // order, so they tend to arrive at a new group together; the second byte and the key
          // keep their records apart.
          AddressWithId address = address_at(static_cast<uint8_t>(g * 10), static_cast<uint8_t>(w), key(w, g));
          if (!store->put_now(partition(1), address, raw_header(payload), payload, false)) failed = true;
        }
      });
    }
    std::thread flusher([&] {
      while (writing) (void)store->flush_now(false);
    });
    for (auto& thread : threads) thread.join();
    // Cleared after the writers are done and before the join below: the flusher loops until it
    // sees this, and joining it first would wait for ever.
    writing = false;
    flusher.join();
    ASSERT_FALSE(failed);
    // Covers records put after the flusher passed their group for the last time.
    ASSERT_TRUE(store->flush_now(true));
  }
  // Reads from a new store, so a record put into a group object that the flushes did not walk
  // would be missing here.
  auto store = open();
  for (int w = 0; w < kWriters; ++w) {
    for (int g = 0; g < kGroups; ++g) {
      AddressWithId address = address_at(static_cast<uint8_t>(g * 10), static_cast<uint8_t>(w), key(w, g));
      auto got = store->get_now(partition(1), address, QueryMatch::MatchFull);
      ASSERT_TRUE(got) << w << " " << g;
      EXPECT_EQ(got->payload, bytes_of(std::to_string(key(w, g))));
    }
  }
}

TEST_F(ImmutableStoreTest, ConcurrentPutsAndGetsOnOneBucketWhileItFansOut) {
  auto store = open();
  constexpr int kWriters = 3, kEach = 600;
  std::atomic<int> published{0};
  // Each writer has a counter of its records so far. The vector is made at its full size because
  // atomics cannot be moved.
  std::vector<std::atomic<uint32_t>> done(kWriters);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (uint32_t n = 0; n < kEach; ++n) {
        // Writer `w` uses the numbers w, w + 3, w + 6 and so on, so no two writers put the same
        // address, while all of them fill group 0x42.
        AddressWithId address = address_at(0x42, static_cast<uint8_t>(n), n * kWriters + w);
        auto payload = bytes_of(std::to_string(n * kWriters + w));
        if (!store->put_now(partition(1), address, raw_header(payload), payload, false)) failed = true;
        // Published with release order only after the put has returned. A reader that loads this
        // count with acquire order can therefore expect the record to be found.
        done[w].store(n + 1, std::memory_order_release);
      }
    });
  }
  threads.emplace_back([&] {  // readers check that everything published so far is there
    for (int round = 0; round < 200 && !failed; ++round) {
      for (int w = 0; w < kWriters; ++w) {
        uint32_t n = done[w].load(std::memory_order_acquire);
        if (n == 0) continue;
        // `n` counts finished puts, so the last one had index n - 1. For writer 1 with n = 5 the
        // key is 4 * 3 + 1 = 13.
        uint32_t key = (n - 1) * kWriters + w;
        auto got = store->get_now(partition(1), address_at(0x42, static_cast<uint8_t>(n - 1), key),
                                  QueryMatch::MatchFull);
        if (!got || got->payload != bytes_of(std::to_string(key))) failed = true;
      }
      published++;
    }
  });
  threads.emplace_back([&] {
    // These flushes only add disturbance while the bucket is changing; the one after the joins is
    // the one that must succeed.
    for (int i = 0; i < 20; ++i) (void)store->flush_now(false);
  });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(store->flush_now(true));
  EXPECT_FALSE(failed);
  // Makes sure that the group did fan out during the test; otherwise the race would not have been
  // exercised.
  EXPECT_GT(store->group_level(0x42), 1u);
  for (uint32_t key = 0; key < kWriters * kEach; ++key) {
    // Dividing by the number of writers gives back `n`: 13 / 3 = 4. The cast wraps just as it did
    // in the put, so the address is the same.
    auto got = store->get_now(partition(1), address_at(0x42, static_cast<uint8_t>(key / kWriters), key),
                              QueryMatch::MatchFull);
    ASSERT_TRUE(got) << key;
  }
  // 1800 records exactly: splitting the bucket neither lost a record nor counted one twice.
  EXPECT_EQ(store->total_size_now(), uint64_t(kWriters) * kEach);
}

}  // namespace
}  // namespace vesk::storage
