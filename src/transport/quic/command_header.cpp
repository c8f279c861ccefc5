/*
 * Converts command headers between their wire bytes and CommandHeader, and names and prints them.
 * The first little-endian word packs the command code, the size or status and the error flag; the
 * ids follow as words of their own.
 */
#include "transport/quic/command_header.h"

#include "error_set/debug_record.h"

namespace vesk::transport::quic {
namespace {

// Little-endian: bytes 01 02 00 00 read as 513. The span must hold four bytes from `at`, which is
// not checked here.
uint32_t read_u32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void write_u32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string_view command_name(uint8_t cmd) {
  switch (cmd) {
    case 0: return "authorize";
    case 1: return "get";
    case 2: return "put";
    case 3: return "query";
    case 6: return "verify";
    case 7: return "copy";
    case 8: return "mutable_load";
    case 9: return "mutable_store";
    case 10: return "mutable_cas";
    case 11: return "get_metadata";
    // Codes 4 and 5 end up here too.
    default: return {};
  }
}

void write_command_header_debug(std::string& out, const CommandHeader& header) {
  error_set::DebugRecord record(out, "CommandHeader");
  record.number("cmd", header.cmd)
      .boolean("error", header.error)
      .number("size_or_status", header.size_or_status)
      .number("command_id", header.command_id)
      .number("session_id", header.session_id)
      .boolean("v4", header.v4);
  record.finish();
}

std::string command_header_debug(const CommandHeader& header) {
  std::string out;
  write_command_header_debug(out, header);
  return out;
}

storage::SharedBytes encode_request_header(uint8_t cmd, uint32_t size, uint32_t command_id,
                                           uint32_t session_id, bool with_session) {
  std::array<uint8_t, kSessionHeaderBytes> bytes{};
  // Code in bits 0-7, size in bits 8-30: code 2 with size 256 gives 0x00010002. The mask keeps an
  // oversized value out of bit 31, the error flag.
  write_u32(bytes.data(), uint32_t{cmd} | (size & kSizeOrStatusMask) << 8);
  write_u32(bytes.data() + 4, command_id);
  if (with_session) write_u32(bytes.data() + 8, session_id);
  const size_t length = with_session ? kSessionHeaderBytes : kShortHeaderBytes;
  return storage::SharedBytes::copy_of(std::span<const uint8_t>(bytes.data(), length));
}

CommandHeader decode_command_header(std::span<const uint8_t> bytes) {
  const uint32_t word = read_u32(bytes, 0);
  CommandHeader header;
  header.cmd = static_cast<uint8_t>(word);
  // The word 0x80000401 gives code 1, value 4 and a set error flag; the mask removes that flag
  // from the value.
  header.size_or_status = (word >> 8) & kSizeOrStatusMask;
  header.error = (word >> 31) != 0;
  header.command_id = read_u32(bytes, 4);
  return header;
}

// The caller must know that the 12-byte form was sent, since no bit of the header tells the forms
// apart.
CommandHeader decode_session_header(std::span<const uint8_t> bytes) {
  CommandHeader header = decode_command_header(bytes);
  header.session_id = read_u32(bytes, 8);
  header.v4 = true;
  return header;
}

}  // namespace vesk::transport::quic
