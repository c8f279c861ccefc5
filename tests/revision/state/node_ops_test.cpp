// Node operations on a state in memory: where new nodes go, how marks spread to ancestors and are
// cleared again, and how paths resolve through child chains and link nodes, refusing chains that
// loop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "revision/state/file_metadata_blocks.h"
#include "revision/state/flagged_paths.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A failed read is recorded but does not stop the test: the caller then compares against a default
// Node. The result is a copy, so a test that changes the node has to read it again to see the
// change.
Node node_of(StateRef s, MemoryRepository& repo, NodeId id) {
  auto node = run(read_node_in_state(s, repo, id));
  EXPECT_TRUE(node.has_value());
  return node.value_or(Node{});
}

// Overwrites the whole flags word, the File bit included, and marks no ancestor. Tests use it to
// set up a starting point that the marking functions would not produce by themselves.
void set_flags(StateRef s, MemoryRepository& repo, NodeId id, NodeFlags flags) {
  auto block = *run(get_node_block(s, repo, node_block_of(id)));
  block->with_write([&](NodeBlockData& d) {
    Node n = d.node(node_slot_of(id));
    n.flags = flags;
    d.set_node(node_slot_of(id), n);
  });
}

// The pointer to member lets one helper rewrite the parent or the sibling of a node. Nothing else
// is adjusted to match, so a single call is enough to make a loop or a child that names the wrong
// parent.
void set_link_field(StateRef s, MemoryRepository& repo, NodeId id, NodeId Node::*field, NodeId value) {
  auto block = *run(get_node_block(s, repo, node_block_of(id)));
  block->with_write([&](NodeBlockData& d) {
    Node n = d.node(node_slot_of(id));
    n.*field = value;
    d.set_node(node_slot_of(id), n);
  });
}

// The root holds slot 0, so the first new node is 1. A new node becomes the child of its parent
// and takes the former first child as its sibling: after two additions the root points to 2, and 2
// points to 1.
TEST(CreateNode, NewNodesTakeSlotsInOrderAndJoinTheHeadOfTheChildList) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId first = add(s, *repo, file_record("a"), "a", kRootNode);
  const NodeId second = add(s, *repo, file_record("b"), "b", kRootNode);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(node_of(s, *repo, kRootNode).child, second);
  EXPECT_EQ(node_of(s, *repo, second).sibling, first);
  EXPECT_EQ(node_of(s, *repo, first).parent, kRootNode);
  EXPECT_TRUE(state_header_is_dirty(*s));
  EXPECT_EQ(*run(node_name_clone(s, *repo, first)), "a");
}

// The root and 511 files fill the 512 slots of block 0, which leaves no block with room. The next
// id is 512, which is block 1, slot 0, and block 1 becomes the first free block.
TEST(CreateNode, AFullBlockIsUnlinkedAndTheNextNodeGoesToANewBlock) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  for (int i = 0; i < 511; ++i) add(s, *repo, file_record("f" + std::to_string(i)), "f" + std::to_string(i), kRootNode);
  EXPECT_EQ(copy_tree_header(*s)->first_free_block, kNoNode);
  EXPECT_EQ(add(s, *repo, file_record("next"), "next", kRootNode), 512u);
  EXPECT_EQ(node_block_count(*s), 2u);
  EXPECT_EQ(copy_tree_header(*s)->first_free_block, 1u);
}

// A reused slot's former metadata is cleared, from the block in memory or from the stored one of a
// state loaded again; a block that was never stored or changed is not made just to find that there
// is nothing to clear.
TEST(CreateNode, FreedSlotsAreReusedAndTheirFormerMetadataCleared) {
  for (const bool stored : {false, true}) {
    auto repo = new_memory_repository();
    auto s = new_empty_state();
    // The nine files take slots 1 to 9, so slot 7, used below, belongs to a file in the middle and
    // not to the last one added.
    for (int i = 0; i < 9; ++i) add(s, *repo, file_record("f" + std::to_string(i)), "f" + std::to_string(i), kRootNode);
    // Creating nodes in fresh slots makes no metadata block. The find call reports that as a null
    // block and not as an error, while the get call below makes one.
    EXPECT_EQ(run(find_file_metadata_block(s, *repo, 0)).value(), nullptr);
    {
      auto metadata = *run(get_file_metadata_block(s, *repo, 0));
      NodeFileMetadata former;
      former.metadata.bytes[0] = 0x42;
      set_file_metadata_record(*s, metadata, 0, 7, former);
    }
    // Storing and loading again leaves the former metadata only in the stored block, so the
    // creation below has to fetch that block before it can clear the record.
    if (stored) s = run(deserialize_state(*run(store_revision_state(s, repo)), *repo)).value();
    auto block = *run(get_node_block(s, *repo, 0));
    // Frees the slot in the node block alone. The metadata record stays as it was, which is why
    // the creation that reuses the slot has to clear it; otherwise the new file would carry the
    // address of the old one.
    block->with_write([](NodeBlockData& d) { d.release_node_slot(0, 7); });
    EXPECT_EQ(add(s, *repo, file_record("again"), "again", kRootNode), 7u) << stored;
    auto cleared = run(find_file_metadata_block(s, *repo, 0)).value();
    ASSERT_NE(cleared, nullptr) << stored;
    EXPECT_EQ(cleared->read_record(7).metadata, base::Address{}) << stored;
  }
}

// A scan reads a block without an await only when the block is in memory with its names; any
// other block is left to the awaited read, which then makes it one at hand.
TEST(NodeBlocks, ABlockIsAtHandOnlyWhenInMemoryWithItsNames) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  add(s, *repo, file_record("a.txt"), "a.txt", kRootNode);
  EXPECT_NE(node_name_block_at_hand(*s, 0), nullptr) << "a block built in memory holds its names";
  EXPECT_EQ(node_name_block_at_hand(*s, 1), nullptr) << "past the last block";

  // A loaded state starts with its header and no node blocks in memory, unlike the built one
  // above.
  auto loaded = run(deserialize_state(*run(store_revision_state(s, repo)), *repo)).value();
  EXPECT_EQ(node_name_block_at_hand(*loaded, 0), nullptr) << "not read yet";
  auto block = *run(get_node_block(loaded, *repo, 0));
  // Reading a block may or may not bring its names along, so the expectation holds only for a
  // block that came without them.
  if (!block->with_read([](const NodeBlockData& d) { return d.names_loaded; })) {
    EXPECT_EQ(node_name_block_at_hand(*loaded, 0), nullptr) << "read without its names";
  }
  // Reading through the name entry makes sure that the names are there. The lookup without an
  // await must then return this very block, not a second copy, or changes made through one would
  // be missing from the other.
  auto named = *run(read_node_name_entry(loaded, *repo, 0));
  EXPECT_EQ(node_name_block_at_hand(*loaded, 0), named);
}

// Two separate refusals: a name that could act as a path is turned down for what it is, and a
// harmless name is turned down when the block has no room left for its bytes.
TEST(CreateNode, UnsafeNamesAndOverfullNameDataAreRefused) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  for (std::string_view bad : {"a/b", ".."}) {
    EXPECT_FALSE(run(create_node(s, *repo, file_record(bad), bad, kRootNode)).has_value()) << bad;
  }
  auto block = *run(get_node_block(s, *repo, 0));
  // Fills the name data to its limit while nearly all slots are still free, so the creation fails
  // on the name and not for want of a slot. The error trace has to name that step.
  block->with_write([](NodeBlockData& d) { d.names.assign(kNodeNameMaxSize, 'x'); });
  auto refused = run(create_node(s, *repo, file_record("late"), "late", kRootNode));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Storing new node name"));
}

// A reservation takes its slots out of the normal order at once, so creations that do not use it
// go around them. Whatever it still holds must be released, or those slots stay taken without a
// node.
TEST(CreateNode, ReservedSlotsGoToTheirOwnNodesAndTheUnusedOnesAreFreed) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId dir = add(s, *repo, directory_record("dir"), "dir", kRootNode);  // slot 1
  auto reserved = run(reserve_node_slots(s, *repo, 3));                           // slots 2-4
  ASSERT_TRUE(reserved.has_value());
  // A creation elsewhere meanwhile takes the slot after the reservation.
  EXPECT_EQ(add(s, *repo, file_record("other"), "other", kRootNode), 5u);
  for (NodeId expected : {2u, 3u}) {
    const std::string name = "f" + std::to_string(expected);
    auto created = run(create_node(s, *repo, file_record(name), name, dir, &*reserved));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(*created, expected);
    EXPECT_EQ(node_of(s, *repo, expected).parent, dir);
  }
  // Slots 2 and 3 were used, so only slot 4 goes back. The reservation is moved in and must not be
  // used afterwards.
  ASSERT_TRUE(run(release_node_slots(s, *repo, std::move(*reserved))).has_value());
  auto block = *run(get_node_block(s, *repo, 0));
  // The count covers slots given back, not those never used: slots 6 to 511 are still untouched
  // here, yet the count is 1.
  EXPECT_EQ(block->with_read([](const NodeBlockData& d) { return d.free_count(); }), 1u);
  EXPECT_EQ(add(s, *repo, file_record("later"), "later", kRootNode), 4u);  // the freed slot
  // The later file went to the root, so the first child of the directory is still the last one
  // created in it, the node in slot 3.
  EXPECT_EQ(*run(node_name_clone(s, *repo, node_of(s, *repo, dir).child)), "f3");
}

// A reservation with nothing left is no error for the creation, which falls back to the normal way
// of taking a slot. Callers can therefore pass one without counting how many nodes they will need.
TEST(CreateNode, AnEmptyOrUsedUpReservationTakesSlotsAsUsual) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  auto none = run(reserve_node_slots(s, *repo, 0));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*run(create_node(s, *repo, file_record("a"), "a", kRootNode, &*none)), 1u);
  auto one = run(reserve_node_slots(s, *repo, 1));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*run(create_node(s, *repo, file_record("b"), "b", kRootNode, &*one)), 2u);
  EXPECT_EQ(*run(create_node(s, *repo, file_record("c"), "c", kRootNode, &*one)), 3u);
  // The single reserved slot became node 2, and node 3 was taken outside the reservation, so this
  // release frees nothing.
  ASSERT_TRUE(run(release_node_slots(s, *repo, std::move(*one))).has_value());
  auto block = *run(get_node_block(s, *repo, 0));
  EXPECT_EQ(block->with_read([](const NodeBlockData& d) { return d.free_count(); }), 0u);
}

// One marking step on one file. The staged field picks which of the two marking functions runs,
// and expected is the whole flags word, so a bit wrongly kept or dropped fails the case.
struct MarkCase {
  const char* name;
  NodeFlags start;
  bool staged;
  NodeFlags requested;
  bool force;
  NodeFlags expected;
};

// In the rows, 0x8 is the dirty bit, 0x10 the staged bit, and the bits from 0x20 to 0x100 hold the
// action. A dirty modify on 0x49 swaps 0x40 for 0x20 and gives 0x29. On the staged 0x51 it adds
// only 0x8 and gives 0x59. Force matters for a mark without an action: plain Dirty leaves 0x29
// alone, but forced it drops the action and gives 0x9.
TEST(NodeMarks, MarksReplaceTheActionButADirtyMarkNeverAStagedOne) {
  const MarkCase cases[] = {
      {"dirty modify again", 0x29, false, node_flags::DirtyModify, false, 0x29},
      {"dirty alone, not forced", 0x29, false, node_flags::Dirty, false, 0x29},
      {"dirty alone, forced", 0x29, false, node_flags::Dirty, true, 0x9},
      {"add becomes modify", 0x49, false, node_flags::DirtyModify, false, 0x29},
      // A staged node keeps its staged action: the dirty mark only says that the file changed since.
      {"staged add gets dirty", 0x51, false, node_flags::DirtyModify, false, 0x59},
      {"staged modify deleted", 0x31, false, node_flags::DirtyDelete, true, 0x39},
      {"staged delete put back", 0x91, false, node_flags::DirtyModify, true, 0x99},
      {"staged move edited", 0x111, false, node_flags::DirtyModify, true, 0x119},
      {"staged directory emptied", 0x10, false, node_flags::DirtyDelete, true, 0x18},
      {"dirty gets staged", 0x29, true, node_flags::StagedModify, false, 0x39},
      {"merge conflict survives", 0xC11, true, node_flags::StagedModify, true, 0xC31},
      {"resolved loses its bit", 0x1C11, true, node_flags::StagedModify, true, 0xC31},
  };
  for (const auto& c : cases) {
    auto repo = new_memory_repository();
    auto s = new_empty_state();
    const NodeId dir = add(s, *repo, directory_record("d"), "d", kRootNode);
    const NodeId file = add(s, *repo, file_record("f"), "f", dir);
    // The start flags are written past the marking functions, so the directory above is still
    // unmarked when the step under test runs.
    set_flags(s, *repo, file, c.start);
    auto done = c.staged ? run(set_node_staged_flags(s, *repo, file, c.requested, c.force))
                         : run(set_node_dirty_flags(s, *repo, file, c.requested, c.force));
    ASSERT_TRUE(done.has_value()) << c.name;
    EXPECT_EQ(node_of(s, *repo, file).flags, c.expected) << c.name;
  }
}

// A scan's blocking walk marks without an await where every block on the way is in memory: as the
// awaited walk marks, each block it changes listed for the next store; where a block is not in
// memory, it changes nothing.
TEST(NodeMarks, TheWalkWithoutAnAwaitMarksAsTheAwaitedOneOrNotAtAll) {
  const MarkCase cases[] = {
      {"modify", node_flags::File, false, node_flags::DirtyModify, true, 0x29},
      {"modify again, forced", 0x29, false, node_flags::DirtyModify, true, 0x29},
      {"dirty alone, forced", 0x29, false, node_flags::Dirty, true, 0x9},
      {"add becomes modify", 0x49, false, node_flags::DirtyModify, false, 0x29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Indexed by at_hand: entry 0 is the awaited walk, entry 1 the one without an await.
    uint32_t directory_flags[2] = {};
    for (const bool at_hand : {false, true}) {
      auto repo = new_memory_repository();
      auto s = new_empty_state();
      const NodeId top = add(s, *repo, directory_record("t"), "t", kRootNode);
      const NodeId dir = add(s, *repo, directory_record("d"), "d", top);
      const NodeId file = add(s, *repo, file_record("f"), "f", dir);
      set_flags(s, *repo, file, c.start);
      if (at_hand) {
        // A true result means that the walk did the whole job. On false the caller has to fall
        // back to the awaited walk.
        EXPECT_TRUE(set_node_dirty_flags_at_hand(*s, file, c.requested, c.force));
      } else {
        ASSERT_TRUE(run(set_node_dirty_flags(s, *repo, file, c.requested, c.force)).has_value());
      }
      EXPECT_EQ(node_of(s, *repo, file).flags, c.expected);
      EXPECT_EQ(node_of(s, *repo, kRootNode).flags, 0);
      // Packs the flags of both directories into one word, the inner one in the low 16 bits and
      // the outer one above: 0x8 on both gives 0x80008. The shift binds tighter than the or.
      directory_flags[at_hand] = node_of(s, *repo, dir).flags | uint32_t{node_of(s, *repo, top).flags} << 16;
    }
    // The two walks have to agree on the ancestors as well as on the file, whatever the start
    // flags were.
    EXPECT_EQ(directory_flags[1], directory_flags[0]);
  }

  auto repo = new_memory_repository();
  auto built = new_empty_state();
  const NodeId dir = add(built, *repo, directory_record("d"), "d", kRootNode);
  const NodeId file = add(built, *repo, file_record("f"), "f", dir);
  const base::Address stored = *run(store_revision_state(built, repo));
  auto loaded = run(deserialize_state(stored, *repo)).value();
  // The refusal must leave no partial mark behind, because the caller goes on to the awaited walk,
  // which expects untouched nodes. The reads below check both the file and its directory.
  EXPECT_FALSE(set_node_dirty_flags_at_hand(*loaded, file, node_flags::DirtyModify, true)) << "not read yet";
  auto block = run(get_node_block(loaded, *repo, node_block_of(file)));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(node_of(loaded, *repo, file).flags, node_flags::File) << "nothing marked";
  EXPECT_EQ(node_of(loaded, *repo, dir).flags, 0);
  // Directory and file are nodes 1 and 2 of block 0, so the one block read above is all that this
  // walk needs.
  ASSERT_TRUE(set_node_dirty_flags_at_hand(*loaded, file, node_flags::DirtyModify, true));
  // Storing and loading again shows that the walk also listed the block as changed. A mark set
  // only in memory would be lost here.
  auto again = run(deserialize_state(*run(store_revision_state(loaded, repo)), *repo)).value();
  EXPECT_EQ(node_of(again, *repo, file).flags, node_flags::File | node_flags::DirtyModify) << "the marks are stored";
  EXPECT_EQ(node_of(again, *repo, dir).flags, node_flags::Dirty);
}

// Two states read from one stored state, as a scan reads the staged state and its revision: while the
// first gives the second its blocks, a mark leaves the second a copy of the block as stored, taken
// before the mark; a block the second holds already, or one given after the giving stopped, is not.
TEST(NodeMarks, AMarkFirstGivesTheStateBesideTheBlockAsStored) {
  auto repo = new_memory_repository();
  auto built = new_empty_state();
  const NodeId dir = add(built, *repo, directory_record("d"), "d", kRootNode);
  // Files in three blocks: the first of block 1 is marked while the giving stands, the first of
  // block 2 after it stopped; block 0, with the directory, the revision holds already.
  NodeId first = kNoNode;
  // Despite its name, this becomes the first file of block 2, not the last file of all.
  NodeId last = kNoNode;
  std::string first_name;
  for (int i = 0; i < 1100; ++i) {
    const std::string name = "f" + std::to_string(i);
    const NodeId id = add(built, *repo, file_record(name), name, dir);
    // The comma joins both assignments under the condition, so the name is the one of the chosen
    // id. The directory is node 1 and file i is node i + 2, which makes the first file of block 1
    // node 512, named f510.
    if (node_block_of(id) == 1 && first == kNoNode) first = id, first_name = name;
    if (node_block_of(id) == 2 && last == kNoNode) last = id;
  }
  ASSERT_NE(first, kNoNode);
  ASSERT_NE(last, kNoNode);
  const base::Address stored = *run(store_revision_state(built, repo));
  auto staged = run(deserialize_state(stored, *repo)).value();
  auto revision = run(deserialize_state(stored, *repo)).value();
  // The staged state needs its three blocks in memory with their names, or the marks without an
  // await below would be refused.
  for (uint64_t block = 0; block < 3; ++block) {
    ASSERT_TRUE(run(read_node_name_entry(staged, *repo, block)).has_value());
  }
  const uint64_t given_block = node_block_of(first);
  const uint64_t later_block = node_block_of(last);
  ASSERT_TRUE(run(read_node_name_entry(revision, *repo, 0)).has_value()) << "its block list, and block 0 held";
  give_blocks_before_change(*staged, revision);
  // Checks the starting point: if the revision held the block already, finding it there after the
  // mark would prove nothing.
  ASSERT_EQ(node_name_block_at_hand(*revision, given_block), nullptr);
  // This changes two blocks of the staged state: block 1 with the file and block 0 with its
  // directory. Only block 1 is handed over, as the revision holds its own block 0.
  ASSERT_TRUE(set_node_dirty_flags_at_hand(*staged, first, node_flags::DirtyModify, true));
  const NodeBlockRef given = node_name_block_at_hand(*revision, given_block);
  ASSERT_NE(given, nullptr) << "the block the mark changed";
  EXPECT_EQ(given->read_node(node_slot_of(first)).flags, node_flags::File) << "as stored, without the mark";
  EXPECT_EQ(node_of(staged, *repo, first).flags, node_flags::File | node_flags::DirtyModify);
  EXPECT_EQ(node_of(staged, *repo, dir).flags, node_flags::Dirty);
  EXPECT_EQ(node_of(revision, *repo, dir).flags, 0) << "a block it held is its own";
  EXPECT_EQ(*run(node_name_clone(revision, *repo, first)), first_name) << "with its names";
  // A block that still has its stored address counts as unchanged, so the copy does not make the
  // revision look modified.
  EXPECT_TRUE(node_block_stored_address(*revision, given_block).has_value()) << "kept as unchanged";

  // From here on the staged state changes its blocks without handing anything over. The directory
  // is dirty already, so the next mark touches block 2 alone.
  stop_giving_blocks(*staged, *revision);
  ASSERT_TRUE(set_node_dirty_flags_at_hand(*staged, last, node_flags::DirtyModify, true));
  EXPECT_EQ(node_name_block_at_hand(*revision, later_block), nullptr) << "given no more";
  EXPECT_EQ(node_of(revision, *repo, last).flags, node_flags::File) << "read from the store, as stored";
}

TEST(NodeMarks, AncestorsAreMarkedUpToTheFirstMarkedOneAndTheRootIsNeverChanged) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId dir = add(s, *repo, directory_record("d"), "d", kRootNode);
  const NodeId a = add(s, *repo, file_record("a"), "a", dir);
  const NodeId b = add(s, *repo, file_record("b"), "b", dir);
  set_flags(s, *repo, dir, node_flags::DirtyAdd);
  ASSERT_TRUE(run(set_node_staged_flags(s, *repo, a, node_flags::StagedModify, true)).has_value());
  // The staged mark drops the add action of the directory but keeps its dirty bit: 0x48 becomes
  // 0x18.
  EXPECT_EQ(node_of(s, *repo, dir).flags, 0x18);
  EXPECT_EQ(node_of(s, *repo, kRootNode).flags, 0);

  ASSERT_TRUE(run(set_node_dirty_flags(s, *repo, a, node_flags::DirtyModify, true)).has_value());
  // The directory is dirty by now, so the walk up from the second file finds nothing more to do
  // there.
  ASSERT_TRUE(run(set_node_dirty_flags(s, *repo, b, node_flags::DirtyModify, true)).has_value());
  EXPECT_TRUE(*run(find_dirty_child(s, *repo, dir)));
  EXPECT_TRUE(*run(find_staged_child(s, *repo, dir)));
  // A file has no children, so the answer is false even though the file itself is dirty: the
  // question is about what lies below a node.
  EXPECT_FALSE(*run(find_dirty_child(s, *repo, a)));

  // Clearing a file looks at the other children before it clears the directory. The first file is
  // still dirty, so the directory keeps its mark until that one is cleared as well.
  ASSERT_TRUE(run(clear_node_dirty_flags(s, *repo, b)).has_value());
  EXPECT_EQ(node_of(s, *repo, b).flags, node_flags::File);
  EXPECT_EQ(node_of(s, *repo, dir).flags & node_flags::Dirty, node_flags::Dirty);
  ASSERT_TRUE(run(clear_node_dirty_flags(s, *repo, a)).has_value());
  EXPECT_EQ(node_of(s, *repo, a).flags, node_flags::File | node_flags::StagedModify);
  // Clearing takes away only the dirty side. The staged mark of the directory stays, as its first
  // file is still staged.
  EXPECT_EQ(node_of(s, *repo, dir).flags, node_flags::Staged);
  // No node is accepted as nothing to clear, so a caller need not test for it first.
  EXPECT_TRUE(run(clear_node_dirty_flags(s, *repo, kNoNode)).has_value());
}

TEST(NodeMarks, ClearingAChildStopsAtAnAncestorMarkedForAChangeOfItsOwn) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId top = add(s, *repo, directory_record("t"), "t", kRootNode);
  const NodeId moved = add(s, *repo, directory_record("m"), "m", top);
  const NodeId file = add(s, *repo, file_record("f"), "f", moved);
  set_flags(s, *repo, top, node_flags::Dirty);
  // The directory now carries an action of its own beside the dirty bit. That action, not a dirty
  // child, is what has to stop the clear once the file below is clean.
  set_flags(s, *repo, moved, node_flags::DirtyMove);
  ASSERT_TRUE(run(set_node_dirty_flags(s, *repo, file, node_flags::DirtyModify, true)).has_value());
  ASSERT_TRUE(run(clear_node_dirty_flags(s, *repo, file)).has_value());
  EXPECT_EQ(node_of(s, *repo, file).flags, node_flags::File);
  // The moved directory is still moved, and its parent still holds a dirty child.
  EXPECT_EQ(node_of(s, *repo, moved).flags, node_flags::DirtyMove);
  EXPECT_EQ(node_of(s, *repo, top).flags, node_flags::Dirty);
}

// A clear of a directory reads its children, then clears it; a child marked between the two saw the
// directory still marked and stopped there. Marks of one directory and clears beside it race here
// from two threads, round after round: a marked child's parent must stay marked, or the dirty paths
// (what a stage of every change takes), which go down marked directories only, miss its file.
TEST(NodeMarks, AChildMarkedWhileItsParentIsClearedKeepsThatParentMarked) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId parent = add(s, *repo, directory_record("p"), "p", kRootNode);
  const NodeId cleared_dir = add(s, *repo, directory_record("a"), "a", parent);
  const NodeId marked_dir = add(s, *repo, directory_record("b"), "b", parent);
  // These extra children lengthen the time between reading the children of p and clearing it,
  // which is the gap the other thread's mark has to fall into.
  for (int i = 0; i < 32; ++i) add(s, *repo, directory_record("c" + std::to_string(i)), "c" + std::to_string(i), parent);
  const NodeId reverted = add(s, *repo, file_record("x"), "x", cleared_dir);
  const NodeId edited = add(s, *repo, file_record("y"), "y", marked_dir);
  // The two counters keep the threads in step: round releases the marker for round r, and
  // marks_done tells the main thread that its mark is set. Only the clear and the mark of one
  // round overlap.
  std::atomic<int> round{0};
  std::atomic<int> marks_done{0};
  constexpr int kRounds = 1000;
  // The thread works on the test's locals by reference, so it must be joined before they go out of
  // scope. The loop below uses checks that do not return early, because destroying a thread that
  // is still joinable ends the program.
  std::thread marker([&] {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      // Now and then a little later, so that the mark falls anywhere in the clear.
      for (int spin = (r * 7919) % 400000; spin > 0; --spin) asm volatile("");
      EXPECT_TRUE(set_node_dirty_flags_at_hand(*s, edited, node_flags::DirtyModify, true));
      marks_done.store(r);
    }
  });
  int broken = 0;
  for (int r = 1; r <= kRounds; ++r) {
    // Marks p through the directory a before the other thread is released, so the mark of y can
    // find p dirty and stop there, just as the clear is about to remove that mark.
    EXPECT_TRUE(run(set_node_dirty_flags(s, *repo, reverted, node_flags::DirtyModify, true)).has_value());
    round.store(r);
    EXPECT_TRUE(run(clear_node_dirty_flags(s, *repo, reverted)).has_value());
    while (marks_done.load() < r) std::this_thread::yield();
    EXPECT_TRUE(node_of(s, *repo, marked_dir).flags & node_flags::Dirty);
    // The marker is done by now, so this sees a settled state. The file y is the only one still
    // dirty, and its path is reached only if both p and b are marked.
    const auto dirty = run(collect_dirty_paths(s, repo, false, nullptr));
    if (!dirty || *dirty != std::vector<std::string>{"p/b/y"}) ++broken;
    // Returns the tree to an unmarked state, which the next round depends on: a mark left on p
    // would hide a missing one.
    EXPECT_TRUE(run(clear_node_dirty_flags(s, *repo, edited)).has_value());
    EXPECT_EQ(node_of(s, *repo, parent).flags, 0);
  }
  marker.join();
  EXPECT_EQ(broken, 0) << "rounds whose edited file the dirty paths missed";
}

// The parent links run from b to a and back to b, so a walk towards the root would not end by
// itself. Clearing marks and building a path both have to report the broken hierarchy.
TEST(NodeMarks, ALoopingParentChainIsRefused) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId a = add(s, *repo, directory_record("a"), "a", kRootNode);
  const NodeId b = add(s, *repo, directory_record("b"), "b", a);
  // The mark has to come before the loop is made: it gives the clear something to remove, and so a
  // reason to walk up.
  ASSERT_TRUE(run(set_node_dirty_flags(s, *repo, b, node_flags::DirtyModify, true)).has_value());
  set_link_field(s, *repo, a, &Node::parent, b);
  auto cleared = run(clear_node_dirty_flags(s, *repo, b));
  ASSERT_FALSE(cleared.has_value());
  EXPECT_TRUE(cleared.error().inner.is<error_set::InvalidNodeHierarchy>());
  auto path = run(node_path_in_state(s, *repo, b));
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().inner.is<error_set::InvalidNodeHierarchy>());
}

// The walk limit of a state grows with its block count: a loop must still be refused at once,
// without an ancestry list of up to 512 entries per block.
TEST(NodeMarks, ALoopingParentChainInAStateOfManyBlocksIsRefusedAtOnce) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId a = add(s, *repo, directory_record("a"), "a", kRootNode);
  const NodeId b = add(s, *repo, directory_record("b"), "b", a);
  const NodeId c = add(s, *repo, file_record("c"), "c", b);
  set_link_field(s, *repo, a, &Node::parent, b);
  {
    std::unique_lock guard(s->body_mutex);
    // Only the count in the header is raised, under the lock that guards the body. No blocks are
    // added, but the walk limit drawn from the count becomes as large as it can be.
    s->body.tree->block_count = kMaxNodeBlocks;
  }
  // Nodes a and b lie on the loop, while c only leads into it. A check that merely watched for a
  // return to the starting node would miss the last case.
  for (NodeId start : {a, b, c}) {
    auto path = run(node_path_in_state(s, *repo, start));
    ASSERT_FALSE(path.has_value()) << start;
    EXPECT_TRUE(path.error().inner.is<error_set::InvalidNodeHierarchy>()) << start;
  }
}

TEST(PathResolution, PathsResolveWithoutRegardToCaseAndRefuseWhatIsNotThere) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId src = add(s, *repo, directory_record("Src"), "Src", kRootNode);
  const NodeId main = add(s, *repo, file_record("Main.cpp"), "Main.cpp", src);
  // The empty path names the root, and a slash at the end is ignored, even after a file.
  const struct {
    const char* path;
    NodeId expected;
  } found[] = {{"", kRootNode}, {"src", src}, {"SRC/main.CPP", main}, {"Src/Main.cpp/", main}};
  for (const auto& c : found) {
    auto link = run(find_node_link(s, *repo, c.path));
    ASSERT_TRUE(link.has_value()) << c.path;
    EXPECT_EQ(link->node, c.expected) << c.path;
    EXPECT_EQ(link->repository_id, repo->repository_id());
  }
  // Going below a file gives the same error as a missing name, so a caller cannot tell the two
  // apart by the error type.
  for (const char* missing : {"nope", "Src/Main.cpp/below", "Src/other"}) {
    auto link = run(find_node_link(s, *repo, missing));
    ASSERT_FALSE(link.has_value()) << missing;
    EXPECT_TRUE(link.error().inner.is<error_set::NodeNotFound>()) << missing;
  }
}

TEST(PathResolution, ChildChainsAreCheckedChildByChild) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId dir = add(s, *repo, directory_record("d"), "d", kRootNode);
  const NodeId a = add(s, *repo, file_record("a"), "a", dir);
  const NodeId b = add(s, *repo, file_record("b"), "b", dir);
  const NodeId c = add(s, *repo, file_record("c"), "c", dir);
  // The chain runs c, b, a, and its middle child now names the root as parent. A lookup of c ends
  // before reaching it and succeeds; a lookup of a has to pass it and is refused.
  set_link_field(s, *repo, b, &Node::parent, kRootNode);
  EXPECT_TRUE(run(find_node_link(s, *repo, "d/c")).has_value());
  auto past_stranger = run(find_node_link(s, *repo, "d/a"));
  ASSERT_FALSE(past_stranger.has_value());
  EXPECT_TRUE(past_stranger.error().inner.is<error_set::InvalidNodeHierarchy>());

  set_link_field(s, *repo, b, &Node::parent, dir);
  // With b put right, the last child now leads back to the first: c, b, a, c.
  set_link_field(s, *repo, a, &Node::sibling, c);
  // The name must be missing, since a lookup that finds its child stops before it gets round the
  // loop.
  auto looped_lookup = run(find_node_link(s, *repo, "d/missing"));
  ASSERT_FALSE(looped_lookup.has_value());
  EXPECT_TRUE(looped_lookup.error().inner.is<error_set::InvalidNodeHierarchy>());
  auto looped_listing = run(load_node_state(s, *repo, dir));
  ASSERT_FALSE(looped_listing.has_value());
  EXPECT_TRUE(looped_listing.error().inner.is<error_set::InvalidNodeHierarchy>());
}

// A chain that leaves a block and comes back to it is followed block by block.
TEST(PathResolution, ChildChainsAreFollowedAcrossBlocks) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId dir = add(s, *repo, directory_record("d"), "d", kRootNode);
  const NodeId first = add(s, *repo, file_record("first"), "first", dir);
  // The 600 files push the next two children into another block: the first child is node 2 in
  // block 0, the others are nodes 603 and 604 in block 1.
  for (int i = 0; i < 600; ++i) add(s, *repo, file_record("o" + std::to_string(i)), "o" + std::to_string(i), kRootNode);
  const NodeId second = add(s, *repo, file_record("second"), "second", dir);
  const NodeId third = add(s, *repo, file_record("third"), "third", dir);
  ASSERT_NE(node_block_of(first), node_block_of(second));
  // Spells out the chain the lookups follow: third, second, first. Reaching the first child means
  // crossing from block 1 into block 0.
  set_link_field(s, *repo, second, &Node::sibling, first);
  set_link_field(s, *repo, third, &Node::sibling, second);
  for (auto [name, id] : {std::pair{"d/first", first}, {"d/second", second}, {"d/third", third}}) {
    auto found = run(find_node_link(s, *repo, name));
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(found->node, id) << name;
  }
  // Leads from block 0 back into block 1, so the loop shows only to a check that lasts across the
  // change of block.
  set_link_field(s, *repo, first, &Node::sibling, third);
  auto looped = run(find_node_link(s, *repo, "d/missing"));
  ASSERT_FALSE(looped.has_value());
  EXPECT_TRUE(looped.error().inner.is<error_set::InvalidNodeHierarchy>());
}

// A repository whose root holds `inner/deep.txt`, stored; gives its state address.
base::Address linked_revision(MemoryRepository& linked) {
  auto s = new_empty_state();
  const NodeId inner = add(s, linked, directory_record("inner"), "inner", kRootNode);
  add(s, linked, file_record("deep.txt", 3), "deep.txt", inner);
  // The store call takes a shared pointer, so the repository passed in must already be owned by
  // one; shared_from_this throws otherwise.
  return *run(store_revision_state(s, std::static_pointer_cast<StateRepository>(linked.shared_from_this())));
}

// A link is a directory record whose flags are replaced by Link. Its address names the linked
// repository and the state in it, and its child is a node id in that other state, so it must not
// be looked up in this one.
NodeId add_link(StateRef s, MemoryRepository& repo, std::string_view name, NodeId parent,
                const base::Id16& linked, const base::Address& address, NodeId mounted) {
  Node link = directory_record(name);
  link.flags = node_flags::Link;
  link.child = mounted;
  link.address = base::AddressWithId{address, linked};
  return add(s, repo, link, name, parent);
}

TEST(PathResolution, PathsContinueInsideLinkedRevisions) {
  auto repo = new_memory_repository(1);
  auto linked = new_memory_repository(2);
  repo->add_linked(linked->repository_id(), linked);
  const base::Address revision = linked_revision(*linked);
  auto s = new_empty_state();
  const NodeId libs = add(s, *repo, directory_record("libs"), "libs", kRootNode);
  const NodeId mount = add_link(s, *repo, "ext", libs, linked->repository_id(), revision, kRootNode);

  // A path that ends at the link gives the link node itself, in the outer repository. Only a
  // further path component moves the lookup into the linked state, as the next lookup shows.
  auto at_link = *run(find_node_link(s, *repo, "libs/ext"));
  EXPECT_EQ(at_link.node, mount);
  EXPECT_EQ(at_link.repository_id, repo->repository_id());
  auto inside = run(find_node_link(s, *repo, "libs/ext/inner/deep.txt"));
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->repository_id, linked->repository_id());
  EXPECT_EQ(inside->state_address, revision);

  // With the last argument true, the listing follows the link and returns the repository its
  // entries belong to, since their ids mean nothing in the outer one. With false, the link lists
  // as empty.
  auto entries = *run(list_node_entries(s, *repo, mount, false, true));
  EXPECT_EQ(entries.entries.size(), 1u);
  EXPECT_EQ(entries.repository->repository_id(), linked->repository_id());
  EXPECT_TRUE(run(list_node_entries(s, *repo, mount, false, false))->entries.empty());

  // Works the other way round: from a path inside the linked repository back to the outer node
  // that mounts it. The path "libs" lies above the link, so no such node is found for it.
  auto enclosing = run(find_enclosing_link_node(s, *repo, "libs/ext/inner", linked->repository_id()));
  ASSERT_TRUE(enclosing.has_value());
  EXPECT_EQ(*enclosing, mount);
  EXPECT_FALSE(run(find_enclosing_link_node(s, *repo, "libs", linked->repository_id())).has_value());
}

// A state whose node 1 is a link into the previous state of a chain of `length` links; the first
// state of the chain holds a plain directory at node 1.
StateRef chain_of_links(std::shared_ptr<MemoryRepository> repo, int length) {
  auto s = new_empty_state();
  add(s, *repo, directory_record("end"), "end", kRootNode);
  // Each round stores the state built so far and puts a new one on top that links to node 1 of the
  // stored one. Storing has to come first, as the link needs the address. With a length of 10, ten
  // links are followed before the plain directory is reached.
  for (int i = 0; i < length; ++i) {
    const base::Address previous = *run(store_revision_state(s, repo));
    s = new_empty_state();
    add_link(s, *repo, "next", kRootNode, repo->repository_id(), previous, 1);
  }
  return s;
}

// The chain is finite, but more links than the limit allows are refused as a broken hierarchy,
// both when listing entries and when loading children. Ten links stay within the limit.
TEST(PathResolution, LongChainsOfLinksAreTakenForACycle) {
  const struct {
    int length;
    bool ok;
  } cases[] = {{10, true}, {int(kMaxLinkDepth) + 6, false}};
  for (const auto& c : cases) {
    auto repo = new_memory_repository(1);
    // The links name this same repository, so it has to be registered with itself for them to be
    // followed.
    repo->add_linked(repo->repository_id(), repo);
    auto s = chain_of_links(repo, c.length);
    auto listed = run(list_node_entries(s, *repo, 1, false, true));
    auto children = run(load_node_state(s, *repo, 1));
    EXPECT_EQ(listed.has_value(), c.ok) << c.length;
    EXPECT_EQ(children.has_value(), c.ok) << c.length;
    if (!c.ok) {
      EXPECT_TRUE(listed.error().inner.is<error_set::InvalidNodeHierarchy>());
    }
    // Replaces the repository's shared pointer to itself, which would otherwise keep it alive
    // after the test.
    repo->add_linked(repo->repository_id(), nullptr);  // the repository linked itself
  }
}

TEST(NodeEntries, StagedDeletionsAreListedOnlyWhenAskedFor) {
  auto repo = new_memory_repository();
  auto s = new_empty_state();
  const NodeId dir = add(s, *repo, directory_record("d"), "d", kRootNode);
  add(s, *repo, file_record("kept"), "kept", dir);
  const NodeId gone = add(s, *repo, file_record("gone"), "gone", dir);
  const NodeId moved = add(s, *repo, file_record("moved"), "moved", dir);
  set_flags(s, *repo, gone, node_flags::File | node_flags::StagedDelete);
  // A staged move is no deletion: this file is counted in both listings below, and only the
  // deleted one depends on the flag.
  set_flags(s, *repo, moved, node_flags::File | node_flags::StagedMove);
  EXPECT_EQ(run(list_node_entries(s, *repo, dir, false, true))->entries.size(), 2u);
  EXPECT_EQ(run(list_node_entries(s, *repo, dir, true, true))->entries.size(), 3u);
  // No node and a file both list as empty without an error, and the root and no node both have the
  // empty path, so callers need no special case for them.
  EXPECT_TRUE(run(list_node_entries(s, *repo, kNoNode, true, true))->entries.empty());
  EXPECT_TRUE(run(list_node_entries(s, *repo, moved, true, true))->entries.empty());
  EXPECT_EQ(*run(node_path_in_state(s, *repo, kRootNode)), "");
  EXPECT_EQ(*run(node_path_in_state(s, *repo, kNoNode)), "");
}

}  // namespace
}  // namespace vesk::revision::testing
