// Dump and obliterate of one stored address: the dump event with the store's entry values (also
// for an address the store does not hold), and the obliterate's local removal, its counts, and the
// failures that send no event.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "revision/file/file_dump.h"
#include "revision/file/file_obliterate.h"
#include "storage/obliterate_counts.h"
#include "storage/write/support/memory_store.h"
#include "file_query_fixture.h"

namespace vesk::revision::testing {
namespace {

// A content store whose obliterate counts what it is asked for, or fails.
class ObliteratingStore final : public storage::testing::MemoryStore {
 public:
  // The failure is decided first, so a refused call leaves `asked` and the counts untouched. The
  // two counts grow by different amounts, 2 and 1, so a mix-up between them shows in the event.
  asio::awaitable<storage::StoreResult<void>> obliterate(storage::PartitionId, base::AddressWithId address,
                                                         std::shared_ptr<storage::ObliterateCounts> counts) override {
    if (fail) co_return std::unexpected(storage::store_error("store refused"));
    asked = address;
    counts->records += 2;
    counts->payloads += 1;
    co_return storage::StoreResult<void>{};
  }
  bool fail = false;
  base::AddressWithId asked;
};

// The address and its id are filled with different bytes, so that code confusing the two fails the
// comparison. No test stores content under this address.
base::AddressWithId some_address() {
  base::AddressWithId address;
  address.address.bytes.fill(0xAB);
  address.id.bytes.fill(0x5C);
  return address;
}

// The content is 15 bytes long, newline included. A full match in the answer appears in the event
// as the number 3.
TEST_F(FileQueryTest, DumpReportsTheEntryOfAStoredAddressByteForByte) {
  const Node file = stored_file("f.txt", "dumped content\n");
  auto answer = run(dump_address(repository, file.address));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->match, storage::QueryMatch::MatchFull);
  const auto dumps = events_of(VESK_EVENT_FILE_DUMP);
  ASSERT_EQ(dumps.size(), 1u);
  VeskFileDumpEventData data;
  // The recorder does not unpack this event type, so the payload is copied out of the raw event.
  std::memcpy(&data, dumps[0].raw.data.bytes, sizeof data);
  EXPECT_EQ(std::memcmp(data.address.address.bytes, file.address.address.bytes.data(), 32), 0);
  EXPECT_EQ(std::memcmp(data.address.id.bytes, file.address.id.bytes.data(), 16), 0);
  EXPECT_EQ(data.size_content, 15u);
  EXPECT_EQ(data.query_match, 3);
}

// An address the store lacks is an answer and not an error: the call succeeds and the event
// carries match 0.
TEST_F(FileQueryTest, DumpOfAnUnknownAddressStillSendsItsEvent) {
  ASSERT_TRUE(run(dump_address(repository, some_address())).has_value());
  const auto dumps = events_of(VESK_EVENT_FILE_DUMP);
  ASSERT_EQ(dumps.size(), 1u);
  VeskFileDumpEventData data;
  std::memcpy(&data, dumps[0].raw.data.bytes, sizeof data);
  EXPECT_EQ(data.query_match, 0);
}

class ObliterateTest : public FileQueryTest {
 protected:
  // This member hides the fixture's `store` method. It must be declared before `offline`, whose
  // initializer passes it on. Both share the one object, so a test can set `fail` or read `asked`
  // after the context is built.
  std::shared_ptr<ObliteratingStore> store = std::make_shared<ObliteratingStore>();
  RepositoryRef offline = std::make_shared<RepositoryContext>(new_repository_context(
      std::nullopt, store, std::make_shared<CountingMutableStore>(), id_of(0x5A), id_of(0x11),
      connection_state::Offline{}, nullptr, true));
};

TEST_F(ObliterateTest, OfflineRemovesLocallyAndReportsTheCounts) {
  ASSERT_TRUE(run(obliterate_address(offline, some_address())).has_value());
  EXPECT_EQ(store->asked, some_address());
  const auto removed = events_of(VESK_EVENT_FILE_OBLITERATE);
  ASSERT_EQ(removed.size(), 1u);
  VeskFileObliterateEventData data;
  std::memcpy(&data, removed[0].raw.data.bytes, sizeof data);
  EXPECT_EQ(std::memcmp(data.address.id.bytes, some_address().id.bytes.data(), 16), 0);
  // The removed payloads come from the store's `records` count and the unreferenced ones from its
  // `payloads` count.
  EXPECT_EQ(data.payloads_removed, 2u);
  EXPECT_EQ(data.payloads_unreferenced, 1u);
}

// The error text must hold the full address with its id, so that a caller can tell which removal
// failed. The event is sent only after the store has succeeded, so none is expected here.
TEST_F(ObliterateTest, ALocalFailureNamesTheAddressAndSendsNoEvent) {
  store->fail = true;
  auto result = run(obliterate_address(offline, some_address()));
  ASSERT_FALSE(result.has_value());
  const std::string text = error_set::traced_to_string(result.error());
  EXPECT_NE(text.find("Failed to obliterate an address: " + base::address_with_id_to_string(some_address())),
            std::string::npos)
      << text;
  EXPECT_TRUE(events_of(VESK_EVENT_FILE_OBLITERATE).empty());
}

}  // namespace
}  // namespace vesk::revision::testing
