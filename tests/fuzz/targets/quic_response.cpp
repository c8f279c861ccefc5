// The byte stream of a QUIC storage stream as a server sends it: response headers and payloads cut
// into chunks that may arrive out of order. The first byte chooses the header form (8 or 12 bytes)
// and whether neighbouring chunks swap places; a count and that many u16 chunk sizes follow; the
// rest is the stream. The assembler delivers each response with exactly the payload its header
// announces, within the size limit, or ends the stream with an error; every payload delivered then
// goes through the checks of each command's response.
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "transport/quic/response_assembler.h"
#include "transport/quic/storage_payloads.h"

using namespace vesk::transport::quic;
using vesk::storage::SharedBytes;

namespace {

// Commands whose id is a multiple of 7 are not pending, so a response for one ends the stream.
bool pending(uint32_t command_id) { return command_id % 7 != 0; }

void check_payload(const SharedBytes& payload) {
  if (auto fragment = decode_get_response(payload)) {
    VESK_FUZZ_CHECK(fragment->payload.size() == fragment->header.size_payload);
  }
  (void)decode_get_metadata_response(payload);
  (void)decode_query_response(payload, payload.size());
  (void)decode_query_response(payload, 3);
  (void)decode_verify_response(payload, vesk::storage::AddressWithId{});
  (void)decode_mutable_value(payload, "mutable_load");
  (void)decode_session_number(payload);
}

// The chunks of `stream` cut by `sizes` in turn (a zero size takes one byte).
std::vector<std::pair<uint64_t, SharedBytes>> chunks_of(std::span<const uint8_t> stream, const std::vector<uint16_t>& sizes) {
  std::vector<std::pair<uint64_t, SharedBytes>> chunks;
  for (size_t at = 0, turn = 0; at < stream.size(); ++turn) {
    const size_t size = std::min<size_t>(sizes.empty() ? stream.size() : std::max<uint16_t>(sizes[turn % sizes.size()], 1),
                                         stream.size() - at);
    chunks.emplace_back(at, SharedBytes::copy_of(stream.subspan(at, size)));
    at += size;
  }
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const uint8_t mode = input.byte();
  std::vector<uint16_t> sizes(input.byte() % 17);
  for (uint16_t& chunk : sizes) chunk = input.u16();
  const auto stream = input.rest();
  if (stream.size() >= kSessionHeaderBytes) {
    VESK_FUZZ_CHECK(decode_session_header(stream).command_id == decode_command_header(stream).command_id);
  }
  const size_t header_length = mode & 1 ? kSessionHeaderBytes : kShortHeaderBytes;
  uint64_t delivered_bytes = 0;
  ResponseAssembler assembler(kMaxMessageSize, header_length, [&](const CommandHeader& header, CommandResult<SharedBytes> value) {
    VESK_FUZZ_CHECK(header.command_id != 0 && header.size_or_status <= kMaxMessageSize);
    if (!pending(header.command_id)) return false;
    if (value) {
      VESK_FUZZ_CHECK(!header.error && value->size() == header.size_or_status);
      delivered_bytes += header_length + value->size();
      check_payload(*value);
    } else {
      VESK_FUZZ_CHECK(header.error);
      delivered_bytes += header_length;
    }
    return true;
  });
  auto chunks = chunks_of(stream, sizes);
  if (mode & 2) {
    for (size_t i = 0; i + 1 < chunks.size(); i += 2) std::swap(chunks[i], chunks[i + 1]);
  }
  for (auto& [offset, chunk] : chunks) {
    if (!assembler.feed(offset, std::move(chunk))) return 0;
  }
  VESK_FUZZ_CHECK(delivered_bytes <= stream.size());
  VESK_FUZZ_CHECK(assembler.expected_offset() <= stream.size());
  return 0;
}
