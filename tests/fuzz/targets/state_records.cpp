// The stored link records and delta blocks of a revision state, chosen by the first byte: a link
// list, a link merge state or a delta block. Each decodes only whole records that its bytes hold,
// and encoding them again gives those bytes back.
#include <algorithm>

#include "fuzz_input.h"
#include "revision/node/le_bytes.h"
#include "revision/state/link_records.h"

using namespace vesk::revision;

namespace {

void link_list(std::span<const uint8_t> bytes) {
  const auto entries = decode_link_list(bytes);
  VESK_FUZZ_CHECK(entries.size() == bytes.size() / kLinkEntrySize);
  const ByteBuffer again = encode_link_list(entries);
  VESK_FUZZ_CHECK(std::equal(again.begin(), again.end(), bytes.begin()));
}

void link_merge_state(std::span<const uint8_t> bytes) {
  const auto records = decode_link_merge_state(bytes);
  if (bytes.size() < 8) {
    VESK_FUZZ_CHECK(records.empty());
    return;
  }
  VESK_FUZZ_CHECK(records.size() <= std::min<size_t>(load_u32(bytes.data()), (bytes.size() - 8) / kLinkMergeRecordSize));
  const ByteBuffer again = encode_link_merge_state(records);
  VESK_FUZZ_CHECK(std::equal(again.begin() + 8, again.end(), bytes.begin() + 8));
}

void delta_block(std::span<const uint8_t> bytes) {
  const auto entries = decode_delta_entries(bytes);
  VESK_FUZZ_CHECK(entries.size() == bytes.size() / kDeltaEntrySize);
  for (const DeltaEntry& entry : std::span(entries).first(std::min<size_t>(entries.size(), 64))) {
    const DeltaEntry* found = find_delta_entry(entries, entry.node);
    VESK_FUZZ_CHECK(found != nullptr && found->node == entry.node);
  }
  (void)find_delta_entry(entries, ~NodeId(0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const uint8_t kind = input.byte();
  const auto bytes = input.rest();
  switch (kind % 3) {
    case 0: link_list(bytes); break;
    case 1: link_merge_state(bytes); break;
    default: delta_block(bytes); break;
  }
  return 0;
}
