// The child cursors: chain order across blocks, empty listings, a child naming another parent, a
// looping chain, a name that cannot be read, and the text form of a child chain; and the order in
// which the walks pair the children of two sides.
#include "revision/state/node_child_iterators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "state_fixture.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

class ChildIterators : public ::testing::Test {
 protected:
  NodeId node(const Node& record, std::string_view name, NodeId parent) { return add(state, *repo, record, name, parent); }

  template <class F>
  void edit(NodeId id, F&& change) {
    auto block = run(get_node_block(state, *repo, node_block_of(id)));
    ASSERT_TRUE(block.has_value());
    (*block)->with_write([&](NodeBlockData& data) {
      Node record = data.node(node_slot_of(id));
      change(record);
      data.set_node(node_slot_of(id), record);
    });
  }

  // The ids the plain cursor yields, and the error that ended it, if any.
  std::pair<std::vector<NodeId>, std::optional<error_set::Traced<error_set::StateError>>> plain(NodeId parent) {
    return run([&]() -> asio::awaitable<
                         std::pair<std::vector<NodeId>, std::optional<error_set::Traced<error_set::StateError>>>> {
      std::vector<NodeId> ids;
      auto cursor = co_await StateNodeChildrenIterator::create(state, repo, parent);
      if (!cursor) co_return std::pair(ids, std::optional(std::move(cursor.error())));
      for (;;) {
        auto child = co_await cursor->next();
        if (!child) co_return std::pair(ids, std::optional(std::move(child.error())));
        if (!*child) co_return std::pair(ids, std::optional<error_set::Traced<error_set::StateError>>());
        ids.push_back((*child)->id);
      }
    }());
  }

  std::vector<std::string> named(NodeId parent) {
    return run([&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> names;
      auto cursor = co_await StateNodeChildrenWithNameIterator::create(state, repo, parent);
      EXPECT_TRUE(cursor.has_value());
      if (!cursor) co_return names;
      for (;;) {
        auto child = co_await cursor->next();
        EXPECT_TRUE(child.has_value());
        if (!child || !*child) co_return names;
        names.emplace_back((*child)->name);
      }
    }());
  }

  std::string describe(NodeId id) { return run(describe_child_chain(state, *repo, id)); }

  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
};

TEST_F(ChildIterators, NothingIsListedBelowNoNodeAFileOrAnEmptyDirectory) {
  const NodeId file = node(file_record("f"), "f", kRootNode);
  const NodeId empty = node(directory_record("d"), "d", kRootNode);
  for (NodeId parent : {kNoNode, file, empty}) {
    auto [ids, error] = plain(parent);
    EXPECT_TRUE(ids.empty()) << parent;
    EXPECT_FALSE(error.has_value()) << parent;
  }
  EXPECT_EQ(describe(empty), "<empty>");
}

TEST_F(ChildIterators, ChildrenComeInChainOrderAcrossBlocks) {
  const NodeId dir = node(directory_record("dir"), "dir", kRootNode);
  std::vector<NodeId> created;
  for (int i = 0; i < 520; ++i) created.push_back(node(file_record("f" + std::to_string(i)), "f" + std::to_string(i), dir));
  auto [ids, error] = plain(dir);
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(ids, std::vector<NodeId>(created.rbegin(), created.rend()));
  EXPECT_NE(node_block_of(ids.front()), node_block_of(ids.back()));
  const auto names = named(dir);
  ASSERT_EQ(names.size(), 520u);
  EXPECT_EQ(names.front(), "f519");
  EXPECT_EQ(names.back(), "f0");
}

TEST_F(ChildIterators, AChildNamingAnotherParentEndsTheListing) {
  const NodeId dir = node(directory_record("dir"), "dir", kRootNode);
  const NodeId last = node(file_record("c"), "c", dir);
  const NodeId wrong = node(file_record("b"), "b", dir);
  const NodeId first = node(file_record("a"), "a", dir);
  edit(wrong, [](Node& n) { n.parent = 77; });
  auto [ids, error] = plain(dir);
  EXPECT_EQ(ids, std::vector<NodeId>{first});
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(error->inner.is<error_set::InvalidNodeHierarchy>());
  const auto hierarchy = error->inner.value().hierarchy();
  EXPECT_EQ(hierarchy.node, wrong);
  EXPECT_EQ(hierarchy.expected_parent, dir);
  EXPECT_EQ(hierarchy.actual_parent, 77u);
  (void)last;
}

TEST_F(ChildIterators, ALoopingChainIsRefused) {
  const NodeId dir = node(directory_record("dir"), "dir", kRootNode);
  const NodeId n7 = node(file_record("c"), "c", dir);
  const NodeId n6 = node(file_record("b"), "b", dir);
  const NodeId n5 = node(file_record("a"), "a", dir);
  edit(n7, [&](Node& n) { n.sibling = n6; });
  auto [ids, error] = plain(dir);
  EXPECT_EQ(ids, (std::vector<NodeId>{n5, n6, n7}));
  ASSERT_TRUE(error.has_value());
  ASSERT_TRUE(error->inner.is<error_set::InvalidNodeHierarchy>());
  const auto hierarchy = error->inner.value().hierarchy();
  EXPECT_EQ(hierarchy.node, n6);
  EXPECT_EQ(hierarchy.expected_parent, dir);
  EXPECT_EQ(hierarchy.actual_parent, n6);
}

TEST_F(ChildIterators, AChildWhoseNameCannotBeReadIsSkippedWithAWarning) {
  const NodeId dir = node(directory_record("dir"), "dir", kRootNode);
  node(file_record("c"), "c", dir);
  const NodeId broken = node(file_record("b"), "b", dir);
  const NodeId first = node(file_record("a"), "a", dir);
  edit(broken, [](Node& n) { n.name_offset = 1u << 20; });
  LogCapture logs(base::LogLevel::Warn);
  EXPECT_EQ(named(dir), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(logs.contains(fmt::format("Skipping node {} with invalid name: ", broken)));
  EXPECT_EQ(plain(dir).first.size(), 3u);

  // A last child that cannot be named ends the listing in the same step.
  edit(first, [](Node& n) { n.name_offset = 1u << 20; });
  edit(broken, [&](Node& n) { n.name_offset = 0; n.name_length = 0; n.sibling = 0; });
  edit(dir, [&](Node& n) { n.child = first; });
  edit(first, [](Node& n) { n.sibling = 0; });
  EXPECT_TRUE(named(dir).empty());
}

TEST_F(ChildIterators, TheChildChainAsText) {
  const NodeId dir = node(directory_record("dir"), "dir", kRootNode);
  std::vector<NodeId> ids;
  for (int i = 0; i < 64; ++i) ids.insert(ids.begin(), node(file_record("f" + std::to_string(i)), "f" + std::to_string(i), dir));
  std::string expected;
  for (NodeId id : ids) expected += (expected.empty() ? "" : " -> ") + std::to_string(id);
  EXPECT_EQ(describe(dir), expected);
  const NodeId extra = node(file_record("g"), "g", dir);
  EXPECT_EQ(describe(dir), std::to_string(extra) + " -> " + expected.substr(0, expected.rfind(" -> ")) +
                               " -> …(truncated)");
  EXPECT_EQ(describe(make_node_id(9, 1)), "<parent block unreadable>");
  edit(extra, [](Node& n) { n.sibling = make_node_id(9, 1); });
  EXPECT_EQ(describe(dir), std::to_string(extra) + " -> " + std::to_string(make_node_id(9, 1)) + " -> <unreadable>");
}

// Many entries of few hashes, listed with rising ids: a sort that is not stable reorders entries
// of one hash once there are more than a handful of them.
TEST(NodeEntryOrder, EntriesOfOneHashKeepTheOrderTheyWereListedIn) {
  constexpr uint64_t kHashes[] = {0xC0FFEE, 7, 0xFFFFFFFFFFFFFFFF, 7, 0xC0FFEE};
  std::vector<NodeEntry> entries;
  for (NodeId id = 1; id <= 200; ++id) entries.push_back(NodeEntry{kHashes[(id * 7) % 5], id});
  sort_entries_by_name_hash(entries);
  ASSERT_EQ(entries.size(), 200u);
  for (size_t i = 1; i < entries.size(); ++i) {
    const NodeEntry& before = entries[i - 1];
    const NodeEntry& after = entries[i];
    ASSERT_LE(before.name_hash, after.name_hash) << i << ": the hash is compared as an unsigned number";
    if (before.name_hash == after.name_hash) {
      EXPECT_LT(before.id, after.id) << i;
    }
  }
  EXPECT_EQ(entries.front().name_hash, 7u);
  EXPECT_EQ(entries.back().name_hash, 0xFFFFFFFFFFFFFFFFu);
}

// Listings of every size the sort treats its own way (a few, placed by the top byte of the hash,
// one byte holding too many, too many to place), with names hashed alike spread among them: the
// order is the one a stable merge sort gives.
TEST(NodeEntryOrder, EveryListingSizeSortsAsAStableMergeDoes) {
  struct Case {
    size_t count;
    uint64_t hash_mask;  // the bits of a random hash kept: few kept, many entries of one byte
  };
  const Case cases[] = {{0, ~0ull}, {1, ~0ull}, {2, ~0ull}, {16, ~0ull}, {17, ~0ull}, {100, ~0ull},
                        {4096, ~0ull}, {4097, ~0ull}, {300, 0xFF00000000000000ull}, {300, 0x0300000000000001ull}};
  std::mt19937_64 random(119);
  for (const Case& c : cases) {
    std::vector<NodeEntry> entries;
    for (NodeId id = 1; id <= c.count; ++id) {
      // Every fourth entry repeats a hash met before it, as names that differ in letter case do.
      const bool repeat = id % 4 == 0 && !entries.empty();
      const uint64_t hash = repeat ? entries[random() % entries.size()].name_hash : random() & c.hash_mask;
      entries.push_back(NodeEntry{hash, id});
    }
    std::vector<NodeEntry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const NodeEntry& a, const NodeEntry& b) { return a.name_hash < b.name_hash; });
    sort_entries_by_name_hash(entries);
    EXPECT_EQ(entries, expected) << c.count << " entries, hash mask " << std::hex << c.hash_mask;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
