// A stored file-metadata block in either layout (chosen by the first byte): the 65,568-byte one of
// 512 records or the 65,440-byte one of 511 that is widened when read. The input gives the first
// bytes of the block, zero-filled to the layout's size. The block is loaded as a state loads it and
// every record decodes; encoding a record again gives its stored bytes back.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_block.h"

using namespace vesk::revision;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const bool narrow = input.byte() % 2 == 1;
  const auto prefix = input.rest();
  // Plain vectors and whole-block copies: a block is 64 KiB, and a copy element by element would
  // spend the run in the engine's per-block hook.
  std::vector<uint8_t> stored(narrow ? kNarrowFileMetadataBlockSize : kFileMetadataBlockSize, 0);
  if (!prefix.empty()) std::memcpy(stored.data(), prefix.data(), std::min(prefix.size(), stored.size()));
  ByteBuffer bytes;
  if (narrow) {
    bytes = widen_file_metadata_block(stored);
  } else {
    bytes.assign(stored.size(), 0);
    std::memcpy(bytes.data(), stored.data(), stored.size());
  }
  VESK_FUZZ_CHECK(bytes.size() == kFileMetadataBlockSize);
  if (narrow) VESK_FUZZ_CHECK(std::memcmp(stored.data() + 32, bytes.data() + 32, stored.size() - 32) == 0);
  store_u32(bytes.data(), load_u32(bytes.data()) & kFileMetadataKeptOnLoad);
  const std::vector<uint8_t> loaded(bytes.data(), bytes.data() + bytes.size());
  const FileMetadataBlock block(std::move(bytes));
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    std::array<uint8_t, kFileMetadataRecordSize> again{};
    encode_file_metadata(block.read_record(slot), again.data());
    VESK_FUZZ_CHECK(std::memcmp(again.data(), loaded.data() + file_metadata_record_offset(slot), again.size()) == 0);
  }
  return 0;
}
