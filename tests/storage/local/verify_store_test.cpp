/*
 * Runs the store's verification over stores damaged on purpose, and judges it by the log records
 * it leaves and by what the store still answers afterwards. The fixture opens stores below one
 * temporary directory and fills them through put(). Tests that edit pack or bucket files first
 * flush and close the store, then open a new one on the changed files. StoreLog is created only
 * after this setup, so that the expected messages come from verification and not from the
 * preparation.
 */
#include "storage/local/verify_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include "storage/local/fan_out.h"
#include "storage/local/immutable_bucket.h"
#include "storage/local/immutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;
using testing::address_of;
using testing::bytes_of;
using testing::partition;

struct Record {
  uint32_t level;
  std::string message;
};

// Every log record of the store while it lives, with its level.
class StoreLog {
 public:
  StoreLog() {
    // The list is static because collect() has no instance to write to. It therefore outlives each
    // StoreLog, and records of an earlier test would match here if they were not dropped first.
    all().clear();
    base::set_log_level(base::LogLevel::Debug);
    base::set_log_sink(&collect);
  }
  // Detaches only the sink; the collected records stay in the static list until the next StoreLog
  // clears it. Two instances alive at once would share that list, and the first one destroyed
  // would end logging for both.
  ~StoreLog() { base::set_log_sink(nullptr); }
  void clear() { all().clear(); }
  // The level of the first record that contains `text`; 0 when none does.
  uint32_t level_of(std::string_view text) const {
    for (const Record& r : all()) {
      if (r.message.find(text) != std::string::npos) return r.level;
    }
    return 0;
  }
  // Returns a copy, so a result taken earlier does not grow with later records.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Record& r : all()) out.push_back(r.message);
    return out;
  }

 private:
  static std::vector<Record>& all() {
    static std::vector<Record> records;
    return records;
  }
  static void collect(uint32_t level, std::string_view, std::string_view message) {
    // The message arrives as a view, so its text is copied to outlast the call.
    all().push_back({level, std::string(message)});
  }
};

class VerifyStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new store object; the same `name` reopens the same directory, another name
  // gives an independent store. The text after << is evaluated only when the check fails, so
  // error() is not asked of a successful result.
  std::shared_ptr<LocalImmutableStore> open(const std::string& name = "immutable") {
    auto store = LocalImmutableStore::open(testing::content_store_at(temp_.path() / name));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  static void put(LocalImmutableStore& store, const AddressWithId& address, const Fragment& header,
                  std::span<const uint8_t> payload, const PartitionId& part = partition(1)) {
    // ASSERT_TRUE leaves only this helper; after a failure the calling test continues.
    auto stored = store.put_now(part, address, header, payload, false);
    ASSERT_TRUE(stored) << describe(stored.error());
  }
  // Flips one byte of the payload of `address`, in the group's first pack file.
  void damage(const AddressWithId& address, uint32_t offset_in_payload, const std::string& name = "immutable") {
    auto file = group_directory(temp_.path() / name, address.address.bytes[0]) / "pack" / "1";
    auto bytes = testing::read_file(file);
    // The index counts from the start of the file, so it equals the offset in the payload only for
    // the payload stored first. XOR with 0xff changes any byte value and keeps the length, which
    // leaves the hash as the check that notices.
    bytes[offset_in_payload] ^= 0xff;
    testing::write_file(file, bytes);
  }
  TempDir temp_;
};

// Header of an uncompressed payload: no flags, and payload size equal to content size.
Fragment raw(std::span<const uint8_t> payload) {
  return Fragment{0, static_cast<uint32_t>(payload.size()), payload.size()};
}

TEST_F(VerifyStoreTest, DamagedPayloadIsFoundHealedAndStoredAgainFromAHealthySource) {
  auto content = bytes_of("content that one store holds intact and the other damaged");
  const AddressWithId address = address_of(content);
  auto healthy = open("healthy");
  put(*healthy, address, raw(content), content);
  {
    auto damaged = open();
    put(*damaged, address, raw(content), content, partition(1));
    put(*damaged, address, raw(content), content, partition(2));  // shares the damaged payload
    // The records and the payload have to be on disk before damage() edits the pack file and a new
    // store reads both.
    ASSERT_TRUE(damaged->flush_now(true));
  }
  damage(address, 3);
  auto damaged = open();

  StoreLog log;
  damaged->verify_now(false);
  // One flipped byte gives two reports, because each partition's record is checked and both point
  // at the same payload.
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Raw data failed hash validation: group")).Times(2));
  EXPECT_THAT(log.messages(), Contains("Verified 0 fragments with payloads of 2 total fragments"));
  EXPECT_THAT(log.messages(), Contains("2 invalid fragments"));
  EXPECT_EQ(log.level_of("First 64 bytes ["), 2u) << "stored bytes are logged at detail level only";
  EXPECT_TRUE(damaged->get_now(partition(1), address, QueryMatch::MatchFull)) << "without heal nothing is forgotten";

  damaged->verify_now(true);
  EXPECT_THAT(log.messages(), Contains("Store healing complete"));
  for (const PartitionId& part : {partition(1), partition(2)}) {
    EXPECT_EQ(*damaged->query_match_now(part, address, QueryMatch::MatchHash), QueryMatch::MatchNone);
  }
  // Released before reopening: with `damaged = open()` alone, the new store would be opened while
  // the old one is still held.
  damaged.reset();
  damaged = open();
  EXPECT_EQ(*damaged->query_match_now(partition(1), address, QueryMatch::MatchHash), QueryMatch::MatchNone)
      << "the healed bucket was written to disk";

  auto copy = healthy->get_now(partition(1), address, QueryMatch::MatchFull);
  ASSERT_TRUE(copy);
  put(*damaged, address, copy->header, copy->payload);
  // Equality with the original content shows that the new record does not point at the flipped
  // bytes again.
  EXPECT_EQ(damaged->get_now(partition(1), address, QueryMatch::MatchFull)->payload, content);
  log.clear();
  damaged->verify_now(false);
  // One in total, not two, since only partition 1 was stored again.
  EXPECT_THAT(log.messages(), Contains("Verified 1 fragments with payloads of 1 total fragments"));
}

TEST_F(VerifyStoreTest, CompressedPayloadFaultsAreToldApart) {
  std::vector<uint8_t> content(4000, 'z');
  std::vector<uint8_t> packed(ZSTD_compressBound(content.size()));
  // Compresses 3999 of the 4000 bytes, while the header below claims 4000. The call sees the
  // buffer at its full bound, and resize then trims it to the length returned.
  packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size() - 1, 3));
  std::vector<uint8_t> lz4_garbage = bytes_of("\xff\xff\xff not an lz4 block");
  std::vector<uint8_t> sound(ZSTD_compressBound(content.size()));
  sound.resize(ZSTD_compress(sound.data(), sound.size(), content.data(), content.size(), 3));
  auto other = content;
  other[0] = 'y';

  auto store = open();
  // One byte short of what it claims, undecodable bytes, and the content of another address.
  put(*store, address_of(content), Fragment{FRAGMENT_FLAG_ZSTD, uint32_t(packed.size()), content.size()}, packed);
  put(*store, address_of(bytes_of("lz4")), Fragment{FRAGMENT_FLAG_LZ4, uint32_t(lz4_garbage.size()), 100}, lz4_garbage);
  // A faultless frame of 4000 bytes filed under the address of `other`, which differs in its first
  // byte: decoding and size pass, so only the hash can fail.
  put(*store, address_of(other), Fragment{FRAGMENT_FLAG_ZSTD, uint32_t(sound.size()), content.size()}, sound);

  StoreLog log;
  store->verify_now(false);
  EXPECT_THAT(log.messages(), Contains(AllOf(HasSubstr("Decompressed data failed data size validation"),
                                              HasSubstr("content size 4000"), HasSubstr("decompressed size 3999"))));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Failed decompress payload data: group")));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("Decompressed data failed hash validation: group")));
  EXPECT_THAT(log.messages(), Contains("3 invalid fragments"));
}

// The bucket file is edited by hand to hold a second record that points into the first one's
// payload.
TEST_F(VerifyStoreTest, DamageIsLocatedAgainstRecordsThatClaimTheSameBytes) {
  auto content = bytes_of("bytes claimed by two addresses");
  const AddressWithId address = address_of(content);
  AddressWithId impostor = address;
  impostor.address.bytes[31] ^= 1;  // same group and bucket, another content address
  auto root = temp_.path() / "immutable";
  {
    auto store = open();
    put(*store, address, raw(content), content);
    ASSERT_TRUE(store->flush_now(true));
  }
  auto bucket_file = bucket_file_path(root, address.address.bytes[0], 0);
  auto on_disk = read_bucket_file(bucket_file);
  ASSERT_TRUE(on_disk);
  ImmutableBucket bucket{on_disk->records, on_disk->sorted_index, true};
  ImmutableStoreEntry claimed = bucket.records[0];
  claimed.address = impostor;
  // The payload has 30 bytes. Moving the start by 4 and shortening by 4 makes the second record
  // cover bytes 4 to 29, so it ends where the first ends and stays inside the pack file.
  claimed.data.pack_offset += 4;
  claimed.data.size_payload -= 4;
  claimed.data.size_content -= 4;
  // The position comes from bucket_lookup so that the record lands where a lookup of its address
  // expects it.
  insert_record(bucket, bucket_lookup(bucket, claimed.partition, impostor, 3).insert_at, claimed);
  ASSERT_TRUE(write_bucket_file(bucket, 5, bucket_file, true));

  auto store = open();
  StoreLog log;
  store->verify_now(false);
  // The first record still matches its hash, so the overlap counts against the second one alone.
  EXPECT_THAT(log.messages(), Contains("1 invalid fragments"));
  EXPECT_THAT(log.messages(),
              Contains(AllOf(HasSubstr("Data overlap, failing data " + immutable_data_text(claimed.data)),
                             HasSubstr("overlaps with data ImmutableData { flags: 0, size_payload: 30,"),
                             HasSubstr("bucket 0 entry 0"))));
}

TEST_F(VerifyStoreTest, StoreWithoutLocalPayloadsHasNothingToHeal) {
  auto store = LocalImmutableStore::open(
      testing::content_store_at(temp_.path() / "immutable", {.allow_payloadless_put = true}));
  ASSERT_TRUE(store);
  auto content = bytes_of("held only remotely");
  ASSERT_TRUE((*store)->put_now(partition(1), address_of(content), raw(content), std::nullopt, false));
  StoreLog log;
  (*store)->verify_now(true);
  // A record without a local payload counts in the total but not among the verified ones, and it
  // is not invalid. Healing was requested, yet no completion of it is logged.
  EXPECT_THAT(log.messages(), Contains("Verified 0 fragments with payloads of 1 total fragments"));
  EXPECT_THAT(log.messages(), Not(Contains("Store healing complete")));
  EXPECT_THAT(log.messages(), Contains("Store verification complete"));
}

TEST(VerifyTexts, RecordAndBytesTexts) {
  EXPECT_EQ(immutable_data_text(ImmutableData{1, 2, 3, 4, 5, 6}),
            "ImmutableData { flags: 1, size_payload: 2, size_content: 3, pack_offset: 4, pack_file: 5, last_access: 6 }");
  std::vector<uint8_t> many(100, 7);
  EXPECT_EQ(first_bytes_text(bytes_of("\x01\x02\xff")), "[1, 2, 255]");
  const std::string text = first_bytes_text(many);
  // Each printed byte is a single 7, so counting that character counts the bytes: 64 of the 100
  // are written.
  EXPECT_EQ(std::count(text.begin(), text.end(), '7'), 64);
}

}  // namespace
}  // namespace vesk::storage
