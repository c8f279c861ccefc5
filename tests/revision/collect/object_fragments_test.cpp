#include "revision/collect/object_fragments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "error_set/traced_text.h"
#include "revision/collect/state_tasks.h"
#include "store_objects.h"

namespace vesk::revision {
namespace {

using Listed = std::optional<std::vector<base::AddressWithId>>;
using testing::StoreObjects;

Listed collect(const std::shared_ptr<StoreObjects>& repository, base::AddressWithId address,
               bool skip_flagged = false) {
  auto collected = base::block_on(collect_object_fragments(repository, address, skip_flagged));
  EXPECT_TRUE(collected) << error_set::traced_debug_string(collected.error());
  return collected ? *collected : Listed{};
}

base::AddressWithId unknown(uint8_t seed) {
  base::AddressWithId address;
  address.address.bytes.fill(seed);
  return address;
}

// The first `count` entries in any order (tasks finish in any order), then the rest in order.
void expect_listed(const Listed& listed, std::vector<base::AddressWithId> unordered,
                   const std::vector<base::AddressWithId>& ordered_tail) {
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), unordered.size() + ordered_tail.size());
  std::vector<base::AddressWithId> head(listed->begin(), listed->begin() + unordered.size());
  std::sort(head.begin(), head.end());
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(head, unordered);
  EXPECT_TRUE(std::equal(ordered_tail.begin(), ordered_tail.end(), listed->begin() + unordered.size()));
}

TEST(ObjectFragments, PlainObjectsAndUnknownAddressesListThemselves) {
  auto repository = std::make_shared<StoreObjects>();
  const auto leaf = repository->put_leaf(1);
  expect_listed(collect(repository, leaf), {}, {leaf});
  expect_listed(collect(repository, unknown(9)), {}, {unknown(9)});
}

TEST(ObjectFragments, FlaggedEntriesAreSkippedOnlyWhenAsked) {
  auto repository = std::make_shared<StoreObjects>();
  const auto fetched = repository->put_leaf(2, storage::kEntryRemoteHeld);
  EXPECT_EQ(collect(repository, fetched, true), std::nullopt);
  expect_listed(collect(repository, fetched, false), {}, {fetched});

  // Flagged under another id: the store matches less than fully, so the entry is listed.
  base::AddressWithId other_id = fetched;
  other_id.id.bytes[0] = 0xEE;
  expect_listed(collect(repository, other_id, true), {}, {other_id});
}

TEST(ObjectFragments, AListYieldsItsPartsThenItself) {
  auto repository = std::make_shared<StoreObjects>();
  const auto a = repository->put_leaf(1), b = repository->put_leaf(2), c = repository->put_leaf(3);
  const auto list = repository->put_list({a, b, c});
  expect_listed(collect(repository, list), {a, b, c}, {list});
}

TEST(ObjectFragments, StrayBytesAfterTheLastReferenceAreIgnored) {
  auto repository = std::make_shared<StoreObjects>();
  const auto list = repository->put_list({unknown(4), unknown(5)}, 5);  // 85 bytes
  // The parts carry the list's id.
  auto part = [&](uint8_t seed) {
    auto address = unknown(seed);
    address.id = list.id;
    return address;
  };
  expect_listed(collect(repository, list), {part(4), part(5)}, {list});
}

// A fragment list held but unreadable, at the top or below another list, fails the collection and
// every runner above it: its parts would otherwise be missing from what is uploaded or fetched.
TEST(ObjectFragments, AListWhosePayloadCannotBeReadFailsTheCollection) {
  auto repository = std::make_shared<StoreObjects>();
  const auto broken = repository->put_list({repository->put_leaf(1)}, 0, true);  // fails verification
  const auto outer = repository->put_list({repository->put_leaf(2), broken});
  for (const auto& top : {broken, outer}) {
    auto collected = base::block_on(collect_object_fragments(repository, top, false));
    ASSERT_FALSE(collected);
    EXPECT_TRUE(error_set::traced_debug_string(collected.error()).find("loading fragment") != std::string::npos)
        << error_set::traced_debug_string(collected.error());
    auto run = base::block_on(run_state_tasks(repository, {repository->put_leaf(3), top}, true));
    ASSERT_FALSE(run);
    EXPECT_NE(error_set::traced_debug_string(run.error()).find("Task failure"), std::string::npos);
  }
}

TEST(ObjectFragments, NestedListsYieldInnerPartsBeforeTheInnerList) {
  auto repository = std::make_shared<StoreObjects>();
  const auto a = repository->put_leaf(1), b = repository->put_leaf(2), c = repository->put_leaf(3);
  const auto inner = repository->put_list({a, b});
  const auto outer = repository->put_list({inner, c});
  auto listed = collect(repository, outer);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ(listed->back(), outer);
  auto at = [&](const base::AddressWithId& x) { return std::find(listed->begin(), listed->end(), x) - listed->begin(); };
  EXPECT_LT(at(a), at(inner));
  EXPECT_LT(at(b), at(inner));
  EXPECT_LT(at(c), 4);
}

TEST(StateTasks, ZeroAddressesAreSkippedAndRepeatsExpandedEachTime) {
  auto repository = std::make_shared<StoreObjects>();
  base::AddressWithId zero_with_id;
  zero_with_id.id.bytes[0] = 1;
  const auto leaf = repository->put_leaf(1);
  auto empty = base::block_on(run_state_tasks(repository, {base::AddressWithId{}, zero_with_id}, false));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto twice = base::block_on(run_state_tasks(repository, {leaf, leaf}, false));
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, (std::vector<base::AddressWithId>{leaf, leaf}));
}

TEST(StateTasks, FlaggedEntriesAreLeftOutWhileTheirFragmentsAreListed) {
  auto repository = std::make_shared<StoreObjects>();
  const auto a = repository->put_leaf(1), fetched = repository->put_leaf(2, storage::kEntryRemoteHeld);
  const auto flagged_list = [&] {
    std::vector<uint8_t> bytes(2 * storage::kFragmentReferenceBytes, 0);
    storage::write_fragment_list_entry(bytes, 0, {a.address, 0});
    storage::write_fragment_list_entry(bytes, 1, {fetched.address, 100});
    return repository->put(bytes, storage::FRAGMENT_FLAG_FRAGMENTED | storage::kEntryRemoteHeld);
  }();
  for (bool filter : {false, true}) {
    auto expanded = base::block_on(run_state_tasks(repository, {flagged_list, a}, filter));
    ASSERT_TRUE(expanded) << filter;
    std::sort(expanded->begin(), expanded->end());
    std::vector<base::AddressWithId> expected{a, a};
    if (!filter) expected.insert(expected.end(), {fetched, flagged_list});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*expanded, expected) << filter;
  }
}

// A repository whose store cannot even be reached: every expansion task ends abnormally.
class UnreachableObjects final : public RepositoryObjects {
 public:
  storage::StoreHandle immutable_store() const override { throw std::runtime_error("store gone"); }
  base::Id16 repository_id() const override { return {}; }
  storage::StoreOptions store_options() const override { return {}; }
  storage::RemoteSource remote_session_source() const override { return nullptr; }
};

TEST(StateTasks, ATaskThatEndsAbnormallyFailsTheCall) {
  auto repository = std::make_shared<UnreachableObjects>();
  auto expanded = base::block_on(run_state_tasks(repository, {unknown(1), unknown(2)}, true));
  ASSERT_FALSE(expanded);
  EXPECT_NE(error_set::traced_debug_string(expanded.error()).find("Task failure"), std::string::npos);
}

TEST(StateTasks, ManyItemsAllComeBack) {
  auto repository = std::make_shared<StoreObjects>();
  std::vector<base::AddressWithId> items;
  for (int i = 0; i < 2500; ++i) {
    base::AddressWithId item;
    item.address.bytes[0] = uint8_t(i);
    item.address.bytes[1] = uint8_t(i >> 8);
    item.address.bytes[2] = 1;
    items.push_back(item);
  }
  auto expanded = base::block_on(run_state_tasks(repository, items, false));
  ASSERT_TRUE(expanded);
  std::sort(expanded->begin(), expanded->end());
  std::sort(items.begin(), items.end());
  EXPECT_EQ(*expanded, items);
}

}  // namespace
}  // namespace vesk::revision
