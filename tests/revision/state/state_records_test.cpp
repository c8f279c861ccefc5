// File-metadata blocks, links and delta blocks of a state read through the object store: the
// older layout widened, stored flags masked, single loads shared, and the pending link list kept
// in place for readers.
#include <gtest/gtest.h>

#include <vector>

#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// A state of `blocks` node blocks whose file-metadata block 0 is the object `block`.
StateRef state_with_metadata_block(MemoryRepository& repo, ByteBuffer block, uint32_t blocks = 1) {
  // A block list is a run of 32-byte addresses indexed by block number. This one has room for
  // block 0 only, even when `blocks` is larger.
  ByteBuffer list(32, 0);
  const base::Address a = repo.put(std::move(block));
  std::copy(a.bytes.begin(), a.bytes.end(), list.begin());
  StateTree tree = new_state_tree();
  tree.block_count = blocks;
  tree.file_metadata_block_list = repo.put(std::move(list));
  const auto tree_bytes = encode_state_tree(tree);
  StateHeader h;
  h.magic = kStateHeaderMagic;
  h.version = 2;
  h.tree = repo.put(ByteBuffer(tree_bytes.begin(), tree_bytes.end()));
  const auto bytes = encode_state_header(h);
  // The result is dereferenced unchecked, so the header built here must open. A malformed metadata
  // block doesn't fail at this point; its error appears when the caller loads the block.
  return *run(deserialize_state(repo.put(ByteBuffer(bytes.begin(), bytes.end())), repo));
}

TEST(FileMetadataBlocks, StoredBlocksLoadWidenedAndMasked) {
  auto repo = new_memory_repository();
  ByteBuffer narrow(kNarrowFileMetadataBlockSize, 0);
  // Every stored flag bit is set, so the value read back, 0x1000E, is exactly the set of bits that
  // loading keeps. The changed mark 0x1 is not among them.
  store_u32(narrow.data(), 0xFFFFFFFF);
  store_u32(narrow.data() + 4, 0x1234);
  // A stray byte in the header, past the two words that are kept. It has to read as zero after
  // widening.
  narrow[8] = 0x77;
  // Records start at offset 32 and are 128 bytes apart, so this lands in record 510. Widening must
  // leave it at the same offset and give zeros for record 511.
  narrow[32 + 128 * 510] = 0x5A;
  auto state = state_with_metadata_block(*repo, std::move(narrow), 2);
  auto block = run(get_file_metadata_block(state, *repo, 0));
  ASSERT_TRUE(block.has_value());
  (*block)->with_read([](std::span<const uint8_t> b) {
    ASSERT_EQ(b.size(), kFileMetadataBlockSize);
    EXPECT_EQ(load_u32(b.data()), 0x1000Eu);
    EXPECT_EQ(load_u32(b.data() + 4), 0x1234u);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[32 + 128 * 510], 0x5A);
    EXPECT_EQ(b[32 + 128 * 511], 0);
  });
  // The same object comes back, not an equal one, so a change made through one reference is seen
  // by everyone holding the block.
  auto second = run(get_file_metadata_block(state, *repo, 0));
  EXPECT_EQ(second->get(), block->get());
  // The tree counts two blocks but the list has an address for the first only. Block 1 is within
  // the count and so loads as an empty block, while index 2 is past the count and is an error.
  auto empty = run(get_file_metadata_block(state, *repo, 1));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->read_record(0), NodeFileMetadata{});
  auto beyond = run(get_file_metadata_block(state, *repo, 2));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(error_text(beyond.error()), "Invalid block index: 2");

  // 100 bytes fits neither the narrow nor the wide layout. The state still opens, and the refusal
  // comes with the first load of the block.
  auto odd = state_with_metadata_block(*repo, ByteBuffer(100, 0));
  auto refused = run(get_file_metadata_block(odd, *repo, 0));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(trace_has(refused.error(), "Failed to deserialize file metadata block"));
}

TEST(FileMetadataBlocks, ChangesAreListedOnceAndSurviveAStore) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *repo, file_record("f"), "f", kRootNode);
  auto block = *run(get_file_metadata_block(state, *repo, 0));
  NodeFileMetadata record;
  record.metadata.bytes[0] = 1;
  record.revision[1].bytes[5] = 2;
  record.node[1] = 9;
  record.flags[1] = 0x2;
  set_file_metadata_record(*state, block, 0, file, record);
  // A second record in the same block must not list the block again, or the dirty list would grow
  // with each record rather than with each block.
  set_file_metadata_record(*state, block, 0, file + 1, record);
  EXPECT_EQ(state->body.dirty_file_metadata_blocks.size(), 1u);
  auto stored = *run(store_revision_state(state, repo));
  auto reread = *run(deserialize_state(stored, *repo));
  auto loaded = *run(get_file_metadata_block(reread, *repo, 0));
  EXPECT_EQ(loaded->read_record(file), record);
  // The first word holds the block's flags. It is zero after a reload, so no changed mark travels
  // with the stored bytes.
  EXPECT_EQ(loaded->with_read([](std::span<const uint8_t> b) { return load_u32(b.data()); }), 0u);
}

// Signature and branch stay at their defaults, which lets the update test tell the changed entry
// from the untouched one.
LinkEntry link(uint8_t id, NodeId node) {
  LinkEntry e;
  e.link_id.bytes[0] = id;
  e.local_node = node;
  return e;
}

TEST(StateLinks, UpdatesAreSeenBeforeAStoreAndReadersLeaveThemInPlace) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  EXPECT_TRUE(run(load_link_list(state, *repo))->empty());
  // With no links at all the lookup gives a LinkNotFound error rather than an empty entry.
  auto missing = run(find_link_entry(state, *repo, link(1, 4).link_id, 4));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().inner.is<error_set::LinkNotFound>());

  put_link_list(*state, {link(1, 4), link(1, 5)});
  base::Address signature;
  signature.bytes[0] = 0xAB;
  base::Id16 branch;
  branch.bytes[0] = 0xCD;
  ASSERT_TRUE(run(update_link_entry(state, *repo, link(1, 5).link_id, 5, signature, branch)).has_value());
  // Loading must copy the pending list and not move it out. If a reader took the list away, the
  // lookups below would find nothing and a later store would lose the links.
  EXPECT_EQ(run(load_link_list(state, *repo))->size(), 2u);
  auto updated = *run(find_link_entry(state, *repo, link(1, 5).link_id, 5));
  EXPECT_EQ(updated.signature, signature);
  EXPECT_EQ(updated.branch, branch);
  EXPECT_EQ(run(find_link_entry(state, *repo, link(1, 4).link_id, 4))->signature, base::Address{});
  // Link id and node have to match together: node 5 is in the list, but under link id 1, so an
  // update for link id 2 fails.
  EXPECT_FALSE(run(update_link_entry(state, *repo, link(2, 5).link_id, 5, signature, branch)).has_value());
}

TEST(StateLinks, TheLinkMergeStateRoundTripsThroughTheStore) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  EXPECT_TRUE(run(load_link_merge_state(state, *repo))->empty());
  // Storing an empty list still writes an object and records its address. The zero address thus
  // means that nothing was stored, although both cases load as an empty list.
  ASSERT_TRUE(run(store_link_merge_state(state, *repo, {})).has_value());
  EXPECT_NE(state_link_merge_address(*state), base::Address{});
  EXPECT_TRUE(run(load_link_merge_state(state, *repo))->empty());
  const std::vector<LinkMergeRecord> records = {{4, 0, link(1, 4)}, {7, 0, link(2, 7)}};
  ASSERT_TRUE(run(store_link_merge_state(state, *repo, records)).has_value());
  EXPECT_EQ(*run(load_link_merge_state(state, *repo)), records);
  EXPECT_TRUE(state_header_is_dirty(*state));
}

TEST(DeltaBlocks, ARevisionWithoutOneReadsAsEmptyAndARecordedOneIsRead) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  // Refused at this point, before load_tree has run; the two calls after the load succeed.
  EXPECT_FALSE(set_state_delta_block(*state, {}, 0).has_value());
  ASSERT_TRUE(run(load_tree(state, *repo)).has_value());
  EXPECT_TRUE((*run(load_delta_block(state, *repo)))->empty());
  // Two entries of 12 bytes each. The word at offset 12 is the node of the second entry, which is
  // why `read[1].node` is 3 below.
  ByteBuffer entries(24, 0);
  store_u32(entries.data() + 12, 3);
  const base::Address delta = repo->put(entries);
  ASSERT_TRUE(set_state_delta_block(*state, delta, 2).has_value());
  // Recording the same address again succeeds but keeps the first count: the tree still says 2,
  // not 5.
  ASSERT_TRUE(set_state_delta_block(*state, delta, 5).has_value());
  EXPECT_EQ(copy_tree_header(*state)->delta_node_count, 2u);
  const auto read = decode_delta_entries(**run(load_delta_block(state, *repo)));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].node, 3u);
}

}  // namespace
}  // namespace vesk::revision::testing
