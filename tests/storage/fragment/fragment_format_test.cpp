/*
 * Pins the byte-level formats that stored fragments depend on: the 16-byte header, the 40-byte
 * list entry, the content hash and the printed form of an address. Expected values are written out
 * as literals, so a change that breaks data already stored fails here even if encoder and decoder
 * still agree with each other.
 */
#include <gtest/gtest.h>

#include <vector>

#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/fragment_list.h"

namespace vesk::storage {
namespace {

// The fields take 4, 4 and 8 bytes in order: the flags 0x00030008 become 08 00 03 00.
TEST(FragmentHeader, EncodesFieldsLittleEndianWithoutPadding) {
  Fragment header{0x00030008, 0x00012345, 0x0000000102030405ULL};
  auto bytes = encode_fragment_header(header);
  const std::array<uint8_t, 16> expected = {0x08, 0x00, 0x03, 0x00, 0x45, 0x23, 0x01, 0x00,
                                            0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(decode_fragment_header(bytes), header);
}

// Bit 0x1 marks a list, and 0x2, 0x8, 0x10 and 0x80 each mark compression. The two are
// independent, as 0x3 shows, and bits such as 0x100 or 0x30000 affect neither.
TEST(FragmentHeader, ClassifiesListsAndCodecs) {
  struct Case {
    uint32_t flags;
    bool list;
    bool compressed;
  };
  const Case cases[] = {{0x0, false, false},     {0x1, true, false},       {0x2, false, true},
                        {0x8, false, true},      {0x10, false, true},      {0x80, false, true},
                        {0x100, false, false},   {0x30001, true, false},   {0x3, true, true}};
  for (const Case& c : cases) {
    Fragment header{c.flags, 1, 1};
    EXPECT_EQ(header.is_list(), c.list) << std::hex << c.flags;
    EXPECT_EQ(header.is_compressed(), c.compressed) << std::hex << c.flags;
  }
}

// An entry is a 32-byte address followed by an 8-byte offset. The second entry thus starts at byte
// 40 and its offset, ending in 0x88 + 1 = 0x89, at byte 72.
TEST(FragmentList, EntriesRoundTripAtTheirOffsets) {
  std::vector<uint8_t> list(3 * kFragmentReferenceBytes);
  std::vector<FragmentReference> entries;
  for (uint8_t i = 0; i < 3; ++i) {
    FragmentReference entry;
    entry.address.bytes.fill(static_cast<uint8_t>(0xA0 + i));
    entry.offset_content = 0x1122334455667788ULL + i;
    entries.push_back(entry);
    write_fragment_list_entry(list, i, entry);
  }
  EXPECT_EQ(fragment_list_length(list), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fragment_list_entry(list, i), entries[i]);
  EXPECT_EQ(list[40], 0xA1);
  EXPECT_EQ(list[72], 0x89);  // low byte of the second offset comes first
  EXPECT_EQ(list[79], 0x11);
}

// 6553 entries take 262120 bytes, and one more would need 262160, which passes the threshold.
TEST(FragmentList, OneFragmentHoldsAtMost6553Entries) {
  EXPECT_EQ(kListEntriesPerFragment, 6553u);
  EXPECT_EQ(LIST_CHUNK_BYTES, 6553u * 40u);
  EXPECT_LE(LIST_CHUNK_BYTES, FRAGMENT_SIZE_THRESHOLD);
  EXPECT_GT(LIST_CHUNK_BYTES + kFragmentReferenceBytes, FRAGMENT_SIZE_THRESHOLD);
}

// Empty content also has a real, nonzero address. The 300000-byte case is longer than
// FRAGMENT_SIZE_THRESHOLD, yet is still hashed as one run of bytes.
TEST(ContentAddress, IsPlainBlake3OfTheBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {{}, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {{'a', 'b', 'c'}, "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {std::vector<uint8_t>(300000, 0), "54c5c4513141165ae4933c68b82f1f3ca6072d0fc7c21163c48f595e8a4cc8b9"},
  };
  for (const Case& c : cases) {
    Address address = content_address(c.bytes);
    EXPECT_EQ(base::address32_to_hex_string(address), c.hex);
    EXPECT_FALSE(is_zero_address(address));
  }
}

// Bytes print in index order, so byte 0 of the address leads and byte 15 of the id comes last. The
// zeros between them rely on a default-constructed address being all zero.
TEST(ContentAddress, DisplaysWithIdAfterAHyphen) {
  AddressWithId address;
  address.address.bytes[0] = 0xAB;
  address.id.bytes[15] = 0x01;
  EXPECT_EQ(base::address_with_id_to_string(address),
            "ab00000000000000000000000000000000000000000000000000000000000000-"
            "00000000000000000000000000000001");
}

}  // namespace
}  // namespace vesk::storage
