// The history pointers of a new revision S with parent P and merge parent M: a node P changed
// points back to P; a node changed through the merge points to the revision of M's line that last
// changed it; a node M itself changed points to M, and that wins; deletions leave records alone; S
// takes the revision number after the larger of its parents'.
#include "revision/commit/weave_history.h"

#include "revision/state/file_metadata_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/state_object_store.h"
#include "revision/state/store_state.h"
#include "../realize/realize_fixture.h"

namespace vesk::revision::testing {
namespace {

using Action = NodeChangeAction;

// Bits that can be combined: a pointer along the merge line is expected to carry both, 0x3.
constexpr uint16_t kModified = 0x1;
constexpr uint16_t kMerged = 0x2;

class WeaveHistory : public RealizeTest {
 protected:
  // Gives a state a delta block made by hand, so a test decides which nodes the revision claims to
  // have changed, whatever its tree holds. The fatal checks leave only this helper, not the test
  // that called it.
  void set_delta(const StateRef& state, std::vector<DeltaEntry> entries) {
    ByteBuffer bytes;
    for (const DeltaEntry& e : entries) {
      // Twelve bytes per entry, low byte first: node (4), four zero bytes, action (2), flags (2).
      // Node 0x0102 starts as 02 01 00 00. The second field of DeltaEntry is not written, so
      // callers pass 0 for it.
      const uint8_t record[12] = {uint8_t(e.node),      uint8_t(e.node >> 8), uint8_t(e.node >> 16),
                                  uint8_t(e.node >> 24), 0, 0, 0, 0, uint8_t(e.action), uint8_t(e.action >> 8),
                                  uint8_t(e.flags),     uint8_t(e.flags >> 8)};
      bytes.insert(bytes.end(), std::begin(record), std::end(record));
    }
    auto written = run(write_bytes(states->objects(), std::move(bytes)));
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(run(load_tree(state, *states)).has_value());
    ASSERT_TRUE(set_state_delta_block(*state, *written, uint32_t(entries.size())).has_value());
  }
  // A node id splits into a block and a slot within it. A function that returns a value can't use
  // the fatal checks, so a failed load is reported and yields an empty record.
  NodeFileMetadata record_of(const StateRef& state, NodeId node) {
    auto block = run(get_file_metadata_block(state, *states, node_block_of(node)));
    EXPECT_TRUE(block.has_value());
    return block ? (*block)->read_record(node_slot_of(node)) : NodeFileMetadata{};
  }
  void set_record(const StateRef& state, NodeId node, const NodeFileMetadata& record) {
    auto block = run(get_file_metadata_block(state, *states, node_block_of(node)));
    ASSERT_TRUE(block.has_value());
    set_file_metadata_record(*state, *block, node_block_of(node), node_slot_of(node), record);
  }
  // The number is set before storing so that it is part of the stored state, where the child can
  // find it through the returned address.
  base::Address store(const StateRef& state, uint64_t number) {
    set_state_revision_number(*state, number);
    auto stored = run(store_revision_state(state, states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }
};

TEST_F(WeaveHistory, BranchAndMergeLinesPointToTheRevisionsThatChangedEachNode) {
  // No state is stored under this address; it serves only as a pointer value that can be
  // recognised afterwards.
  base::Address older;
  older.bytes.fill(0x33);

  StateRef parent = new_empty_state();
  const NodeId p_a = add_file(parent, "a", "a1", kRootNode);
  const NodeId p_b = add_file(parent, "b", "b1", kRootNode);
  // "b" is still in P's tree although the delta calls it deleted, so S can hold a record for it
  // and show that the deletion leaves it alone.
  set_delta(parent, {{p_a, 0, uint16_t(Action::Add), kModified}, {p_b, 0, uint16_t(Action::Delete), kModified}});
  const base::Address p = store(parent, 4);

  StateRef merged_in = new_empty_state();
  const NodeId m_a = add_file(merged_in, "a", "a2", kRootNode);
  const NodeId m_c = add_file(merged_in, "c", "c1", kRootNode);
  NodeFileMetadata m_c_record;
  m_c_record.revision[0] = older;
  m_c_record.action[0] = uint16_t(Action::Move);
  m_c_record.flags[0] = kModified;
  // M's delta does not list "c", so the pointer for "c" must come from this record and skip M
  // itself.
  set_record(merged_in, m_c, m_c_record);
  set_delta(merged_in, {{m_a, 0, uint16_t(Action::Keep), kModified}});
  const base::Address m = store(merged_in, 7);

  StateRef state = new_empty_state();
  const NodeId s_a = add_file(state, "a", "a2", kRootNode);
  const NodeId s_b = add_file(state, "b", "b1", kRootNode);
  const NodeId s_c = add_file(state, "c", "c1", kRootNode);
  // Ids have to agree with P's, since "a" and "b" are matched against P's entries. "c" is the
  // third file here but the second in M, so its merge pointer is expected to hold M's id.
  ASSERT_EQ(s_a, p_a);
  ASSERT_EQ(s_b, p_b);
  NodeFileMetadata untouched;
  // Values that differ from an empty record make any write to it visible.
  untouched.revision[0] = older;
  untouched.node[0] = 99;
  set_record(state, s_b, untouched);
  // Only "c" is listed, as merged. "a" is absent, so both of its pointers must come from the
  // deltas of P and M.
  set_delta(state, {{s_c, 0, uint16_t(Action::Add), kMerged}});
  // Weaving starts from these two addresses, so they must be set first, and P and M must already
  // be stored.
  set_state_parent(*state, p);
  set_state_merge_parent(*state, m);

  auto woven = run(weave_history(states, state, false));
  ASSERT_TRUE(woven.has_value()) << display(woven);

  const NodeFileMetadata a = record_of(state, s_a);
  // Index 0 holds the pointer along the parent line, index 1 the one along the merge line.
  EXPECT_EQ(a.revision[0], p);
  EXPECT_EQ(a.node[0], p_a);
  EXPECT_EQ(a.action[0], uint16_t(Action::Add));
  EXPECT_EQ(a.flags[0], kModified);
  EXPECT_EQ(a.revision[1], m) << "M's own change wins over the merge line";
  EXPECT_EQ(a.node[1], m_a);
  EXPECT_EQ(a.action[1], uint16_t(Action::Keep));
  // M's entry carried kModified alone; the merged bit is added while weaving.
  EXPECT_EQ(a.flags[1], kModified | kMerged);

  EXPECT_EQ(record_of(state, s_b), untouched) << "a deletion in P writes nothing";

  const NodeFileMetadata c = record_of(state, s_c);
  // P never had "c", so the parent side stays empty.
  EXPECT_EQ(c.revision[0], base::Address{});
  EXPECT_EQ(c.revision[1], older) << "the revision of M's line that last changed it";
  EXPECT_EQ(c.node[1], m_c);
  EXPECT_EQ(c.action[1], uint16_t(Action::Move));
  EXPECT_EQ(c.flags[1], kModified | kMerged);

  // P has number 4 and M has 7, so S gets 7 + 1.
  EXPECT_EQ(state_revision_number(*state), 8u);
}

TEST_F(WeaveHistory, ARevisionWithoutParentsIsTheFirst) {
  StateRef state = new_empty_state();
  add_file(state, "a", "a1", kRootNode);
  // The preset 41 has to be replaced, not counted up to 42.
  set_state_revision_number(*state, 41);
  ASSERT_TRUE(run(weave_history(states, state, false)).has_value());
  EXPECT_EQ(state_revision_number(*state), 1u);
}

}  // namespace
}  // namespace vesk::revision::testing
