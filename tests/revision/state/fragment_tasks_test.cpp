// What a state references: the state's root objects, and the metadata blobs a file-metadata block
// names beyond its base block with the addresses they hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "error_set/traced_text.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/fragment_sources.h"
#include "revision/state/fragment_tasks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "state_fixture.h"

namespace vesk::revision::testing {
namespace {

using Addresses = std::vector<base::AddressWithId>;

// Only the first two bytes are set, so a non-zero first byte gives an address that differs from
// the zero one and that no stored object is expected to have.
base::Address fragment_address(uint8_t a, uint8_t b = 0) {
  base::Address out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  return out;
}

// Takes the list by value, so the caller's order is untouched.
Addresses sorted(Addresses list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(StateRootAddresses, TheStatesOwnObjectsWithZeroIds) {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  add(state, *repo, file_record("a.txt", 1), "a.txt", kRootNode);
  MetadataBlob blob;
  metadata_blob_set_string(blob, "message", "m");
  const base::Address metadata = run(store_metadata_blob(*repo, blob)).value();
  set_state_metadata_address(*state, metadata);
  const base::Address stored = run(store_revision_state(state, repo)).value();

  // The roots are taken from a state loaded by its address, so they come from what was stored and
  // not from the state built above.
  auto reopened = run(deserialize_state(stored, *repo)).value();
  auto roots = run(state_root_addresses(reopened, *repo)).value();
  const StateHeader header = copy_state_header(*reopened);
  const StateTree tree = copy_tree_header(*reopened).value();
  Addresses non_zero;
  // The result has a fixed seven entries, with a zero address where this state has no such object.
  // Four are set here, for the header, the tree, the metadata and the node block list, which
  // leaves three zero ones to filter out.
  for (const auto& root : roots) {
    if (root.address != base::Address{}) non_zero.push_back(root);
  }
  EXPECT_EQ(roots.size(), 7u);
  EXPECT_EQ(sorted(non_zero), sorted({base::address_with_zero_id(stored), base::address_with_zero_id(header.tree),
                                      base::address_with_zero_id(metadata),
                                      base::address_with_zero_id(tree.node_block_list)}));
}

// A state whose root holds five files, with metadata records set for some of them.
struct BlobFixture {
  // The five files all sit in block 0, so the helpers below pass that block number and the tests
  // give only a slot.
  std::shared_ptr<MemoryRepository> repo = new_memory_repository();
  StateRef state = new_empty_state();
  std::vector<NodeId> files;
  FileMetadataBlockRef records;

  BlobFixture() {
    for (int i = 0; i < 5; ++i) {
      const std::string name = "f" + std::to_string(i);
      files.push_back(add(state, *repo, file_record(name), name, kRootNode));
    }
    records = run(get_file_metadata_block(state, *repo, 0)).value();
  }

  // The message holds the number of references, so blobs with different counts differ in content
  // even before their entries are compared.
  base::Address blob_with(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& references) {
    MetadataBlob blob;
    metadata_blob_set_string(blob, "message", "blob " + std::to_string(references.size()));
    for (const auto& [key, value] : references) metadata_blob_set(blob, key, value, 1);
    return run(store_metadata_blob(*repo, blob)).value();
  }

  void set_metadata(uint32_t slot, const base::Address& blob) {
    // The record is read first and only its metadata address replaced, so its other fields
    // survive.
    NodeFileMetadata record = records->read_record(slot);
    record.metadata = blob;
    set_file_metadata_record(*state, records, 0, slot, record);
  }

  // The address of file-metadata block 0 once the state is stored.
  base::Address stored_block() {
    // Tests call this again after changing records, so the header is marked dirty each time to
    // have the state written anew. The block's address is asked for after the store, when it names
    // the new content.
    mark_state_header_dirty(*state);
    EXPECT_TRUE(run(store_revision_state(state, repo)));
    return run(file_metadata_block_addresses(state, *repo)).value().at(0).address;
  }

  // Without a base, every live record in the target block counts as changed; with one, only the
  // records that differ from it do.
  StateResult<Addresses> blobs(base::Address target, std::optional<base::Address> base) {
    return run(file_metadata_blob_addresses(state, repo, 0, target, base));
  }
};

// The layout is a 32-byte address followed by a 16-byte id, 48 bytes in all, with only the id's
// first byte set. A size of 47 keeps the address whole and cuts the last byte of the id.
std::vector<uint8_t> reference_bytes(const base::Address& address, uint8_t id, size_t size = 48) {
  std::vector<uint8_t> bytes(size, 0);
  std::copy_n(address.bytes.begin(), std::min<size_t>(32, size), bytes.begin());
  if (size > 32) bytes[32] = id;
  return bytes;
}

TEST(FileMetadataBlobs, ChangedLiveRecordsGiveTheirBlobsAndWhatTheyReference) {
  BlobFixture f;
  const base::Address referenced = fragment_address(0xC0);
  const base::Address first = f.blob_with({{"file", reference_bytes(referenced, 4)},
                                           {"none", reference_bytes(base::Address{}, 0)}});
  const base::Address second = f.blob_with({});
  const base::Address unused = f.blob_with({{"x", reference_bytes(fragment_address(0xEE), 0)}});
  f.set_metadata(node_slot_of(f.files[0]), first);
  // Two files share this blob, yet it may be listed only once.
  f.set_metadata(node_slot_of(f.files[1]), first);
  f.set_metadata(node_slot_of(f.files[2]), second);
  f.set_metadata(node_slot_of(f.files[3]), unused);
  // Slot 400 holds no node, and the node of the fourth file is released below. Both records name
  // the same blob, so neither that blob nor its 0xEE reference may turn up.
  f.set_metadata(400, unused);
  auto nodes = run(get_node_block(f.state, *f.repo, 0)).value();
  nodes->with_write([&](NodeBlockData& d) { d.release_node_slot(0, node_slot_of(f.files[3])); });
  const base::Address block = f.stored_block();

  auto found = f.blobs(block, std::nullopt);
  ASSERT_TRUE(found) << error_text(found.error());
  base::AddressWithId with_id{referenced, {}};
  with_id.id.bytes[0] = 4;
  // The result is compared as it comes, against a sorted list, so it must itself be in order and
  // free of duplicates. The referenced address keeps its id, while the blobs get zero ids.
  EXPECT_EQ(*found, sorted({base::address_with_zero_id(first), base::address_with_zero_id(second), with_id}));

  const size_t reads = f.repo->reads();
  // With the target as its own base no record has changed, so the two block reads are not followed
  // by reading a blob.
  auto unchanged = f.blobs(block, block);
  ASSERT_TRUE(unchanged);
  EXPECT_TRUE(unchanged->empty());
  EXPECT_EQ(f.repo->reads() - reads, 2u) << "only the two blocks are read";
}

TEST(FileMetadataBlobs, Failures) {
  BlobFixture f;
  f.set_metadata(node_slot_of(f.files[0]), f.blob_with({{"short", reference_bytes(fragment_address(0xD0), 0, 47)}}));
  auto invalid = f.blobs(f.stored_block(), std::nullopt);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(error_text(invalid.error()), "Invalid metadata address");

  // This replaces the record with the short reference, so the failure now comes from the blob
  // itself, which was never stored.
  f.set_metadata(node_slot_of(f.files[0]), fragment_address(0xD1));
  auto missing_blob = f.blobs(f.stored_block(), std::nullopt);
  ASSERT_FALSE(missing_blob);
  EXPECT_TRUE(trace_has(missing_blob.error(), "Failed to deserialize metadata"));

  // Here the block is the missing object; it fails with the same trace text as a missing blob.
  auto missing_block = f.blobs(fragment_address(0xD2), std::nullopt);
  ASSERT_FALSE(missing_block);
  EXPECT_TRUE(trace_has(missing_block.error(), "Failed to deserialize metadata"));
}

}  // namespace
}  // namespace vesk::revision::testing
