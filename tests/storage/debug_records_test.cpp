// Debug text of the fragment header, the content store's index records and the key-value store's
// format versions, as log lines print them.
#include <gtest/gtest.h>

#include <string>

#include "storage/compress/compression_mode_debug.h"
#include "storage/fragment/fragment_debug.h"
#include "storage/local/immutable_entry_debug.h"
#include "storage/local/mutable_store_version_debug.h"

namespace vesk::storage {
namespace {

// Writes the expected hex by repeating one byte's two digits, so 32 repeats of "cd" stand for a
// 32-byte address. A count of 0 gives an empty string.
std::string repeat(const char* pair, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += pair;
  return out;
}

TEST(FragmentDebug, FlagsPrintAsANumber) {
  EXPECT_EQ(fragment_debug_text(Fragment{}), "Fragment { flags: 0, size_payload: 0, size_content: 0 }");
  // The flags print as one decimal number: 65545 is 0x10009, the three bits joined. The content
  // size is 2^32, one past the 32-bit range, so a formatter that narrowed it would print 0.
  const Fragment header{FRAGMENT_FLAG_FRAGMENTED | FRAGMENT_FLAG_ZSTD | FRAGMENT_FLAG_KEEP_LOCAL, 4096,
                        0x100000000ull};
  EXPECT_EQ(fragment_debug_text(header), "Fragment { flags: 65545, size_payload: 4096, size_content: 4294967296 }");
}

TEST(ImmutableEntryDebug, EveryPartInItsOwnForm) {
  // The id beside the address is not set here, and the expected text shows it as sixteen zero
  // bytes after the dash. Address and partition print as hex, while the numbers print in decimal:
  // 0x100009 becomes 1048585.
  ImmutableStoreEntry entry;
  entry.address.address.bytes.fill(0xcd);
  entry.partition.fill(0x5a);
  entry.data = ImmutableData{0x100009, 17, 70000, 123, 4, 1700000000123};
  EXPECT_EQ(immutable_entry_debug_text(entry),
            "ImmutableStoreEntry { address: " + repeat("cd", 32) + "-" + repeat("00", 16) +
                ", partition: " + repeat("5a", 16) +
                ", data: ImmutableData { flags: 1048585, size_payload: 17, size_content: 70000, pack_offset: 123, "
                "pack_file: 4, last_access: 1700000000123 } }");
}

TEST(MutableStoreVersionDebug, NamesAndUnknownValues) {
  // 0 and 4 lie just outside the named range 1 to 3 and must print as plain digits.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "Initial"}, {2, "TypedItems"}, {3, "LazyFanOut"}, {0, "0"}, {4, "4"}};
  for (const auto& [version, text] : cases) EXPECT_EQ(mutable_store_version_text(version), text) << version;
}

TEST(CompressionModeDebug, TupleOfTheModeNumber) {
  std::string out;
  append_compression_mode_debug(out, CompressionMode::Lz4);
  out += ' ';
  append_compression_mode_debug(out, static_cast<CompressionMode>(9));
  EXPECT_EQ(out, "CompressionMode(2) CompressionMode(9)");
}

}  // namespace
}  // namespace vesk::storage
