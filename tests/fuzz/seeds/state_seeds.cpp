// Seeds of the targets of stored revision states: header and tree, link records and delta blocks,
// node blocks of the three layouts, the old name table, file-metadata blocks, metadata and
// dependency blobs, built by the engine's own encoders where it has them.
#include <algorithm>

#include "fuzz_input.h"
#include "revision/dependency/dependency_blob.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/node/le_bytes.h"
#include "revision/node/name_table_bytes.h"
#include "revision/node/node_block.h"
#include "revision/node/older_layouts.h"
#include "revision/state/file_metadata_block.h"
#include "revision/state/link_records.h"
#include "revision/state/state_header.h"
#include "revision/state/state_tree.h"
#include "revision/util/hashing.h"
#include "seed_corpus.h"

namespace vesk::fuzz {
namespace {

using namespace revision;

// Copies into a vector the seed owns, whatever buffer type the encoder returned.
std::vector<uint8_t> vec(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

base::Address filled(uint8_t value) {
  base::Address a;
  a.bytes.fill(value);
  return a;
}

// Header and tree follow each other with no length between them, so the tree starts at
// kStateHeaderSize. The first two boundaries are the ends of the two parts. One seed has fields
// filled with distinct values, the other is all defaults.
TargetSeeds state_header_seeds() {
  StateHeader header;
  header.magic = kStateHeaderMagic;
  header.version = kStateHeaderVersion;
  header.flags = 0x6;
  header.revision_number = 42;
  header.parent = filled(1);
  header.tree = filled(3);
  StateTree tree = new_state_tree();
  tree.block_count = 3;
  tree.node_block_list = filled(4);
  tree.delta_block = filled(5);
  return {"state_header",
          {FuzzInputWriter().bytes(encode_state_header(header)).bytes(encode_state_tree(tree)).done(),
           FuzzInputWriter().bytes(encode_state_header(StateHeader{})).bytes(encode_state_tree(new_state_tree())).done()},
          {.boundaries = {kStateHeaderSize, kStateHeaderSize + kStateTreeSize, 32, 64}, .random_count = 1000}};
}

// The id differs in its first byte and the signature repeats the same number, so links made with
// different ids can be told apart.
LinkEntry link(uint8_t id, NodeId node) {
  LinkEntry e;
  e.link_id.bytes[0] = id;
  e.signature = filled(id);
  e.local_node = node;
  return e;
}

// The first byte chooses the record type: 0 for a link list, 1 for link merge records, 2 for delta
// entries. It also shifts the data by one, hence the `1 +` in the boundaries, which mark the end
// of the first record of each type.
TargetSeeds state_records_seeds() {
  const std::vector<LinkEntry> links = {link(1, 4), link(2, 9), link(3, 1)};
  const std::vector<LinkMergeRecord> merges = {{4, 0, link(1, 4)}, {7, 0, link(2, 7)}};
  ByteBuffer delta(3 * kDeltaEntrySize, 0);
  // Sets the first four bytes of the three entries to 10, 11 and 12; the rest of each entry stays
  // zero.
  for (uint32_t i = 0; i < 3; ++i) store_u32(delta.data() + kDeltaEntrySize * i, 10 + i);
  return {"state_records",
          {FuzzInputWriter().byte(0).bytes(encode_link_list(links)).done(),
           FuzzInputWriter().byte(1).bytes(encode_link_merge_state(merges)).done(),
           FuzzInputWriter().byte(2).bytes(delta).done()},
          {.boundaries = {1 + kLinkEntrySize, 1 + kLinkMergeRecordSize, 9, 1 + kDeltaEntrySize}, .random_count = 600}};
}

// A current-layout block of four named nodes, framed for the node block target.
std::vector<uint8_t> current_block() {
  NodeBlockRef fresh = new_empty_node_block();
  return fresh->with_write([](NodeBlockData& d) {
    // One slot counts as used before the first node is taken.
    d.set_used(1);
    for (std::string_view name : {"src", "README.md", "main.c", "docs"}) {
      const NodeId id = d.grab_node_unused(0);
      Node record;
      // Names with a dot become files: README.md and main.c get the File flag, src and docs have
      // no flags.
      record.flags = name.find('.') == std::string_view::npos ? 0 : node_flags::File;
      record.parent = kRootNode;
      record.sibling = id + 1;
      record.name_hash = hash_name_casefolded(name);
      // Names live in a buffer beside the records, so a record needs the offset and length
      // returned here to find its own. The result is read unchecked, which relies on these short
      // names fitting into a fresh block.
      const auto stored = d.store_node_name(node_slot_of(id), name, 0, 0);
      record.name_offset = stored->first;
      record.name_length = stored->second;
      d.set_node(node_slot_of(id), record);
    }
    // Takes the header and six records, not the whole buffer: room for the slot set aside, the
    // four named nodes and one more. The writer copies the bytes, so the seed does not refer to
    // the block once with_write returns.
    const auto in_use = std::span<const uint8_t>(d.buffer).first(kNodeBlockHeaderSize + kNodeRecordSize * 6);
    return FuzzInputWriter().byte(0).piece(d.names).bytes(in_use).done();
  });
}

// Written by hand with 88-byte records, three in use and a fourth left zero. Each record points at
// four letters of the shared name text: slot 0 at "abcd", slot 1 at "efgh", slot 2 at "ijkl".
// Selector 1 and the length-prefixed names come before the block, as in current_block.
std::vector<uint8_t> v2_block() {
  ByteBuffer b(kNodeBlockHeaderSize + 88 * 4, 0);
  store_u32(b.data() + 4, 3);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    uint8_t* p = b.data() + kNodeBlockHeaderSize + 88 * slot;
    store_u32(p, slot == 2 ? 0x1 : 0);
    store_u32(p + 4, slot + 1);
    store_u32(p + 16, 4 * slot);
    store_u32(p + 20, 4);
  }
  const std::string names = "abcdefghijkl";
  return FuzzInputWriter().byte(1).piece(std::span(reinterpret_cast<const uint8_t*>(names.data()), names.size())).bytes(b).done();
}

// Here names sit inside 128-byte records after a 32-byte header: the text starts at byte 20 and
// byte 63 holds its length, so "alpha" fills bytes 20 to 24 with a 5 in byte 63. That leaves at
// most 43 bytes for a name.
std::vector<uint8_t> inline_name_block() {
  ByteBuffer b(32 + 128 * 5, 0);
  store_u32(b.data() + 4, 3);
  const char* names[] = {"", "alpha", "beta"};
  for (uint32_t slot = 0; slot < 3; ++slot) {
    uint8_t* p = b.data() + 32 + 128 * slot;
    const std::string_view name = names[slot];
    std::copy(name.begin(), name.end(), p + 20);
    p[63] = uint8_t(name.size());
  }
  // The fourth record has the external-name flag and a number, 77, where the others keep their
  // text. The first name table seed has an entry with that key.
  uint8_t* external = b.data() + 32 + 128 * 3;
  store_u16(external, node_flags::ExternalNameDeprecated);
  store_u64(external + 20, 77);
  store_u64(external + 64, 5);
  // The zero length stands for an empty names piece, which keeps the framing the same for all
  // three layouts.
  return FuzzInputWriter().byte(2).u16(0).bytes(b).done();
}

// The 3 covers the selector byte and the two-byte names length. The offsets that use it match the
// inline seed exactly, as its names piece is empty; in the other two the names push the block
// further back.
TargetSeeds node_block_seeds() {
  return {"node_block",
          {current_block(), v2_block(), inline_name_block()},
          {.boundaries = {3 + kNodeBlockHeaderSize, 3 + kNodeBlockHeaderSize + kNodeRecordSize, 88, 128},
           .random_count = 1500,
           .max_field_positions = 64}};
}

// Only the entries carry a length; the name data is whatever follows, so boundary 2 is where the
// entries begin. In the second table the keys 1, 12 and 23 all leave 1 when divided by its size of
// 11, and in the first 77 and 12 both leave 2 for size 5.
TargetSeeds name_table_seeds() {
  auto [entries, data] = name_table_parts(5, {{77, "from-table"}, {5, "second"}, {12, "third"}});
  auto [wide, names] = name_table_parts(11, {{1, "one"}, {12, "twelve"}, {23, "collides"}});
  return {"name_table",
          {FuzzInputWriter().piece(entries).bytes(data).done(), FuzzInputWriter().piece(wide).bytes(names).done()},
          {.boundaries = {2, 2 + 16, 2 + 80, 4, 8}, .random_count = 800, .field_width = 8}};
}

// Fills the second of two records and leaves the first zero. The 0x2 stored at the front has bit 1
// set, matching index 1. The same block is used with selectors 0 and 1, and boundary 33 is the
// selector plus the 32-byte header.
TargetSeeds file_metadata_block_seeds() {
  NodeFileMetadata record;
  record.metadata = filled(7);
  record.node[1] = 9;
  record.action[0] = 2;
  std::vector<uint8_t> block(32 + kFileMetadataRecordSize * 2, 0);
  encode_file_metadata(record, block.data() + 32 + kFileMetadataRecordSize);
  store_u32(block.data(), 0x2);
  return {"file_metadata_block",
          {FuzzInputWriter().byte(0).bytes(block).done(), FuzzInputWriter().byte(1).bytes(block).done()},
          {.boundaries = {33, kFileMetadataRecordSize}, .random_count = 300}};
}

// Mixes strings, a number, a branch id, an address and a flag, so one blob covers several value
// types. The two seeds differ in the address-with-id entry, which goes in before the flag.
std::vector<uint8_t> metadata_seed(bool with_reference) {
  MetadataBlob blob = new_metadata_buffer();
  metadata_blob_set_string(blob, "message", "fix the parser");
  metadata_blob_set_u64(blob, "timestamp", 1700000000);
  base::Id16 branch;
  branch.bytes.fill(0xB1);
  metadata_blob_set_branch(blob, branch);
  metadata_blob_set_address(blob, "reverted-from", filled(9));
  metadata_blob_set_string(blob, "created-by", "someone");
  if (with_reference) metadata_blob_set_address_with_id(blob, "blob", base::AddressWithId{filled(3), branch});
  set_metadata_flag(blob, "flag", true);
  return vec(blob);
}

TargetSeeds metadata_blob_seeds() {
  return {"metadata_blob",
          {metadata_seed(false), metadata_seed(true)},
          {.boundaries = {kMetadataHeaderSize, kMetadataEntryHeadSize, kMetadataHeaderSize + 12 + 7}, .random_count = 2500}};
}

// The first list has entries with two strings, with none and with one; the second has a single
// 19-byte string, a length that is no multiple of 2 or 4.
TargetSeeds dependency_blob_seeds() {
  const DependencyList list = {{3, {"build", "docs"}}, {9, {}}, {12, {"x"}}};
  const DependencyList one = {{0, {"a tag of odd length"}}};
  return {"dependency_blob",
          {vec(serialize_dependency_blob(list)), vec(serialize_dependency_blob(one))},
          {.boundaries = {kDependencyBlobHeaderSize, kDependencyBlobHeaderSize + 8, 2}, .random_count = 1500}};
}

}  // namespace

// Selector bytes and the order of pieces are a contract with the targets named in these entries: a
// change in a builder above has to be matched where the target reads its input.
std::vector<TargetSeeds> state_seeds() {
  return {state_header_seeds(), state_records_seeds(),    node_block_seeds(),      name_table_seeds(),
          file_metadata_block_seeds(), metadata_blob_seeds(), dependency_blob_seeds()};
}

}  // namespace vesk::fuzz
