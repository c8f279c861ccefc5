// The content-address query: the local finding with its presence code and entry values, the
// payload read back and checked before a fragment list is followed, the server's answers (checked
// the same way), the recursion into fragment lists and its depth limit, and the only failures that
// end the query.
#include "revision/repository/address_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/call_event.h"
#include "revision/content/storage_bridge.h"
#include "storage/fragment/fragment_list.h"
#include "../content/content_fixture.h"
#include "../util/log_capture.h"
#include "vesk/events.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// Guards the appends made in `record`, as findings may be reported while several entries are being
// queried. The tests read the list without it, once the query has returned.
std::mutex seen_mutex;
// One list for the whole process, because the event sender is a plain function that has no access
// to the fixture. SetUp empties it for each test, and tests that query repeatedly clear it in
// between.
std::vector<VeskRepositoryStoreImmutableQueryEventData>& seen() {
  static std::vector<VeskRepositoryStoreImmutableQueryEventData> events;
  return events;
}

// Copies each finding out of the event, so the tests don't depend on how long the payload lives.
// The ASSERT returns from this function alone: an event of another type marks the test as failed
// and is not recorded.
void record(const VeskEvent& event, std::shared_ptr<const void>) {
  ASSERT_EQ(event.type, VESK_EVENT_STORE_IMMUTABLE_QUERY);
  auto data = vesk_test::event_payload<VeskRepositoryStoreImmutableQueryEventData>(event);
  std::lock_guard guard(seen_mutex);
  seen().push_back(data);
}

// Converts the address of the public event structure, 32 hash bytes and 16 id bytes, into the
// internal type so that it can be compared with what was stored.
base::AddressWithId address_in(const VeskRepositoryStoreImmutableQueryEventData& data) {
  base::AddressWithId out;
  std::memcpy(out.address.bytes.data(), data.address.address.bytes, 32);
  std::memcpy(out.id.bytes.data(), data.address.id.bytes, 16);
  return out;
}

// A server whose query answers are scripted; an empty script gives an answer without results.
class ScriptedServer final : public storage::testing::MemoryRemote {
 public:
  // Ignores which addresses are asked for: every query gets the same scripted bytes. Fragments
  // themselves come from what a test inserted into MemoryRemote, so the answer and the held
  // content can be made to disagree.
  storage::Task<storage::TransportResult<std::vector<uint8_t>>> query(uint32_t,
                                                                      std::vector<base::AddressWithId>) override {
    ++queries;
    co_return answer;
  }
  std::vector<uint8_t> answer;
  // Lets a test prove that the server was not asked, by comparing the count before and after.
  std::atomic<int> queries{0};
};

// A content store whose lookup of one address fails.
class OneFailingLookup final : public storage::testing::MemoryStore {
 public:
  storage::Task<storage::StoreResult<storage::QueryAnswer>> query(storage::PartitionId partition,
                                                                  base::AddressWithId address,
                                                                  storage::QueryMatch mode) override {
    // Only the lookup of this one address fails; others are passed on to the normal in-memory
    // store.
    if (address == failing) co_return std::unexpected(storage::store_error("lookup failed"));
    co_return co_await storage::testing::MemoryStore::query(partition, address, mode);
  }
  base::AddressWithId failing;
};

// The put_ helpers store fragments and return their addresses, `query` runs one address query, and
// the findings arrive in seen() through the event sender installed in SetUp. Lists are built from
// the leaves upward, since the address of a list is the hash of the addresses it contains.
class AddressQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen().clear();
    base::set_call_event_sender(&record);
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // All fragments of this fixture share one id. Entries of a list carry no id of their own, so
  // they can be found again only if they were stored under the id of the list.
  base::Id16 content_id() const {
    base::Id16 id;
    id.bytes.fill(0x3C);
    return id;
  }

  // Stores a raw leaf locally and gives its address.
  base::AddressWithId put_leaf(const std::vector<uint8_t>& payload) {
    // The address is the real hash of the payload, which is what the check before following a list
    // compares.
    const base::AddressWithId address{base::hash_bytes_blake3(payload), content_id()};
    put(address, storage::Fragment{0, uint32_t(payload.size()), payload.size()}, payload);
    return address;
  }
  // Writes only the address of each part; its id is dropped. The second value is simply the index
  // times 100, so three parts get 0, 100 and 200, and no test here reads it back.
  std::vector<uint8_t> list_of(const std::vector<base::AddressWithId>& parts) {
    std::vector<uint8_t> list(parts.size() * storage::kFragmentReferenceBytes);
    for (size_t i = 0; i < parts.size(); ++i) {
      storage::write_fragment_list_entry(list, i, storage::FragmentReference{parts[i].address, i * 100});
    }
    return list;
  }
  // The flag marks the payload as references rather than content. The content size is set to ten
  // times the payload size, so the two values of a list differ, while those of a leaf are equal.
  static storage::Fragment list_header(const std::vector<uint8_t>& list) {
    return storage::Fragment{storage::FRAGMENT_FLAG_FRAGMENTED, uint32_t(list.size()), list.size() * 10};
  }
  base::AddressWithId put_list(const std::vector<base::AddressWithId>& parts) {
    const std::vector<uint8_t> list = list_of(parts);
    const base::AddressWithId address{base::hash_bytes_blake3(list), content_id()};
    put(address, list_header(list), list);
    return address;
  }
  void put(const base::AddressWithId& address, storage::Fragment header, const std::vector<uint8_t>& payload) {
    // Falls back to `store` while `store_into` is unset. A test that redirects it has to build its
    // own repository over that store too, because `query` reads from `store`.
    storage::StoreHandle target = store_into ? store_into : storage::StoreHandle(store);
    auto stored = run(target->put(to_partition(repository_id()), address, header,
                                  std::span<const uint8_t>(payload), false));
    ASSERT_TRUE(stored.has_value());
  }

  // Without `connected` the repository gets no connection, so the local store alone can answer
  // even when `local_only` is false.
  Result<void, error_set::CallError> query(const base::AddressWithId& address, bool local_only, bool recurse,
                                           bool connected = false) {
    auto repository = make_repository(store, repository_id(), {}, connected ? connection : nullptr);
    return run(query_immutable_address(repository, AddressQuery{address, local_only, recurse, false}));
  }

  std::shared_ptr<storage::LocalImmutableStore> store = memory_store();
  storage::StoreHandle store_into;  // where the fragments go when not `store`
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  // Has to be declared after `server`, since members are initialized in order and the connection
  // is made from it.
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>(server);
};

TEST_F(AddressQueryTest, ALocalFindingCarriesThePresenceCodeAndTheEntryValues) {
  const auto held = put_leaf({1, 2, 3, 4, 5});
  base::AddressWithId absent = held;
  // Flipping the first hash byte gives an address of the right form, with the same id, that
  // nothing was stored under.
  absent.address.bytes[0] ^= 0xFF;
  LogCapture logs;
  ASSERT_TRUE(query(held, false, false).has_value());
  ASSERT_TRUE(query(absent, false, false).has_value());

  ASSERT_EQ(seen().size(), 2u) << "without a remote only the local store answers";
  EXPECT_EQ(address_in(seen()[0]), held);
  EXPECT_EQ(seen()[0].remote, 0);
  EXPECT_EQ(seen()[0].status, 0u) << "a full match";
  EXPECT_EQ(seen()[0].has_payload, 1);
  EXPECT_EQ(seen()[0].nested, 0);
  EXPECT_TRUE(seen()[0].flags & storage::kEntryPayloadLocal);
  EXPECT_EQ(seen()[0].size_payload, 5u);
  EXPECT_EQ(seen()[0].size_content, 5u);
  EXPECT_TRUE(logs.contains("- payload 5 bytes"));

  EXPECT_EQ(address_in(seen()[1]), absent);
  EXPECT_EQ(seen()[1].status, 3u) << "no match at all";
  EXPECT_EQ(seen()[1].has_payload, 0);
  EXPECT_EQ(seen()[1].size_payload, 0u);
}

TEST_F(AddressQueryTest, FragmentListsAreFollowedOnlyWithRecursion) {
  const auto first = put_leaf({1, 1, 1});
  const auto second = put_leaf({2, 2, 2, 2});
  const auto inner = put_list({second});
  // The tree is top -> {first, inner} and inner -> {second}, so recursion adds three findings to
  // that of the top.
  const auto top = put_list({first, inner});

  ASSERT_TRUE(query(top, true, false).has_value());
  EXPECT_EQ(seen().size(), 1u);

  seen().clear();
  ASSERT_TRUE(query(top, true, true).has_value());
  ASSERT_EQ(seen().size(), 4u) << "the list, both entries, and the entry of the nested list";
  EXPECT_EQ(address_in(seen()[0]), top);
  EXPECT_EQ(seen()[0].nested, 0);
  std::vector<base::AddressWithId> nested;
  for (size_t i = 1; i < seen().size(); ++i) {
    EXPECT_EQ(seen()[i].nested, 1);
    EXPECT_EQ(seen()[i].status, 0u);
    nested.push_back(address_in(seen()[i]));
  }
  // Entries may be reported in another order than the list has, so both sides are sorted before
  // the comparison.
  std::sort(nested.begin(), nested.end());
  std::vector<base::AddressWithId> expected{first, second, inner};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(nested, expected) << "entries keep the id of the list they were found in";
}

TEST_F(AddressQueryTest, APayloadThatDoesNotMatchItsAddressIsNotFollowed) {
  const auto leaf = put_leaf({7, 7, 7});
  const std::vector<uint8_t> list = list_of({leaf});
  // The address is the hash of the single byte 9, while the payload stored under it is a
  // well-formed list. Following it would add a finding for the leaf, making two events instead of
  // one.
  base::AddressWithId wrong{base::hash_bytes_blake3(std::vector<uint8_t>{9}), content_id()};
  put(wrong, list_header(list), list);
  LogCapture logs;
  ASSERT_TRUE(query(wrong, true, true).has_value());
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].has_payload, 1) << "the local finding is still reported";
  EXPECT_FALSE(logs.contains("Loaded fragment"));
}

TEST_F(AddressQueryTest, TheServersAnswerBecomesTheRemoteFinding) {
  const std::vector<uint8_t> payload{4, 4, 4, 4};
  const base::AddressWithId address{base::hash_bytes_blake3(payload), content_id()};
  // The server holds the fragment in every case, but only the answer byte 0 leads to its payload
  // being reported.
  server->insert(address, storage::Fragment{0, 4, 4}, payload);
  struct Case {
    std::vector<uint8_t> answer;
    uint32_t status;
    uint32_t size_payload;
  };
  // Maps the answer byte to the reported status: 0 and 1 stay as they are, 2 becomes 3, and 0xFF,
  // a value outside these, is reported as 3 as well. Just the first row has a payload, of 4 bytes.
  const std::vector<Case> cases = {{{0}, 0, 4}, {{1}, 1, 0}, {{2}, 3, 0}, {{0xFF}, 3, 0}};
  for (const auto& c : cases) {
    seen().clear();
    server->answer = c.answer;
    ASSERT_TRUE(query(address, false, false, true).has_value());
    ASSERT_EQ(seen().size(), 2u) << int(c.answer[0]);
    EXPECT_EQ(seen()[0].remote, 0);
    EXPECT_EQ(seen()[1].remote, 1);
    EXPECT_EQ(seen()[1].status, c.status) << int(c.answer[0]);
    EXPECT_EQ(seen()[1].size_payload, c.size_payload);
    EXPECT_EQ(seen()[1].has_payload, c.size_payload != 0 ? 1 : 0);
  }
}

TEST_F(AddressQueryTest, AListFetchedFromTheServerIsFollowed) {
  // The leaf lies in the local store and the list only on the server, so reaching the leaf proves
  // that the fetched list was read.
  const auto leaf = put_leaf({5, 5});
  const std::vector<uint8_t> list = list_of({leaf});
  const base::AddressWithId address{base::hash_bytes_blake3(list), content_id()};
  server->insert(address, list_header(list), list);
  server->answer = {0};
  ASSERT_TRUE(query(address, false, true, true).has_value());
  // The number is a lower bound because the leaf is asked of the server as well, which can add a
  // remote finding after the local one.
  ASSERT_GE(seen().size(), 3u);
  EXPECT_EQ(seen()[0].status, 3u) << "not held here";
  EXPECT_EQ(seen()[1].remote, 1);
  EXPECT_EQ(address_in(seen()[2]), leaf);
  EXPECT_EQ(seen()[2].nested, 1);
  EXPECT_EQ(connection->sessions.load(), 1) << "the entries' queries share the session of the first";
}

TEST_F(AddressQueryTest, AServerFragmentWithoutTheQueriedAddressIsNotFollowed) {
  const base::AddressWithId queried{base::hash_bytes_blake3(std::vector<uint8_t>{1}), content_id()};
  // The list names the very address it is served under, so following it without the check would
  // lead back to the same query again and again.
  const std::vector<uint8_t> naming_itself = list_of({queried});
  server->insert(queried, list_header(naming_itself), naming_itself);
  server->answer = {0};
  LogCapture logs;
  ASSERT_TRUE(query(queried, false, true, true).has_value());
  ASSERT_EQ(seen().size(), 2u) << "the local and the remote finding, nothing below them";
  // The scripted answer says the address is held, yet the payload is not counted, because its hash
  // is a different one.
  EXPECT_EQ(seen()[1].has_payload, 0);
  EXPECT_TRUE(logs.contains("does not have that address"));
}

TEST_F(AddressQueryTest, ListsDeeperThanAFragmentTreeMayReachFailTheQuery) {
  base::AddressWithId below = put_leaf({8});
  // Each round wraps the previous address in a new list held by the server alone. After eleven
  // rounds `below` is the outermost list; counted from 0 the lists take depths 0 to 10, and the
  // leaf would be at 11.
  for (int level = 0; level < 11; ++level) {
    const std::vector<uint8_t> list = list_of({below});
    below = base::AddressWithId{base::hash_bytes_blake3(list), content_id()};
    server->insert(below, list_header(list), list);
  }
  server->answer = {0};
  auto result = query(below, false, true, true);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(error_set::traced_to_string(result.error()).find("fragment tree recursion depth exceeded 10"),
            std::string::npos)
      << error_set::traced_to_string(result.error());
  // Each list gives a local and a remote finding, 11 * 2 = 22; the limit is hit before the leaf is
  // looked up.
  EXPECT_EQ(seen().size(), 22u) << "two findings for each of the eleven lists, none for the leaf";
}

TEST_F(AddressQueryTest, AnEmptyServerAnswerIsLoggedAndLocalOnlyNeverAsks) {
  const auto leaf = put_leaf({3});
  LogCapture logs;
  // The leaf is held locally, yet the server is still asked: the logged complaint about its empty
  // answer shows that. The query succeeds with the local finding alone.
  server->answer = {};
  ASSERT_TRUE(query(leaf, false, false, true).has_value());
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_TRUE(logs.contains("Server failed to respond with a valid result to fragment query"));

  seen().clear();
  // The first query has already raised the counter, so the check compares with this value instead
  // of zero.
  const int asked = server->queries.load();
  ASSERT_TRUE(query(leaf, true, false, true).has_value());
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(server->queries.load(), asked);
}

TEST_F(AddressQueryTest, AFailingEntryFailsTheQueryOnceEveryOtherEntryWasQueried) {
  auto failing_store = std::make_shared<OneFailingLookup>();
  store_into = failing_store;
  std::vector<base::AddressWithId> parts;
  // The payloads run from {0, 1} to {149, 150}. All differ, so there are 150 distinct addresses
  // and exactly one of them can be made to fail.
  for (uint8_t i = 0; i < 150; ++i) parts.push_back(put_leaf({i, uint8_t(i + 1)}));
  failing_store->failing = parts[20];
  const auto list = put_list(parts);
  // Built here rather than through `query`, which would read the fixture's `store`, where none of
  // these fragments are.
  auto repository = make_repository(failing_store, repository_id(), {}, nullptr);
  auto result = run(query_immutable_address(repository, AddressQuery{list, true, true, false}));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(error_set::traced_to_string(result.error()).find("lookup failed"), std::string::npos);
  // One finding for the list and 149 for the entries that worked. An early stop at entry 20 would
  // leave fewer.
  EXPECT_EQ(seen().size(), 150u) << "the list and every entry but the failing one";
}

TEST_F(AddressQueryTest, AFailingLocalLookupEndsTheQuery) {
  auto failing = std::make_shared<storage::testing::MemoryStore>();
  // Every lookup fails here, beginning with that of the queried address itself, so no finding is
  // reported at all, unlike when one entry of a list fails.
  failing->fail_queries = true;
  auto repository = make_repository(failing, repository_id(), {}, nullptr);
  auto result = run(query_immutable_address(repository, AddressQuery{}));
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(error_set::traced_to_string(result.error()).find("Unable to query immutable store"), std::string::npos);
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace vesk::revision::testing
