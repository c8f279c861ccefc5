// A stored file-metadata block in either layout (chosen by the first byte): the 65,568-byte one of
// 512 records or the 65,440-byte one of 511 that is widened when read. The input gives the first
// bytes of the block, zero-filled to the layout's size. The block is loaded as a state loads it and
// every record decodes; encoding a record again gives its stored bytes back.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_block.h"

using namespace vesk::revision;

namespace {

// The loaded bytes of a stored block: the wide layout as it is, the narrow one widened.
void load_into(std::span<uint8_t> loaded, const std::vector<uint8_t>& stored, bool narrow) {
  if (narrow) {
    const ByteBuffer wide = widen_file_metadata_block(stored);
    VESK_FUZZ_CHECK(wide.size() == kFileMetadataBlockSize);
    VESK_FUZZ_CHECK(std::memcmp(stored.data() + 32, wide.data() + 32, stored.size() - 32) == 0);
    std::memcpy(loaded.data(), wide.data(), wide.size());
  } else {
    std::memcpy(loaded.data(), stored.data(), stored.size());
  }
  store_u32(loaded.data(), load_u32(loaded.data()) & kFileMetadataKeptOnLoad);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const bool narrow = input.byte() % 2 == 1;
  const auto prefix = input.rest();
  // Plain vectors, whole-block copies and one block for every input: a block is 64 KiB, and a
  // tracked buffer is built and destroyed byte by byte under the sanitizers.
  std::vector<uint8_t> stored(narrow ? kNarrowFileMetadataBlockSize : kFileMetadataBlockSize, 0);
  if (!prefix.empty()) std::memcpy(stored.data(), prefix.data(), std::min(prefix.size(), stored.size()));
  static FileMetadataBlock block;
  block.with_write([&](std::span<uint8_t> loaded) { load_into(loaded, stored, narrow); });
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    std::array<uint8_t, kFileMetadataRecordSize> again{};
    encode_file_metadata(block.read_record(slot), again.data());
    const bool same = block.with_read([&](std::span<const uint8_t> loaded) {
      return std::memcmp(again.data(), loaded.data() + file_metadata_record_offset(slot), again.size()) == 0;
    });
    VESK_FUZZ_CHECK(same);
  }
  return 0;
}
