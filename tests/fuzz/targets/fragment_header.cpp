// A stored or received fragment: the 16-byte header and the payload behind it go through the header
// decoder, the payload checks, the content address and, for a compressed leaf, both decoders. Each
// gives a value or an error, never reads past the bytes, and what it gives stays within the header.
#include <algorithm>

#include "fuzz_input.h"
#include "storage/compress/codec.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_address.h"
#include "storage/local/payload_check.h"

using namespace vesk::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kFragmentHeaderBytes) return 0;
  const std::span<const uint8_t> bytes(data, size);
  const auto head = bytes.first<kFragmentHeaderBytes>();
  const Fragment header = decode_fragment_header(head);
  VESK_FUZZ_CHECK(std::ranges::equal(encode_fragment_header(header), head));
  const std::span<const uint8_t> payload = bytes.subspan(kFragmentHeaderBytes);
  (void)check_fragment_payload(header, payload.size());
  if (auto address = fragment_content_address(header, payload); address && !header.is_compressed()) {
    VESK_FUZZ_CHECK(*address == content_address(payload));
  }
  (void)payload_address(header, payload);
  if (header.is_compressed() && header.size_content <= FRAGMENT_SIZE_THRESHOLD) {
    if (auto plain = decompress_fragment(header, payload, ByteBuffer(header.size_content))) {
      VESK_FUZZ_CHECK(plain->payload.size() <= header.size_content);
    }
    if (auto decoded = decode_payload(header, payload)) VESK_FUZZ_CHECK(decoded->size() <= header.size_content);
  }
  return 0;
}
