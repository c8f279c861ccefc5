// Byte layouts of the stored state records: every field at its offset, round trips, and the
// readers' treatment of short or trailing bytes.
#include <gtest/gtest.h>

#include <array>
#include <type_traits>
#include <vector>

#include "revision/node/le_bytes.h"
#include "revision/state/link_records.h"
#include "revision/state/state_header.h"
#include "revision/state/state_tree.h"

namespace vesk::revision {
namespace {

// Gives each byte of the address the same value, so looking at one byte is enough to tell which
// field an address came from, and the first and last bytes show where it starts and ends.
base::Address filled(uint8_t value) {
  base::Address a;
  a.bytes.fill(value);
  return a;
}

base::Id16 filled_id(uint8_t value) {
  base::Id16 id;
  id.bytes.fill(value);
  return id;
}

// The decoders read a whole record: a buffer of any other or of unknown size does not reach them.
static_assert(std::is_invocable_v<decltype(&decode_state_header), const std::array<uint8_t, kStateHeaderSize>&>);
// A dynamic span would take arrays of every length and vectors by implicit conversion. If the
// parameter were loosened to one, this assertion and the two after it would fail to compile, which
// keeps the length check in the type.
static_assert(!std::is_invocable_v<decltype(&decode_state_header), std::span<const uint8_t>>);
static_assert(!std::is_invocable_v<decltype(&decode_state_header), const std::array<uint8_t, kStateHeaderSize - 1>&>);
static_assert(!std::is_invocable_v<decltype(&decode_state_header), const std::vector<uint8_t>&>);
static_assert(std::is_invocable_v<decltype(&decode_state_tree), const std::array<uint8_t, kStateTreeSize>&>);
static_assert(!std::is_invocable_v<decltype(&decode_state_tree), std::span<const uint8_t>>);
static_assert(!std::is_invocable_v<decltype(&decode_state_tree), const std::array<uint8_t, kStateTreeSize - 1>&>);
static_assert(!std::is_invocable_v<decltype(&decode_state_tree), const std::vector<uint8_t>&>);

// A round trip alone would also pass if encoder and decoder agreed on a wrong layout, so the raw
// bytes are checked first and the decoder last. Neighbouring fields hold different values, which
// makes a swap or a shift visible.
TEST(StateHeaderFormat, FieldsSitAtTheirOffsetsAndRoundTrip) {
  StateHeader h;
  h.magic = kStateHeaderMagic;
  h.version = 2;
  h.flags = 0x1E;
  h.reserved_a.fill(0xEE);
  h.revision_number = 0x0102030405060708;
  h.parent = filled(1);
  h.merge_parent = filled(2);
  h.tree = filled(3);
  h.metadata = filled(4);
  h.link_list = filled(5);
  h.link_merge_state = filled(6);
  h.reserved_b.fill(0xDD);
  const auto bytes = encode_state_header(h);
  ASSERT_EQ(bytes.size(), 320u);
  EXPECT_EQ(load_u32(bytes.data()), 0xD37A208Eu);
  EXPECT_EQ(load_u32(bytes.data() + 4), 2u);
  EXPECT_EQ(load_u32(bytes.data() + 8), 0x1Eu);
  // The flags end at 12 and the revision number starts at 24, so these are the first and last of
  // twelve reserved bytes. They must be carried through as they are, not zeroed.
  EXPECT_EQ(bytes[12], 0xEE);
  EXPECT_EQ(bytes[23], 0xEE);
  EXPECT_EQ(load_u64(bytes.data() + 24), 0x0102030405060708u);
  const struct {
    size_t offset;
    uint8_t value;
  } addresses[] = {{32, 1}, {64, 2}, {96, 3}, {128, 4}, {160, 5}, {192, 6}};
  for (const auto& a : addresses) {
    // An address takes 32 bytes: the parent fills 32 to 63 and the merge parent starts at 64. Six
    // of them end at 224, where the second reserved range begins and runs to the end of the record
    // at 319.
    EXPECT_EQ(bytes[a.offset], a.value) << a.offset;
    EXPECT_EQ(bytes[a.offset + 31], a.value) << a.offset;
  }
  EXPECT_EQ(bytes[224], 0xDD);
  EXPECT_EQ(bytes[319], 0xDD);
  EXPECT_EQ(decode_state_header(bytes), h);
}

TEST(StateTreeFormat, FieldsSitAtTheirOffsetsAndRoundTrip) {
  // The test never sets the first two words itself, so the values read at offsets 0 and 4 have to
  // be supplied by new_state_tree or by the encoder.
  StateTree t = new_state_tree();
  EXPECT_EQ(t.block_count, 1u);
  EXPECT_EQ(t.first_free_block, 0u);
  t.flags = 1;
  t.block_count = 7;
  t.delta_node_count = 9;
  t.first_free_block = 0xFFFFFFFF;
  t.reserved_a.fill(0xAB);
  t.node_block_list = filled(1);
  t.name_table = filled(2);
  t.file_metadata_block_list = filled(3);
  t.delta_block = filled(4);
  t.reserved_b.fill(0xCD);
  const auto bytes = encode_state_tree(t);
  ASSERT_EQ(bytes.size(), 288u);
  EXPECT_EQ(load_u32(bytes.data()), 0x3C71BF05u);
  EXPECT_EQ(load_u32(bytes.data() + 4), 1u);
  EXPECT_EQ(load_u32(bytes.data() + 8), 1u);
  EXPECT_EQ(load_u32(bytes.data() + 12), 7u);
  EXPECT_EQ(load_u32(bytes.data() + 16), 9u);
  EXPECT_EQ(load_u32(bytes.data() + 20), 0xFFFFFFFFu);
  // Six four-byte words end at 24, and the first address starts at 64, which leaves 40 reserved
  // bytes between them.
  EXPECT_EQ(bytes[24], 0xAB);
  EXPECT_EQ(bytes[63], 0xAB);
  EXPECT_EQ(bytes[64], 1);
  EXPECT_EQ(bytes[96], 2);
  EXPECT_EQ(bytes[127], 2);
  EXPECT_EQ(bytes[128], 3);
  EXPECT_EQ(bytes[160], 4);
  EXPECT_EQ(bytes[192], 0xCD);
  EXPECT_EQ(bytes[287], 0xCD);
  EXPECT_EQ(decode_state_tree(bytes), t);
}

// The seed gives three different fills, for example 1, 2 and 3 for seed 1. Seeds 1 and 9 share no
// value, so fields mixed up between the two sample links would be noticed.
LinkEntry sample_link(uint8_t seed, NodeId node) {
  return LinkEntry{filled_id(seed), filled_id(uint8_t(seed + 1)), filled(uint8_t(seed + 2)), node,
                   kLinkDisableAutoFollow, 0};
}

TEST(LinkRecordFormat, ListAndMergeStateRoundTripAndIgnoreTrailingBytes) {
  const std::vector<LinkEntry> links = {sample_link(1, 5), sample_link(9, 6)};
  ByteBuffer bytes = encode_link_list(links);
  // A link takes 76 bytes: two ids of 16, an address of 32 and three words of 4. Two links make
  // 152 with no count in front, and the node of the first one sits at 16 + 16 + 32 = 64.
  ASSERT_EQ(bytes.size(), 152u);
  EXPECT_EQ(load_u32(bytes.data() + 64), 5u);
  EXPECT_EQ(load_u32(bytes.data() + 68), 1u);
  // Eight extra bytes are less than one link of 76, so the decoder must drop them without
  // reporting a third link.
  bytes.resize(160, 0x77);
  EXPECT_EQ(decode_link_list(bytes), links);

  const std::vector<LinkMergeRecord> records = {{5, 0, links[0]}, {6, 0, links[1]}};
  ByteBuffer merge = encode_link_merge_state(records);
  // Unlike the plain list, this object starts with eight bytes whose first word is the count. Each
  // record then takes 84 bytes, two words of 4 and a link of 76.
  ASSERT_EQ(merge.size(), 8u + 2 * 84);
  EXPECT_EQ(load_u32(merge.data()), 2u);
  EXPECT_EQ(decode_link_merge_state(merge), records);

  // The result is limited both by the stored count and by the records that fit: a count of 3 with
  // room for two gives 2, and a count of 1 leaves the second record unread. Seven bytes cannot
  // hold the header, so the count of 2 in them yields nothing.
  const struct {
    uint32_t count;
    size_t length;
    size_t expected;
  } cases[] = {{3, 8 + 2 * 84, 2}, {1, 8 + 2 * 84, 1}, {0, 8 + 2 * 84, 0}, {2, 7, 0}};
  for (const auto& c : cases) {
    ByteBuffer object = merge;
    object.resize(c.length, 0);
    // Writing the count needs four bytes, so a case with a shorter length would leave the object
    // without one instead of writing past its end.
    if (c.length >= 4) store_u32(object.data(), c.count);
    EXPECT_EQ(decode_link_merge_state(object).size(), c.expected) << c.count << " " << c.length;
  }
}

TEST(DeltaBlockFormat, EntriesAreTwelveBytesAndTheFirstMatchWins) {
  // Two entries of twelve bytes and one byte left over. Both name node 7, at offsets 0 and 12, but
  // their actions at 8 and 20 are 1 and 2, so the action shows which entry the search returned.
  ByteBuffer bytes(25, 0);
  store_u32(bytes.data(), 7);
  store_u16(bytes.data() + 8, 1);
  store_u16(bytes.data() + 10, 0x2);
  store_u32(bytes.data() + 12, 7);
  store_u16(bytes.data() + 20, 2);
  const auto entries = decode_delta_entries(bytes);
  ASSERT_EQ(entries.size(), 2u);
  const DeltaEntry* found = find_delta_entry(entries, 7);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->action, 1);
  EXPECT_EQ(found->flags, 2);
  EXPECT_EQ(find_delta_entry(entries, 8), nullptr);
  EXPECT_TRUE(decode_delta_entries(ByteBuffer(11, 0)).empty());
}

}  // namespace
}  // namespace vesk::revision
