// The header that starts every request and response of the QUIC storage protocol: command code,
// 23-bit size (or status with the error flag), command id and, in the 12-byte form, session id.
// Also the command codes with their names. Pure values and functions; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/fragment/shared_bytes.h"

namespace vesk::transport::quic {

enum class CommandCode : uint8_t {
  Authorize = 0,
  Get = 1,
  Put = 2,
  Query = 3,
  Verify = 6,
  Copy = 7,
  MutableLoad = 8,
  MutableStore = 9,
  MutableCas = 10,
  GetMetadata = 11,
};

// "authorize", "get", ...; empty for a code without a command.
std::string_view command_name(uint8_t cmd);
inline std::string_view command_name(CommandCode cmd) { return command_name(static_cast<uint8_t>(cmd)); }

inline constexpr size_t kShortHeaderBytes = 8;
inline constexpr size_t kSessionHeaderBytes = 12;
inline constexpr uint32_t kSizeOrStatusMask = 0x7FFFFF;
// The largest payload either side may announce: a whole fragment plus 80 bytes.
inline constexpr uint64_t kMaxMessageSize = 0x40050;

struct CommandHeader {
  uint8_t cmd = 0;
  bool error = false;
  uint32_t size_or_status = 0;
  uint32_t command_id = 0;
  uint32_t session_id = 0;
  bool v4 = false;

  friend bool operator==(const CommandHeader&, const CommandHeader&) = default;
};

// "CommandHeader { cmd: 1, error: false, ... }", all six fields in order.
void write_command_header_debug(std::string& out, const CommandHeader& header);
std::string command_header_debug(const CommandHeader& header);

// The 8-byte form, or with `with_session` the 12-byte form; the error flag is clear and `size` is
// cut to its 23 bits.
storage::SharedBytes encode_request_header(uint8_t cmd, uint32_t size, uint32_t command_id,
                                           uint32_t session_id, bool with_session);

// Reads bytes 0-7 of a complete header (at least 8 bytes): `session_id` 0, `v4` false.
CommandHeader decode_command_header(std::span<const uint8_t> bytes);
// Reads a complete 12-byte header, session id included.
CommandHeader decode_session_header(std::span<const uint8_t> bytes);

}  // namespace vesk::transport::quic
