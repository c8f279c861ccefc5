// A stored file-metadata block in either layout (chosen by the first byte): the 65,568-byte one of
// 512 records or the 65,440-byte one of 511 that is widened when read. The input gives the first
// bytes of the block, zero-filled to the layout's size. The block is loaded as a state loads it and
// every record decodes; encoding a record again gives its stored bytes back.
#include <algorithm>
#include <array>

#include "fuzz_input.h"
#include "revision/node/le_bytes.h"
#include "revision/state/file_metadata_block.h"

using namespace vesk::revision;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const bool narrow = input.byte() % 2 == 1;
  const auto prefix = input.rest();
  ByteBuffer stored(narrow ? kNarrowFileMetadataBlockSize : kFileMetadataBlockSize, 0);
  std::copy_n(prefix.begin(), std::min(prefix.size(), stored.size()), stored.begin());
  ByteBuffer bytes = narrow ? widen_file_metadata_block(stored) : ByteBuffer(stored.begin(), stored.end());
  VESK_FUZZ_CHECK(bytes.size() == kFileMetadataBlockSize);
  if (narrow) VESK_FUZZ_CHECK(std::equal(stored.begin() + 32, stored.end(), bytes.begin() + 32));
  store_u32(bytes.data(), load_u32(bytes.data()) & kFileMetadataKeptOnLoad);
  const ByteBuffer loaded(bytes.begin(), bytes.end());
  const FileMetadataBlock block(std::move(bytes));
  for (uint32_t slot = 0; slot < kSlotsPerBlock; ++slot) {
    std::array<uint8_t, kFileMetadataRecordSize> again{};
    encode_file_metadata(block.read_record(slot), again.data());
    VESK_FUZZ_CHECK(std::equal(again.begin(), again.end(), loaded.begin() + file_metadata_record_offset(slot)));
  }
  return 0;
}
