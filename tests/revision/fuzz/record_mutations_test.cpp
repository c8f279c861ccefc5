// Damaged records of a stored revision state fed straight to their decoders: the state header and
// tree, node blocks with their name data, the two older block layouts and the old name table,
// file-metadata blocks, link lists, link merge states, delta blocks and metadata blobs. Each gives a
// value or an error and never reads past the bytes it was given; fixed-size records round-trip.
#include <gtest/gtest.h>

#include "revision/path/node_name.h"

#include <string>
#include <vector>

#include "revision/metadata/metadata_blob.h"
#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"
#include "revision/state/file_metadata_block.h"
#include "revision/state/link_records.h"
#include "revision/state/state_header.h"
#include "revision/state/state_tree.h"
#include "revision/util/hashing.h"
#include "revision/node/name_table_bytes.h"
#include "support/mutation_corpus.h"

namespace vesk::revision {
namespace {

using mutation::MutationCorpus;
using mutation::MutationPlan;

// Brings encoded records of either kind into the vector form that the mutation corpus takes as
// seeds.
template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& bytes) {
  return {bytes.begin(), bytes.end()};
}
std::vector<uint8_t> vec(const ByteBuffer& bytes) { return {bytes.begin(), bytes.end()}; }
ByteBuffer buffer(std::span<const uint8_t> bytes) { return ByteBuffer(bytes.begin(), bytes.end()); }

// An address with one repeated byte. Using a different value per field means that swapped fields
// show up as different bytes.
base::Address filled(uint8_t value) {
  base::Address a;
  a.bytes.fill(value);
  return a;
}

// Decoding must keep all the bits it reads, even a wrong magic or version, because the re-encoded
// bytes are compared with the damaged input. Judging those values is not the decoder's part.
TEST(StoredFormatMutations, StateHeadersAndTreesRoundTripWhateverTheirBytes) {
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
  const MutationPlan plan{.boundaries = {kStateHeaderSize, kStateTreeSize, 32, 64}, .random_count = 1000};
  size_t exact = 0;
  MutationCorpus({vec(encode_state_header(header))}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kStateHeaderSize) return;  // the reader refuses any other size
    // Counts the mutations that kept the record size, over both corpora together.
    ++exact;
    EXPECT_EQ(vec(encode_state_header(decode_state_header(bytes.first<kStateHeaderSize>()))), std::vector(bytes.begin(), bytes.end())) << what;
  });
  MutationCorpus({vec(encode_state_tree(tree))}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kStateTreeSize) return;
    ++exact;
    EXPECT_EQ(vec(encode_state_tree(decode_state_tree(bytes.first<kStateTreeSize>()))), std::vector(bytes.begin(), bytes.end())) << what;
  });
  // Guards the test itself: if most mutations changed the size, the early returns would let it
  // pass without decoding much.
  EXPECT_GT(exact, 1000u);
}

// Every use of a loaded block that a damaged record reaches: each slot's record and name, taking and
// freeing slots, renaming in place and compacting the names.
void use_block(ByteBuffer block, ByteBuffer names, const std::string& what) {
  // Both buffers arrive by value, so the changes made below never reach the seed or the next
  // mutation.
  NodeBlockData data{std::move(block), std::move(names), true};
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    const Node record = data.node(slot);
    auto name = data.node_name(slot);
    if (name) {
      // The sum is taken in 64 bits. In 32 bits, a damaged offset of 0xFFFFFFFF plus a length of 1
      // would wrap to 0 and pass.
      EXPECT_LE(uint64_t(record.name_offset) + record.name_length, data.names.size()) << what;
      EXPECT_TRUE(check_node_name(*name).has_value()) << what;
    }
  }
  // Read again for its name position, which may be damaged. The rename receives it as the old
  // name's place and must either cope with it or refuse; both results are accepted.
  const Node second = data.node(1);
  (void)data.store_node_name(1, "renamed.txt", second.name_offset, second.name_length);
  // A damaged header can make the block look full, so there may be no slot to give back.
  const NodeId taken = data.grab_node_unused(0);
  if (taken != kNoNode) data.release_node_slot(0, node_slot_of(taken));
  // Slot 2 is released whatever its record says, which in a damaged block includes a slot that is
  // already free.
  data.release_node_slot(0, 2);
  data.compact_names();
  // Compacting moves the name bytes and adjusts the records, so the names are looked up once more
  // to show that the new positions can still be followed.
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) (void)data.node_name(slot);
}

struct BlockSeed {
  ByteBuffer block;
  ByteBuffer names;
};

// Builds a valid block through the same calls the program uses, then returns copies of the records
// and the names so each can be damaged separately.
BlockSeed block_seed() {
  NodeBlockRef fresh = new_empty_node_block();
  return fresh->with_write([](NodeBlockData& d) {
    // One slot is marked used before four more are taken, which makes five in use.
    d.set_used(1);
    for (std::string_view name : {"src", "README.md", "main.c", "docs"}) {
      const NodeId id = d.grab_node_unused(0);
      Node record;
      // A dot in the name decides the kind: README.md and main.c become files, src and docs
      // directories.
      record.flags = name.find('.') == std::string_view::npos ? 0 : node_flags::File;
      record.parent = kRootNode;
      record.sibling = id + 1;
      record.name_hash = hash_name_casefolded(name);
      // The name goes in before the record, because the record has to hold the offset and length
      // that this call returns.
      auto stored = d.store_node_name(node_slot_of(id), name, 0, 0);
      EXPECT_TRUE(stored.has_value());
      record.name_offset = stored->first;
      record.name_length = stored->second;
      d.set_node(node_slot_of(id), record);
    }
    return BlockSeed{d.buffer, d.names};
  });
}

// Damages the records while the names stay intact, then the names while the records stay intact,
// so a failure points to one side.
TEST(StoredFormatMutations, NodeBlocksWithDamagedRecordsNameEverySlotOrRefuseIt) {
  const BlockSeed seed = block_seed();
  // The undamaged block goes through the same steps first. If this fails, the fault is not in the
  // handling of damage.
  use_block(seed.block, seed.names, "seed");
  // Six records: the five in use and the first free one. Damage is concentrated here because the
  // rest of the block is empty slots.
  const size_t in_use = kNodeBlockHeaderSize + kNodeRecordSize * 6;
  const MutationPlan block_plan{.boundaries = {kNodeBlockHeaderSize, kNodeRecordSize, in_use},
                                .random_count = 600,
                                .focus = in_use,
                                .max_field_positions = 48};
  MutationCorpus({vec(seed.block)}, block_plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kNodeBlockSize) return;  // other sizes are other layouts or refused
    use_block(buffer(bytes), seed.names, what);
  });
  // The names lie back to back, so src ends at 3, README.md at 12 and main.c at 18. No size check
  // follows, since name data has no fixed length.
  const MutationPlan names_plan{.boundaries = {3, 12, 18}, .random_count = 600};
  MutationCorpus({vec(seed.names)}, names_plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    use_block(seed.block, buffer(bytes), what);
  });
}

// Three 88-byte records in the older layout. Slot n has its name at offset 4 * n with length 4, so
// slot 1 refers to bytes 4 to 7 of the name data, "efgh" in the test below.
ByteBuffer v2_block() {
  ByteBuffer b(kV2NodeBlockSize, 0);
  store_u32(b.data() + 4, 3);
  for (uint32_t slot = 0; slot < 3; ++slot) {
    uint8_t* p = b.data() + kNodeBlockHeaderSize + 88 * slot;
    store_u32(p, slot == 2 ? 0x1 : 0);
    store_u32(p + 4, slot + 1);
    store_u32(p + 16, 4 * slot);
    store_u32(p + 20, 4);
  }
  return b;
}

// The oldest layout here keeps names inside its 128-byte records: the text starts at byte 20 and
// its length is in byte 63, which leaves room for 43 bytes.
ByteBuffer inline_name_block() {
  ByteBuffer b(kInlineNameNodeBlockSize, 0);
  store_u32(b.data() + 4, 3);
  const char* names[] = {"", "alpha", "beta"};
  for (uint32_t slot = 0; slot < 3; ++slot) {
    uint8_t* p = b.data() + 32 + 128 * slot;
    const std::string_view name = names[slot];
    std::copy(name.begin(), name.end(), p + 20);
    p[63] = uint8_t(name.size());
  }
  uint8_t* external = b.data() + 32 + 128 * 3;
  // The fourth record has no inline text. Its flag says that the name is elsewhere, and the bytes
  // where the text would start hold the key 77, which the test's name table maps to "from-table".
  store_u16(external, node_flags::ExternalNameDeprecated);
  store_u64(external + 20, 77);
  store_u64(external + 64, 5);
  return b;
}

// Both converters must deliver a block of the current size, which then goes through the same use
// as a block stored in today's layout. Conversion does not have to repair damage; the later steps
// must tolerate what it carries over.
TEST(StoredFormatMutations, OlderNodeBlockLayoutsConvertOrRefuse) {
  const ByteBuffer names_of_v2 = buffer(std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'});
  const MutationPlan v2_plan{.boundaries = {kNodeBlockHeaderSize, 88, kNodeBlockHeaderSize + 88 * 3},
                             .random_count = 400,
                             .focus = kNodeBlockHeaderSize + 88 * 4,
                             .max_field_positions = 40};
  MutationCorpus({vec(v2_block())}, v2_plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kV2NodeBlockSize) return;
    const ByteBuffer converted = convert_v2_node_block(bytes);
    ASSERT_EQ(converted.size(), kNodeBlockSize) << what;
    use_block(converted, names_of_v2, what);
  });

  auto [entries, data] = name_table_parts(7, {{77, "from-table"}, {5, "second"}});
  const NameTable table(entries, data);
  const MutationPlan inline_plan{.boundaries = {32, 128, 32 + 128 * 4},
                                 .random_count = 400,
                                 .focus = 32 + 128 * 5,
                                 .max_field_positions = 40};
  MutationCorpus({vec(inline_name_block())}, inline_plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kInlineNameNodeBlockSize) return;
    (void)inline_name_block_needs_name_table(bytes);
    // Each block is converted with a table and without one, because the caller may have none. The
    // cast gives both list elements the same pointer type, which the range-for needs to deduce the
    // list.
    for (const NameTable* names : {&table, static_cast<const NameTable*>(nullptr)}) {
      auto converted = convert_inline_name_node_block(bytes, names);
      // Refusing is a valid outcome, for example when a name cannot be resolved.
      if (!converted) continue;
      ASSERT_EQ(converted->buffer.size(), kNodeBlockSize) << what;
      use_block(std::move(converted->buffer), std::move(converted->names), what);
    }
  });
}

// The entries and the text they point into are damaged in turn, with the other part left whole.
TEST(StoredFormatMutations, NameTableLookupsStayInsideTheirData) {
  auto [entries, data] = name_table_parts(5, {{77, "from-table"}, {5, "second"}, {12, "third"}});
  // The three stored keys, small ones that are absent, and the largest 64-bit value, so the search
  // is pushed to both ends of the table.
  const std::vector<uint64_t> keys = {77, 5, 12, 0, 1, 2, 3, 4, ~uint64_t(0)};
  auto lookups = [&](std::span<const uint8_t> e, std::span<const uint8_t> d, const std::string& what) {
    const NameTable table(buffer(e), buffer(d));
    for (uint64_t key : keys) {
      if (auto name = table.lookup(key)) {
        // A damaged length must not produce a name longer than the data it is taken from. Finding
        // no name at all is fine.
        EXPECT_LE(name->size(), d.size()) << what;
      }
    }
  };
  const MutationPlan plan{.boundaries = {4, 8, 16}, .random_count = 800, .field_width = 8};
  MutationCorpus({vec(entries)}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    lookups(bytes, vec(data), what);
  });
  MutationCorpus({vec(data)}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    lookups(vec(entries), bytes, what);
  });
}

// Widening must not interpret the records: it keeps them at their place and adds room behind them,
// whatever bytes they hold.
TEST(StoredFormatMutations, FileMetadataBlocksDecodeEveryRecordOfEitherLayout) {
  ByteBuffer narrow(kNarrowFileMetadataBlockSize, 0);
  NodeFileMetadata record;
  record.metadata = filled(7);
  // Setting an element in each array gives the decoder something other than zeros to carry over in
  // both.
  record.node[1] = 9;
  record.action[0] = 2;
  encode_file_metadata(record, narrow.data() + 32);
  const MutationPlan plan{.boundaries = {32, kFileMetadataRecordSize}, .random_count = 300, .focus = 32 + 128 * 2};
  MutationCorpus({vec(narrow)}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    if (bytes.size() != kNarrowFileMetadataBlockSize) return;
    const ByteBuffer wide = widen_file_metadata_block(bytes);
    ASSERT_EQ(wide.size(), kFileMetadataBlockSize) << what;
    // Everything after the 32-byte header has to arrive unchanged and at the same offset. The
    // header is left out of the comparison.
    EXPECT_TRUE(std::equal(bytes.begin() + 32, bytes.end(), wide.begin() + 32)) << what;
    const NodeFileMetadata first = decode_file_metadata(wide.data() + file_metadata_record_offset(0));
    std::array<uint8_t, kFileMetadataRecordSize> again{};
    encode_file_metadata(first, again.data());
    // Decoding and encoding the first record gives back its bytes, so no field or padding byte is
    // lost even when damaged.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), wide.begin() + 32)) << what;
    // Record 511 lies in the added part, so it must read as an empty record however the narrow
    // block was damaged.
    EXPECT_EQ(decode_file_metadata(wide.data() + file_metadata_record_offset(511)), NodeFileMetadata{}) << what;
  });
}

// Repeats the id in the signature, so the entries of a list differ in more than one field.
LinkEntry link(uint8_t id, NodeId node) {
  LinkEntry e;
  e.link_id.bytes[0] = id;
  e.signature = filled(id);
  e.local_node = node;
  return e;
}

// The three formats are arrays of fixed-size records. A cut in the middle of a record must drop
// that record and keep the ones before it.
TEST(StoredFormatMutations, LinkRecordsAndDeltaBlocksDecodeOnlyWholeRecords) {
  const std::vector<LinkEntry> links = {link(1, 4), link(2, 9), link(3, 1)};
  const std::vector<LinkMergeRecord> merges = {{4, 0, link(1, 4)}, {7, 0, link(2, 7)}};
  ByteBuffer delta(3 * kDeltaEntrySize, 0);
  // The entries get the nodes 10, 11 and 12, in ascending order.
  for (uint32_t i = 0; i < 3; ++i) store_u32(delta.data() + kDeltaEntrySize * i, 10 + i);
  const MutationPlan plan{.boundaries = {kLinkEntrySize, kLinkMergeRecordSize, 8, kDeltaEntrySize},
                          .random_count = 600};
  MutationCorpus({vec(encode_link_list(links))}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    const auto entries = decode_link_list(bytes);
    // The count is rounded down: a list cut in the middle of its third entry gives two.
    ASSERT_EQ(entries.size(), bytes.size() / kLinkEntrySize) << what;
    // Compares whole entries only. Leftover bytes of a partial one are not part of what was
    // decoded.
    EXPECT_EQ(vec(encode_link_list(entries)), std::vector(bytes.begin(), bytes.begin() + ptrdiff_t(entries.size() * kLinkEntrySize)))
        << what;
  });
  MutationCorpus({vec(encode_link_merge_state(merges))}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    const auto records = decode_link_merge_state(bytes);
    // Eight bytes come before the first record. With fewer there is no complete count to read, so
    // the result is empty.
    if (bytes.size() < 8) {
      EXPECT_TRUE(records.empty()) << what;
      return;
    }
    // The stored count is an upper limit, and so is the space: a count of 2 followed by bytes for
    // one record may give one at most. Trusting the count alone would read past the end.
    ASSERT_LE(records.size(), std::min<size_t>(load_u32(bytes.data()), (bytes.size() - 8) / kLinkMergeRecordSize)) << what;
    const ByteBuffer again = encode_link_merge_state(records);
    // The first eight bytes are skipped because the count written again is the number of decoded
    // records, which can differ from the damaged one.
    EXPECT_TRUE(std::equal(again.begin() + 8, again.end(), bytes.begin() + 8)) << what;
  });
  MutationCorpus({vec(delta)}, plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    const auto entries = decode_delta_entries(bytes);
    ASSERT_EQ(entries.size(), bytes.size() / kDeltaEntrySize) << what;
    // Nodes 10 and 11 are in the seed and 0 is not. Damage can remove or change any of them, so a
    // miss is accepted, but a hit must carry the node that was asked for.
    for (NodeId node : {10u, 11u, 0u}) {
      if (const DeltaEntry* found = find_delta_entry(entries, node)) {
        EXPECT_EQ(found->node, node) << what;
      }
    }
  });
}

// Builds a blob with one entry of each kind the setters offer here. The entry that pairs an
// address with an id is optional, so blobs with and without such a reference both get damaged.
MetadataBlob metadata_seed(bool with_reference) {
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
  return blob;
}

TEST(StoredFormatMutations, MetadataBlobsNeverReadPastTheirEntries) {
  // Besides the stored keys, one that is absent and the empty key are looked up, since a damaged
  // key length can make an entry's key empty.
  const std::vector<std::string_view> keys = {"message", "timestamp", "branch", "reverted-from", "created-by",
                                              "blob",    "flag",      "absent", ""};
  // The intact seeds are read first. Otherwise the damaged runs could pass simply because nothing
  // is ever found.
  for (bool with_reference : {false, true}) {
    const MetadataBlob seed = metadata_seed(with_reference);
    ASSERT_TRUE(check_metadata_header(seed).has_value());
    const RevisionMetadataFields fields = format_metadata_entries(seed);
    EXPECT_EQ(fields.message, "fix the parser");
    EXPECT_EQ(fields.timestamp, 1700000000u);
    EXPECT_EQ(fields.reverted_from, filled(9));
    EXPECT_EQ(fields.created_by, "someone");
    EXPECT_EQ(*metadata_blob_get_flag(seed, "flag"), true);
  }
  const MutationPlan plan{.boundaries = {kMetadataHeaderSize, kMetadataEntryHeadSize, kMetadataHeaderSize + 12 + 7},
                          .random_count = 2500};
  MutationCorpus({vec(metadata_seed(false)), vec(metadata_seed(true))}, plan)
      .for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
        if (!check_metadata_header(bytes)) return;  // the loader refuses the blob
        for (std::string_view key : keys) {
          if (auto typed = metadata_blob_get_typed(bytes, key)) {
            // Both ends of the returned value are checked against the input, because a damaged
            // entry could move its start as well as its length.
            EXPECT_GE(typed->first.data(), bytes.data()) << what;
            EXPECT_LE(typed->first.data() + typed->first.size(), bytes.data() + bytes.size()) << what;
          }
          (void)metadata_blob_get_str(bytes, key);
          (void)metadata_blob_get_u64(bytes, key);
          (void)metadata_blob_get_address(bytes, key);
          (void)metadata_blob_get_flag(bytes, key);
        }
        std::vector<base::AddressWithId> references;
        uint64_t counted = 0;
        // The second total must cover at least the references collected. It may be higher, so
        // equality is not required.
        collect_metadata_references(bytes, references, counted);
        EXPECT_GE(counted, references.size()) << what;
        (void)format_metadata_entries(buffer(bytes));
        // Works on a copy, because the setters resize the blob while the corpus still owns the
        // original bytes. Replacing one entry and removing another makes the writers walk damaged
        // entries too, and the result is formatted once more to show that it can still be read.
        MetadataBlob changed = buffer(bytes);
        metadata_blob_set_string(changed, "message", "changed");
        (void)metadata_blob_remove(changed, "timestamp");
        (void)format_metadata_entries(std::move(changed));
      });
}

}  // namespace
}  // namespace vesk::revision
