// What a stored state references, as read before fragment lists are expanded, and the small shared
// functions of the state code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/node_ref.h"
#include "revision/state/state_helpers.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

// Even a state that was never stored reports its roots, while both block listings are empty
// because no block has an address yet.
TEST(FragmentSources, ANewStateHasSevenRootsWithoutANameTable) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  auto roots = run(state_root_addresses(state, *repo));
  ASSERT_TRUE(roots.has_value());
  EXPECT_EQ(roots->size(), 7u);
  EXPECT_TRUE(run(node_block_addresses(state, *repo))->empty());
  EXPECT_TRUE(run(file_metadata_block_addresses(state, *repo))->empty());
}

TEST(FragmentSources, AStoredStateListsItsBlocksSorted) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  // 600 files and the root don't fit in one node block, so the store writes two and there is an
  // order to check.
  for (int i = 0; i < 600; ++i) add(state, *repo, file_record("f" + std::to_string(i)), "f" + std::to_string(i), kRootNode);
  const base::Address address = *run(store_revision_state(state, repo));
  auto reread = *run(deserialize_state(address, *repo));
  auto blocks = *run(node_block_addresses(reread, *repo));
  ASSERT_EQ(blocks.size(), 2u);
  // The order is that of the addresses, not of the block numbers, so a position in this list must
  // not be used as a block index.
  EXPECT_LT(blocks[0], blocks[1]);
  auto roots = *run(state_root_addresses(reread, *repo));
  // The state's own header object comes last among the roots.
  EXPECT_EQ(roots.back().address, address);
  for (const auto& block : blocks) {
    auto names = run(read_node_block_name_data_address(*repo, block.address));
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(*names, base::Address{});
  }
}

// The layout is told by the size of the object alone. 1234 bytes matches none of them and is an
// error, while the inline-name layout succeeds with a zero address because its names are not in a
// separate object.
TEST(FragmentSources, NameDataAddressesOfEveryLayout) {
  auto repo = new_memory_repository();
  const struct {
    size_t size;
    bool has_names;
    bool ok;
  } cases[] = {{kNodeBlockSize, true, true}, {kV2NodeBlockSize, true, true},
               {kInlineNameNodeBlockSize, false, true}, {1234, false, false}};
  for (const auto& c : cases) {
    ByteBuffer block(c.size, 0);
    // Offset 32 is where the name-data address begins in the current and the version-2 layouts.
    // The inline-name block gets the same byte, to show that it is not taken for an address there.
    if (c.size > 64) block[32] = 0x11;
    auto names = run(read_node_block_name_data_address(*repo, repo->put(std::move(block))));
    ASSERT_EQ(names.has_value(), c.ok) << c.size;
    if (c.ok) { EXPECT_EQ(names->bytes[0], c.has_names ? 0x11 : 0) << c.size; }
  }
}

TEST(NodeRefs, AReferenceIntoAnotherRepositoryOpensItsState) {
  // Different numbers give the two repositories different ids, which is what separates a reference
  // to the own repository from a linked one.
  auto repo = new_memory_repository(1);
  auto other = new_memory_repository(2);
  repo->add_linked(other->repository_id(), other);
  auto other_state = new_empty_state();
  add(other_state, *other, file_record("x"), "x", kRootNode);
  const base::Address other_address = *run(store_revision_state(other_state, other));
  auto state = new_empty_state();

  // An empty reference, or one that names the own repository with no state address, gives back the
  // very state passed in, without opening another.
  auto same = *run(resolve_node_ref(empty_node_ref(), repo, state));
  EXPECT_EQ(same.second, state);
  auto own = *run(resolve_node_ref(NodeRef{3, repo->repository_id(), {}}, repo, state));
  EXPECT_EQ(own.second, state);
  // A foreign repository id is looked up among the linked repositories, and the state is then
  // opened from that repository at the address in the reference.
  auto far = run(resolve_node_ref(NodeRef{1, other->repository_id(), other_address}, repo, state));
  ASSERT_TRUE(far.has_value());
  EXPECT_EQ(far->first->repository_id(), other->repository_id());
  EXPECT_EQ(revision_state_address(*far->second), other_address);
}

TEST(StateHelpers, IdsFromTextNumbersToFilesAndBranchErrors) {
  const std::string abc = "abc";
  const base::Id16 id = hash_to_id16({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  const base::Address full = base::hash_bytes_blake3({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()});
  // The id is the first 16 bytes of the full BLAKE3 digest.
  EXPECT_TRUE(std::equal(id.bytes.begin(), id.bytes.end(), full.bytes.begin()));

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // The writer uses the descriptor directly and bypasses the buffer of `file`, so pread sees the
  // bytes without a flush. Reading at offset 0 also ignores the position that the write moved.
  base::FdWriter writer(fileno(file));
  ASSERT_TRUE(write_u32_le(writer, 1).has_value());
  uint8_t bytes[4] = {};
  ASSERT_EQ(pread(fileno(file), bytes, 4, 0), 4);
  EXPECT_EQ(load_u32(bytes), 1u);
  // Checks the byte order on its own: load_u32 would agree with a writer that made the same
  // mistake.
  EXPECT_EQ(bytes[0], 1);
  std::fclose(file);

  // The trace holds one fixed location, not the place of this call, and the message becomes the
  // source of an Internal error.
  auto error = branch_error_from_message("branch went away");
  EXPECT_TRUE(error.inner.is<error_set::Internal>());
  EXPECT_EQ(error_text(error), "branch went away");
  ASSERT_EQ(error.trace.locations.size(), 1u);
  EXPECT_EQ(error.trace.locations[0].file, "revision/branch");
  EXPECT_EQ(error.trace.locations[0].line, 290u);
}

}  // namespace
}  // namespace vesk::revision::testing
