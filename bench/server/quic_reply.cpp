#include "quic_reply.h"

namespace vesk::loopback {
namespace {

void write_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// g++ 12 reports the move of the vector's first bytes into its grown storage, when the insert below
// reallocates, as a copy past their end (a false -Warray-bounds report of its inliner, on code that is right,
// which comes back as -Wstringop-overread once the first is off).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::vector<uint8_t> encode_reply(uint8_t cmd, uint32_t command_id, uint32_t session_id, const Reply& reply) {
  using transport::quic::kSessionHeaderBytes;
  using transport::quic::kSizeOrStatusMask;
  std::vector<uint8_t> out(kSessionHeaderBytes);
  const uint32_t size = reply.status ? *reply.status : static_cast<uint32_t>(reply.payload ? reply.payload->size() : 0);
  write_u32(out, 0, uint32_t{cmd} | (size & kSizeOrStatusMask) << 8 | (reply.status ? 0x80000000u : 0));
  write_u32(out, 4, command_id);
  write_u32(out, 8, session_id);
  if (!reply.status && reply.payload) out.insert(out.end(), reply.payload->begin(), reply.payload->end());
  return out;
}
#pragma GCC diagnostic pop

}  // namespace vesk::loopback
