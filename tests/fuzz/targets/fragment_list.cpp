// A list fragment as a store or a peer hands it over: its header and its 40-byte references go
// through the entry reader and the window checks every reassembly path applies. A list that passes
// cuts its window into chunks that add up to its content size.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "storage/defragment/list_window.h"

using namespace vesk::storage;

namespace {

// A view of `bytes` that keeps them in their own exact-size heap block.
SharedBytes exact_bytes(std::span<const uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  return SharedBytes::with_owner(owner, *owner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kFragmentHeaderBytes) return 0;
  const std::span<const uint8_t> bytes(data, size);
  const Fragment header = decode_fragment_header(bytes.first<kFragmentHeaderBytes>());
  auto entries = list_entries(header, exact_bytes(bytes.subspan(kFragmentHeaderBytes)));
  if (!entries) return 0;
  VESK_FUZZ_CHECK(entries->size() == (size - kFragmentHeaderBytes) / kFragmentReferenceBytes);
  const uint64_t origin = entries->empty() ? 0 : entries->at(0).offset_content;
  auto end = window_end(origin, header.size_content);
  if (!end) return 0;
  uint64_t walked = 0;
  for (size_t i = 0; i < entries->size(); ++i) walked += entries->at(i).offset_content ^ entries->chunk_end(i, *end);
  (void)walked;
  for (uint64_t level = 0; level <= kMaxFragmentListLevels + 1; ++level) (void)check_list_level(level);
  if (!check_list_window(*entries, origin, header.size_content)) return 0;
  uint64_t covered = 0;
  for (size_t i = 0; i < entries->size(); ++i) {
    const uint64_t chunk = entries->chunk_end(i, *end) - entries->at(i).offset_content;
    VESK_FUZZ_CHECK(chunk > 0);
    covered += chunk;
    (void)check_child_size(Fragment{0, 0, chunk}, chunk);
  }
  VESK_FUZZ_CHECK(covered == header.size_content);
  return 0;
}
