/*
 * Stores records through `put_now`, obliterates them, and checks the outcome in three places: the
 * record's header, the counts of records and payloads, and the raw bytes of the pack files. The
 * fixture gives each test its own temporary directory, and a store opened there again sees what an
 * earlier one left on disk. Records and payloads are counted apart, because a record can become a
 * tombstone while its payload stays. Failures come from lists that cannot be followed to the end
 * and from a process-wide fault hook, which the test that sets it must clear again.
 */
#include "storage/local/obliterate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/fragment/fragment_list.h"
#include "storage/local/fan_out.h"
#include "storage/local/fault_injection.h"
#include "storage/local/immutable_store.h"
#include "storage/local/store_test_support.h"

namespace vesk::storage {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using testing::address_at;
using testing::bytes_of;
using testing::outcome;
using testing::partition;

// The tests pass this one group both to `address_at` and to `pack_bytes`, so the directory
// searched for leftovers is the one the payloads went to.
constexpr uint8_t kObliterateGroup = 0x21;
// Both sizes are zero, so comparing a whole header with this also proves that the sizes of the old
// content are gone, not just that the flag is set.
const Fragment kTombstone{kEntryTombstone, 0, 0};

// Compares raw bytes, so zero bytes in a pack file do not end the search early.
bool contains(const std::vector<uint8_t>& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Each entry holds a child's address and the number i * 100, so three children get 0, 100 and 200.
// The child's id is not written, which the failure test relies on.
std::vector<uint8_t> list_payload(const std::vector<AddressWithId>& children) {
  std::vector<uint8_t> list(children.size() * kFragmentReferenceBytes);
  for (size_t i = 0; i < children.size(); ++i) write_fragment_list_entry(list, i, {children[i].address, i * 100});
  return list;
}

class ObliterateTest : public ::testing::Test {
 protected:
  // Without a root the store lives in memory. With one, each call opens the same directory, so a
  // test must drop its first store before it can tell what reached the disk.
  std::shared_ptr<LocalImmutableStore> open(ImmutableStoreSettings settings = {}, bool in_memory = false) {
    ImmutableStoreOptions options;
    if (!in_memory) options.root = root();
    options.settings = settings;
    auto store = LocalImmutableStore::open(std::move(options));
    EXPECT_TRUE(store) << describe(store.error());
    return *store;
  }
  std::filesystem::path root() const { return temp_.path() / "immutable"; }
  // Gives the header the payload's own length for both sizes. A failed assertion here returns from
  // this helper only, and the calling test goes on.
  static void put(LocalImmutableStore& store, const PartitionId& part, const AddressWithId& address,
                  std::span<const uint8_t> payload, uint32_t flags = 0) {
    Fragment header{flags, static_cast<uint32_t>(payload.size()), payload.size()};
    auto stored = store.put_now(part, address, header, payload, false);
    ASSERT_TRUE(stored) << describe(stored.error());
  }
  static void put_text(LocalImmutableStore& store, const PartitionId& part, const AddressWithId& address,
                       std::string_view text) {
    put(store, part, address, bytes_of(text));
  }
  // Every byte of the group's pack files.
  std::vector<uint8_t> pack_bytes(uint8_t group) const {
    // Reads the files directly instead of asking the store, since a store that answers "not found"
    // does not prove that the bytes were overwritten.
    std::vector<uint8_t> all;
    auto dir = group_directory(root(), group) / "pack";
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      auto bytes = testing::read_file(file.path());
      all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
  }
  // Uses a query because it still answers for a tombstone, where `get_now` fails. The address must
  // have a record, as the result is dereferenced unchecked.
  static Fragment header_of(LocalImmutableStore& store, const PartitionId& part, const AddressWithId& address) {
    return store.query_now(part, address, QueryMatch::MatchFull)->header;
  }
  // Adds to the counts it is given and does not reset them, so tests that pass the same object
  // again see running totals.
  static StoreResult<void> obliterate(LocalImmutableStore& store, const PartitionId& part,
                                      const AddressWithId& address, ObliterateCounts& counts) {
    return store.obliterate_now(part, address, counts);
  }
  TempDir temp_;
};

TEST_F(ObliterateTest, ListAndItsFragmentsAreGoneWithTheirBytesZeroedAndTheTombstonesSurviveAReopening) {
  // Parent and children share one bucket: the children must not wait on the parent's lock.
  const AddressWithId parent = address_at(kObliterateGroup, 0x10, 100);
  const std::vector<AddressWithId> children = {address_at(kObliterateGroup, 0x10, 1), address_at(kObliterateGroup, 0x90, 2),
                                               address_at(kObliterateGroup, 0xf0, 3)};
  const AddressWithId unrelated = address_at(kObliterateGroup, 0x55, 200);
  {
    auto store = open();
    for (size_t i = 0; i < children.size(); ++i) {
      put_text(*store, partition(1), children[i], "secret child " + std::to_string(i));
    }
    // The flag marks the payload as a list of references, which leads the obliteration on from the
    // parent to the children.
    put(*store, partition(1), parent, list_payload(children), FRAGMENT_FLAG_FRAGMENTED);
    put_text(*store, partition(1), unrelated, "unrelated content stays");
    // Flushing before the obliteration and not after it means that the reopened store can find
    // tombstones only if the obliteration wrote them itself.
    ASSERT_TRUE(store->flush_now(true));

    // This goes through the asynchronous call of the store interface, which shares ownership of
    // the counts. The other tests use the synchronous `obliterate_now`.
    auto counts = std::make_shared<ObliterateCounts>();
    std::shared_ptr<ImmutableStore> shared = store;
    ASSERT_EQ(outcome(testing::run(shared->obliterate(partition(1), parent, counts))), "ok");
    // Three children and the list itself make four records, each with a payload of its own.
    EXPECT_EQ(counts->records.load(), 4u);
    EXPECT_EQ(counts->payloads.load(), 4u);
    auto bytes = pack_bytes(kObliterateGroup);
    EXPECT_FALSE(contains(bytes, "secret child"));
    // Finding this text shows that the pack files keep payloads in a searchable form, which gives
    // the failed search above its meaning.
    EXPECT_TRUE(contains(bytes, "unrelated content stays"));
    // No flush: the tombstones are already on disk.
  }
  auto store = open();
  for (const AddressWithId& gone : {parent, children[0], children[1], children[2]}) {
    EXPECT_EQ(header_of(*store, partition(1), gone), kTombstone) << hex_of(gone);
    EXPECT_THAT(outcome(store->get_now(partition(1), gone, QueryMatch::MatchFull)), HasSubstr("Payload not found"));
  }
  EXPECT_EQ(store->get_now(partition(1), unrelated, QueryMatch::MatchFull)->payload, bytes_of("unrelated content stays"));
}

TEST_F(ObliterateTest, PayloadSharedByAnotherPartitionIsZeroedWithTheLastReference) {
  testing::WarningLog log;
  auto store = open();
  // A second partition shares a payload only when the address is the content's own.
  const AddressWithId address = testing::address_of(bytes_of("shared secret"));
  put_text(*store, partition(1), address, "shared secret");
  put_text(*store, partition(2), address, "shared secret");
  ObliterateCounts counts;

  // Partition 2 still refers to the payload, so one record is counted, no payload is, and the
  // bytes stay readable there.
  ASSERT_EQ(outcome(obliterate(*store, partition(1), address, counts)), "ok");
  EXPECT_EQ(counts.records.load(), 1u);
  EXPECT_EQ(counts.payloads.load(), 0u);
  EXPECT_EQ(store->get_now(partition(2), address, QueryMatch::MatchFull)->payload, bytes_of("shared secret"));

  // Drops earlier warnings, so that `ElementsAre` below matches exactly the one from the repeated
  // call.
  log.clear();
  // Obliterating a tombstone again succeeds with a warning and leaves the record count at 1.
  ASSERT_EQ(outcome(obliterate(*store, partition(1), address, counts)), "ok");
  EXPECT_THAT(log.messages(), ::testing::ElementsAre(HasSubstr("already obliterated")));
  EXPECT_EQ(counts.records.load(), 1u);

  // This removes the last reference, so the totals rise to two records and one payload, and only
  // now must the bytes be gone.
  ASSERT_EQ(outcome(obliterate(*store, partition(2), address, counts)), "ok");
  EXPECT_EQ(counts.records.load(), 2u);
  EXPECT_EQ(counts.payloads.load(), 1u);
  // The address comes from the content, so its group is its first byte and not the constant used
  // elsewhere.
  EXPECT_FALSE(contains(pack_bytes(address.address.bytes[0]), "shared secret"));
}

TEST_F(ObliterateTest, TombstoneStaysWhenItsContentIsStoredAgainUnderAnotherKey) {
  auto store = open();
  auto content = bytes_of("stored again");
  const AddressWithId address = testing::address_of(content);
  put(*store, partition(1), address, content);
  put(*store, partition(2), address, content);
  ObliterateCounts counts;
  ASSERT_EQ(outcome(obliterate(*store, partition(1), address, counts)), "ok");
  // A forced put moves every live record of the content to the new payload, passing over the tombstone.
  Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
  // Partition 1's tombstone has the same content address as the record being rewritten. If the
  // forced put moved it too, the obliterated entry would be live again.
  ASSERT_TRUE(store->put_now(partition(2), address, header, content, true));
  EXPECT_EQ(header_of(*store, partition(1), address), kTombstone);
  EXPECT_EQ(store->get_now(partition(2), address, QueryMatch::MatchFull)->payload, content);
}

// A record counts even when there was no payload to remove: the first case expects 1 record and 0
// payloads, the second 1 and 1.
TEST_F(ObliterateTest, EntriesWithoutAPayloadOrInMemoryAreTombstonedAndCountedRight) {
  struct Case {
    const char* name;
    bool in_memory;
    bool with_payload;
    uint64_t payloads;
  } cases[] = {
      {"entry without payload", false, false, 0},
      {"store in memory", true, true, 1},
  };
  for (const Case& c : cases) {
    auto store = open({.allow_payloadless_put = true}, c.in_memory);
    const AddressWithId address = address_at(kObliterateGroup, 2, 2);
    auto content = bytes_of("content");
    Fragment header{0, static_cast<uint32_t>(content.size()), content.size()};
    std::optional<std::span<const uint8_t>> payload;
    // In the first case the optional stays empty, so the header announces 7 bytes while no payload
    // is handed over. The store accepts this because of `allow_payloadless_put`.
    if (c.with_payload) payload = content;
    ASSERT_TRUE(store->put_now(partition(1), address, header, payload, false)) << c.name;
    ObliterateCounts counts;
    ASSERT_EQ(outcome(obliterate(*store, partition(1), address, counts)), "ok") << c.name;
    EXPECT_EQ(counts.records.load(), 1u) << c.name;
    EXPECT_EQ(counts.payloads.load(), c.payloads) << c.name;
    EXPECT_EQ(header_of(*store, partition(1), address), kTombstone) << c.name;
  }
}

TEST_F(ObliterateTest, FailuresLeaveWhatWasNotReached) {
  auto store = open();
  const AddressWithId held = address_at(kObliterateGroup, 3, 1);
  AddressWithId other_id = address_at(kObliterateGroup, 3, 2);
  // A list entry carries no id, so this child cannot be found through the parent's list although
  // its address is there.
  other_id.id.bytes[0] = 5;
  put_text(*store, partition(1), held, "first child");
  put_text(*store, partition(1), other_id, "second child under another id");
  const AddressWithId parent = address_at(kObliterateGroup, 3, 3);
  put(*store, partition(1), parent, list_payload({held, other_id}), FRAGMENT_FLAG_FRAGMENTED);
  const AddressWithId self_listing = address_at(kObliterateGroup, 3, 4);
  // A list that names itself would be followed without end, so the obliteration has to stop at a
  // depth limit.
  put(*store, partition(1), self_listing, list_payload({self_listing}), FRAGMENT_FLAG_FRAGMENTED);

  ObliterateCounts counts;
  EXPECT_THAT(outcome(obliterate(*store, partition(1), parent, counts)),
              ::testing::AllOf(HasSubstr("Address not found"), HasSubstr("Failed to obliterate immutable " + hex_of(parent))));
  // Children are handled in list order and before their parent. The first is already a tombstone
  // when the second fails, and the parent stays live, so the totals are 1 and 1.
  EXPECT_EQ(header_of(*store, partition(1), held), kTombstone);
  EXPECT_EQ(counts.records.load(), 1u);
  EXPECT_EQ(counts.payloads.load(), 1u);
  EXPECT_TRUE(store->get_now(partition(1), parent, QueryMatch::MatchFull));

  // The right address with a wrong id is reported as not found, not as already obliterated, so the
  // id takes part in the match.
  AddressWithId unknown_id = held;
  unknown_id.id.bytes[0] = 9;
  EXPECT_THAT(outcome(obliterate(*store, partition(1), unknown_id, counts)), HasSubstr("Address not found"));
  EXPECT_THAT(outcome(obliterate(*store, partition(1), self_listing, counts)), HasSubstr("nested too deep"));
  EXPECT_TRUE(store->get_now(partition(1), self_listing, QueryMatch::MatchFull));
  // Neither of the last two failures changed a record, so the total is still the 1 from the first
  // child.
  EXPECT_EQ(counts.records.load(), 1u);
}

// Returning true makes the named step fail. False for the other steps lets them run as usual.
bool fail_zeroing(std::string_view what, std::string_view step) { return what == "obliterate" && step == "zero"; }

TEST_F(ObliterateTest, PayloadThatCannotBeZeroedIsNotCounted) {
  auto store = open();
  const AddressWithId address = address_at(kObliterateGroup, 4, 1);
  put_text(*store, partition(1), address, "stays on disk");
  ObliterateCounts counts;
  set_fault_hook(&fail_zeroing);
  auto result = obliterate(*store, partition(1), address, counts);
  // The hook is global, so it is cleared before the checks and cannot reach later store calls or
  // tests.
  set_fault_hook(nullptr);
  EXPECT_THAT(outcome(result), HasSubstr("Failed to obliterate payload from pack store."));
  // The tombstone is in place before zeroing is tried, so the record counts while the payload does
  // not, and the entry stays obliterated despite the error.
  EXPECT_EQ(counts.records.load(), 1u);
  EXPECT_EQ(counts.payloads.load(), 0u);
  EXPECT_EQ(header_of(*store, partition(1), address), kTombstone);
}

}  // namespace
}  // namespace vesk::storage
