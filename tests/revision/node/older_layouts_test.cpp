// The two earlier node block layouts, built as small fixtures here, and the name table that the
// oldest one uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/node/le_bytes.h"
#include "revision/node/older_layouts.h"
#include "revision/util/hashing.h"
#include "revision/node/name_table_bytes.h"

namespace vesk::revision {
namespace {

// The header mixes values that must survive conversion with values that must not: 0x6, 9 and the
// byte 0xA1 come through unchanged, while 0x55 at offset 20 has to become 1 and 0x99 at offset 100
// has to become 0.
ByteBuffer v2_fixture() {
  ByteBuffer b(kV2NodeBlockSize, 0);
  store_u32(b.data(), 0x6);
  store_u32(b.data() + 4, 9);
  store_u32(b.data() + 16, 3);
  store_u32(b.data() + 20, 0x55);
  b[32] = 0xA1;
  b[100] = 0x99;
  return b;
}

// Writes one 88-byte record behind the 128-byte header. The fixed fields hold distinct values, so
// a swapped offset shows up after conversion, and bytes 40 and 87 mark both ends of the address
// part. The slot is not checked against the block size.
void put_v2_record(ByteBuffer& b, uint32_t slot, uint32_t flags, uint32_t child) {
  uint8_t* p = b.data() + 128 + 88 * slot;
  store_u32(p, flags);
  store_u32(p + 4, child);
  store_u32(p + 8, 21);
  store_u32(p + 12, 22);
  store_u32(p + 16, 23);
  store_u32(p + 20, 24);
  store_u64(p + 24, 0xABCDEF);
  store_u64(p + 32, 4096);
  p[40] = 0x5A;
  p[87] = 0x6B;
}

TEST(V2Layout, RecordsAndHeaderConvertToTheCurrentLayout) {
  // The first two rows share the bits 0x18001, and both lose their child 7. The first adds 0x110;
  // since the third row turns 0x100 into flag 0x8000, the remaining 0x10 is what gives mode 1.
  const struct {
    uint32_t flags, child;
    NodeFlags expected_flags;
    uint16_t expected_mode;
    uint32_t expected_child;
  } cases[] = {
      {0x18111, 7, 0x8019, 1, 0},
      {0x8000 | 0x10001, 7, 0x19, 0, 0},
      {0x100, 7, 0x8000, 0, 7},
      {0x2, 7, 0x2, 0, 7},
      {0x4000000 | 0x40, 7, 0x4000, 0, 7},
  };
  for (const auto& c : cases) {
    ByteBuffer old = v2_fixture();
    put_v2_record(old, 3, c.flags, c.child);
    const ByteBuffer converted = convert_v2_node_block(old);
    ASSERT_EQ(converted.size(), kNodeBlockSize);
    // Records grow from 88 to 96 bytes, so slot 3 moves from offset 392 to 416.
    const Node n = decode_node(converted.data() + 128 + 96 * 3);
    EXPECT_EQ(n.flags, c.expected_flags) << std::hex << c.flags;
    EXPECT_EQ(n.mode, c.expected_mode) << std::hex << c.flags;
    EXPECT_EQ(n.child, c.expected_child) << std::hex << c.flags;
    EXPECT_EQ(n.parent, 21u);
    EXPECT_EQ(n.sibling, 22u);
    EXPECT_EQ(n.name_offset, 23u);
    EXPECT_EQ(n.name_length, 24u);
    EXPECT_EQ(n.name_hash, 0xABCDEFu);
    EXPECT_EQ(n.size, 4096u);
    EXPECT_EQ(n.address.address.bytes[0], 0x5A);
    EXPECT_EQ(n.address.id.bytes[15], 0x6B);
    EXPECT_EQ(load_u32(converted.data()), 0x6u);
    EXPECT_EQ(load_u32(converted.data() + 4), 9u);
    EXPECT_EQ(load_u32(converted.data() + 20), 1u);
    EXPECT_EQ(converted[32], 0xA1);
    EXPECT_EQ(converted[100], 0);
  }
}

ByteBuffer inline_fixture() {
  ByteBuffer b(kInlineNameNodeBlockSize, 0);
  store_u32(b.data(), 0x4);
  store_u32(b.data() + 4, 4);
  store_u32(b.data() + 16, kNoNode);
  return b;
}

uint8_t* inline_record(ByteBuffer& b, uint32_t slot) { return b.data() + 32 + 128 * slot; }

// The name starts at byte 20 and its length sits in byte 63, which leaves room for 43 bytes; a
// longer name would run into the length. The flags stay zero, so the name is read inline, and a
// size of 100 + slot tells records apart.
void put_inline_name(ByteBuffer& b, uint32_t slot, std::string_view name, uint32_t parent) {
  uint8_t* p = inline_record(b, slot);
  std::copy(name.begin(), name.end(), p + 20);
  p[63] = uint8_t(name.size());
  store_u32(p + 12, parent);
  store_u64(p + 72, 100 + slot);
}

// The first key overlays the bytes where an inline name would start, so the flag decides how they
// are read. The second key lies at 64, just past the length byte.
void put_table_keys(ByteBuffer& b, uint32_t slot, uint64_t first, uint64_t second) {
  uint8_t* p = inline_record(b, slot);
  store_u16(p, node_flags::ExternalNameDeprecated | node_flags::File);
  store_u64(p + 20, first);
  store_u64(p + 64, second);
}

// A table of `slots` slots holding (key, name) pairs at their home slots.
NameTable make_table(size_t slots, const std::vector<std::pair<uint64_t, std::string>>& names) {
  auto [entries, data] = name_table_parts(slots, names);
  return NameTable(std::move(entries), std::move(data));
}

TEST(InlineNameLayout, NamesMoveIntoNameDataInSlotOrderWithFreshHashes) {
  ByteBuffer old = inline_fixture();
  put_inline_name(old, 1, "Readme.md", 0);
  put_inline_name(old, 2, "src", 0);
  put_table_keys(old, 3, 77, 0);
  const NameTable table = make_table(7, {{77, "from-table"}});
  ASSERT_TRUE(inline_name_block_needs_name_table(old));
  auto converted = convert_inline_name_node_block(old, &table);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(std::string(converted->names.begin(), converted->names.end()),
            "Readme.mdsrcfrom-table");
  EXPECT_EQ(load_u32(converted->buffer.data()), 0x10004u);
  EXPECT_EQ(load_u32(converted->buffer.data() + 20), 1u);
  const Node readme = decode_node(converted->buffer.data() + 128 + 96);
  EXPECT_EQ(readme.name_offset, 0u);
  EXPECT_EQ(readme.name_length, 9u);
  // The hash ignores case: the stored name is Readme.md, yet it must hash like readme.md.
  EXPECT_EQ(readme.name_hash, hash_name_casefolded("readme.md"));
  EXPECT_EQ(readme.size, 101u);
  const Node external = decode_node(converted->buffer.data() + 128 + 96 * 3);
  // Readme.md takes 9 bytes and src takes 3, so the third name begins at 12.
  EXPECT_EQ(external.name_offset, 12u);
  EXPECT_EQ(external.flags, node_flags::ExternalNameDeprecated | node_flags::File);
  EXPECT_EQ(decode_node(converted->buffer.data() + 128 + 96 * 511), Node{});
}

TEST(InlineNameLayout, TableKeysFallBackToTheSecondKeyAndThenToNoName) {
  // Key 5 is present with an empty name and counts like a missing key, so 5 and 6 give "second".
  // When neither 99 nor 98 is found, the conversion still succeeds, with no name.
  const NameTable table = make_table(11, {{5, ""}, {6, "second"}, {8, "first"}});
  const struct {
    uint64_t first, second;
    std::string expected;
  } cases[] = {{8, 6, "first"}, {5, 6, "second"}, {99, 6, "second"}, {99, 98, ""}};
  for (const auto& c : cases) {
    ByteBuffer old = inline_fixture();
    put_table_keys(old, 1, c.first, c.second);
    auto converted = convert_inline_name_node_block(old, &table);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(std::string(converted->names.begin(), converted->names.end()), c.expected)
        << c.first << " " << c.second;
  }
}

TEST(InlineNameLayout, ABadInlineNameFailsTheConversion) {
  for (std::string_view bad : {std::string_view("\xc3\x28"), std::string_view()}) {
    ByteBuffer old = inline_fixture();
    put_inline_name(old, 2, bad, 0);
    // The empty name stands for a bad length instead of bad UTF-8: 44 is one more than the 43
    // bytes the name can occupy.
    if (bad.empty()) inline_record(old, 2)[63] = 44;
    EXPECT_FALSE(convert_inline_name_node_block(old, nullptr).has_value());
  }
}

TEST(NameTableLookup, DamagedOrMissingEntriesGiveNoName) {
  NameTable table = make_table(4, {{1, "one"}, {5, "five"}});
  EXPECT_EQ(table.lookup(1), "one");
  EXPECT_EQ(table.lookup(5), "five");
  EXPECT_EQ(table.lookup(9), std::nullopt);

  // With every slot taken, no gap can end the search for an absent key, so the lookup has to stop
  // by itself.
  NameTable full = make_table(3, {{1, "a"}, {2, "b"}, {3, "c"}});
  EXPECT_EQ(full.lookup(4), std::nullopt);

  // The single entry, for key 3, leads to data that opens with the number 50 although only 2 bytes
  // follow, so the lookup must not trust that number.
  ByteBuffer entries(16, 0);
  store_u64(entries.data(), 3);
  store_u64(entries.data() + 8, 0);
  ByteBuffer data(6, 0);
  store_u32(data.data(), 50);
  EXPECT_EQ(NameTable(std::move(entries), std::move(data)).lookup(3), std::nullopt);

  EXPECT_EQ(NameTable::empty().slot_count(), 3943u);
  EXPECT_EQ(NameTable::empty().lookup(12), std::nullopt);
  EXPECT_EQ(NameTable(ByteBuffer{}, ByteBuffer{}).lookup(1), std::nullopt);
}

}  // namespace
}  // namespace vesk::revision
