// Node blocks in memory: slot hand-out and release, storing and reading names, compaction, and the
// parent and cycle check of child walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/node/child_walk_check.h"
#include "revision/node/node_block.h"

namespace vesk::revision {
namespace {

// Exercises a node block without any storage behind it: slots are grabbed and released, names are
// stored in the block's shared name data, and compaction rewrites that data. Most tests start from
// empty_block and set the used count or the name bytes by hand to reach the state they need.
// Storing a name returns its range, which set_name writes back into the node record, because
// reading goes through that record. The last test covers the check that child walks run on each
// step.
NodeBlockData empty_block() {
  NodeBlockData d;
  d.buffer.assign(kNodeBlockSize, 0);
  d.set_next_free_block(kNoNode);
  d.names_loaded = true;
  return d;
}

// Passes the node's current range so that the store can decide whether to reuse it. A failed
// ASSERT here leaves this helper but not the calling test.
void set_name(NodeBlockData& d, uint32_t slot, std::string_view name) {
  Node n = d.node(slot);
  auto range = d.store_node_name(slot, name, n.name_offset, n.name_length);
  ASSERT_TRUE(range.has_value());
  n.name_offset = range->first;
  n.name_length = range->second;
  d.set_node(slot, n);
}

TEST(NodeRecord, FieldsRoundTripThroughTheStoredBytes) {
  Node n{0x8001, 7, 0, 11, 12, 13, 14, 15, 0, 0x1122334455667788, 99, {}};
  n.address.address.bytes[0] = 0xAA;
  n.address.id.bytes[15] = 0xBB;
  uint8_t bytes[kNodeRecordSize] = {};
  encode_node(n, bytes);
  // The fixed offsets pin the stored layout, which a round trip alone would not: an encoder and
  // decoder that moved a field together would still agree. Values are little-endian, so 0x8001 is
  // stored as 0x01, 0x80.
  EXPECT_EQ(bytes[0], 0x01);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(bytes[8], 11);
  EXPECT_EQ(bytes[32], 0x88);
  EXPECT_EQ(bytes[48], 0xAA);
  // The id's last byte lands at 95, so its 16 bytes fill 80 to 95.
  EXPECT_EQ(bytes[95], 0xBB);
  EXPECT_EQ(decode_node(bytes), n);
}

TEST(NodeSlots, FreedSlotsComeBackLastFreedFirstAndEmptyBlocksStartOver) {
  NodeBlockData d = empty_block();
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(d.grab_node_unused(5), make_node_id(5, i));
  d.release_node_slot(5, 3);
  d.release_node_slot(5, 7);
  EXPECT_EQ(d.grab_node_unused(5), make_node_id(5, 7));
  EXPECT_EQ(d.grab_node_unused(5), make_node_id(5, 3));
  // The flag stays set although both freed slots are in use again.
  EXPECT_EQ(d.flags() & block_flags::SlotsReleased, block_flags::SlotsReleased);
  // Slot 9 is freed last, so last-freed-first would hand out 9. Slot 0 comes instead because the
  // used count fell to zero and the block started over.
  for (uint32_t i = 0; i < 10; ++i) d.release_node_slot(5, i);
  EXPECT_EQ(d.used(), 0u);
  EXPECT_EQ(d.grab_node_unused(5), make_node_id(5, 0));

  NodeBlockData root = empty_block();
  // Slot 0 of block 0 counts as taken here, so releasing slot 1 brings the count back to 1 and not
  // to 0, and the next grab gives 1 again.
  root.set_used(1);
  EXPECT_EQ(root.grab_node_unused(0), 1u);
  root.release_node_slot(0, 1);
  EXPECT_EQ(root.used(), 1u);
  EXPECT_EQ(root.grab_node_unused(0), 1u);
}

TEST(NodeSlots, AFullBlockGivesNoSlotUntilOneIsFreedAndThenReportsIt) {
  NodeBlockData d = empty_block();
  for (uint32_t i = 0; i < kSlotsPerBlock; ++i) d.grab_node_unused(2);
  EXPECT_TRUE(d.is_full());
  EXPECT_EQ(d.grab_node_unused(2), kNoNode);
  d.release_node_slot(2, 40);
  EXPECT_EQ(d.flags() & block_flags::WasFull, block_flags::WasFull);
  const Node freed = d.node(40);
  EXPECT_EQ(freed.flags, node_flags::Discarded);
  // Nothing else was free, so the freed slot has no further slot to point to.
  EXPECT_EQ(freed.sibling, kNoNode);
  EXPECT_EQ(d.grab_node_unused(2), make_node_id(2, 40));
  // Handing the slot out again clears the discarded mark and the link, leaving a default record.
  EXPECT_EQ(d.node(40), Node{});
}

TEST(NodeNames, StoredInPlaceOnlyWhenTheRangeFitsAndIsNotTheEnd) {
  // With 20 bytes of name data and a three-byte name: range 10 to 15 is long enough and is reused;
  // 15 to 20 is long enough but touches the end, so the name is appended at 20; 10 to 12 is too
  // short, so it is appended as well.
  const struct {
    uint32_t offset, length;
    std::pair<uint32_t, uint32_t> expected;
    bool appended;
  } cases[] = {
      {10, 5, {10, 3}, false},
      {15, 5, {20, 3}, true},
      {10, 2, {20, 3}, true},
  };
  for (const auto& c : cases) {
    NodeBlockData d = empty_block();
    d.names.assign(20, 'x');
    auto range = d.store_node_name(1, "abc", c.offset, c.length);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(*range, c.expected);
    EXPECT_EQ((d.flags() & block_flags::NamesChanged) != 0, c.appended);
  }
}

TEST(NodeNames, RenamingOneNodeLeavesAnotherThatSharesItsRange) {
  NodeBlockData d = empty_block();
  d.set_used(3);
  set_name(d, 1, "shared");
  Node other = d.node(1);
  d.set_node(2, other);
  // Moves the end of the data past the shared range. Without it the next rename would append
  // anyway, and the test would not show that sharing prevents reuse of a range that fits.
  set_name(d, 0, "tail");
  set_name(d, 1, "new");
  EXPECT_EQ(*d.node_name(2), "shared");
  EXPECT_EQ(*d.node_name(1), "new");
}

TEST(NodeNames, TheNameDataNeverGrowsPastItsLimit) {
  NodeBlockData d = empty_block();
  d.names.assign(kNodeNameMaxSize - 4, 'n');
  // Five bytes would pass the limit by one. The refusal must leave the data as it was, and four
  // bytes may then fill it exactly.
  auto too_long = d.store_node_name(1, "abcde", 0, 0);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(too_long.error().inner.is<error_set::Oversized>());
  EXPECT_EQ(d.names.size(), kNodeNameMaxSize - 4);
  EXPECT_TRUE(d.store_node_name(1, "abcd", 0, 0).has_value());
  EXPECT_EQ(d.names.size(), kNodeNameMaxSize);
}

TEST(NodeNames, ReadingRefusesDamagedOrUnsafeNames) {
  // The explicit length of 2 keeps the leading zero byte in the string. In the last case the
  // record claims 8 bytes while the data holds 3. An empty name is accepted.
  const struct {
    std::string bytes;
    uint32_t extra_length;
    bool ok;
  } cases[] = {
      {"file.txt", 0, true}, {"", 0, true},        {"a/b", 0, false}, {"..", 0, false},
      {"\xff\xfe", 0, false}, {std::string("\0x", 2), 0, false}, {"abc", 5, false},
  };
  for (const auto& c : cases) {
    NodeBlockData d = empty_block();
    d.names.assign(c.bytes.begin(), c.bytes.end());
    Node n;
    n.name_length = uint32_t(c.bytes.size() + c.extra_length);
    d.set_node(1, n);
    EXPECT_EQ(d.node_name(1).has_value(), c.ok) << c.bytes;
  }
}

TEST(NodeNames, CompactionKeepsEachLiveNameOnceInSlotOrder) {
  NodeBlockData d = empty_block();
  d.set_used(3);
  set_name(d, 1, "a");
  set_name(d, 2, "bb");
  set_name(d, 1, "longer");
  set_name(d, 2, "longest");
  d.compact_names();
  // Before compaction the data also holds the outgrown "a" and "bb", 16 bytes in total; 13 remain.
  // The nodes' offsets have to move along with the names, which the two reads below confirm.
  EXPECT_EQ(std::string(d.names.begin(), d.names.end()), "longerlongest");
  EXPECT_EQ(*d.node_name(1), "longer");
  EXPECT_EQ(*d.node_name(2), "longest");
  EXPECT_EQ(d.flags() & (block_flags::Changed | block_flags::NamesChanged), block_flags::Changed);

  NodeBlockData released = empty_block();
  released.set_used(2);
  set_name(released, 1, "a");
  set_name(released, 1, "bb");
  // With this flag set, compaction leaves the names alone: "a" and "bb" keep their 3 bytes, where
  // a compacted block would hold 2.
  released.set_flag_bits(block_flags::SlotsReleased);
  released.compact_names();
  EXPECT_EQ(released.names.size(), 3u);
}

TEST(ChildWalk, RefusesAForeignParentAndALoopingChain) {
  Node child;
  child.parent = 4;
  auto check = ChildWalkCheck::for_directory(4);
  EXPECT_TRUE(check_child_parent(child, 10, 4, check).has_value());
  Node stranger;
  stranger.parent = 9;
  auto wrong = check_child_parent(stranger, 11, 4, check);
  ASSERT_FALSE(wrong.has_value());
  const auto h = wrong.error().inner.value().hierarchy();
  EXPECT_EQ(h.node, 11u);
  EXPECT_EQ(h.expected_parent, 4u);
  EXPECT_EQ(h.actual_parent, 9u);

  // Starts a new check, since the state in `check` already includes earlier steps.
  auto loop = ChildWalkCheck::for_directory(4);
  const NodeId chain[] = {10, 11, 12};
  bool refused = false;
  // Each node has the right parent, so only the repetition of 10, 11, 12 can cause a refusal.
  // Twenty steps go round the loop more than six times, which leaves open at which step the check
  // notices.
  for (int step = 0; step < 20 && !refused; ++step) {
    refused = !check_child_parent(child, chain[step % 3], 4, loop).has_value();
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vesk::revision
