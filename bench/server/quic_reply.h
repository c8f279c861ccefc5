// One request of the QUIC storage protocol as a server reads it, the answer a server's handler
// gives, and the bytes of that answer on the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "transport/quic/command_header.h"

namespace vesk::loopback {

// One request as the server saw it.
struct Request {
  transport::quic::CommandHeader header;
  std::vector<uint8_t> payload;
  uint32_t stream = 0;
  uint64_t connection = 0;
};

// The server's answer: a payload, an error status, or none (the request stays unanswered).
struct Reply {
  std::optional<std::vector<uint8_t>> payload;
  std::optional<uint32_t> status;
  static Reply ok(std::vector<uint8_t> bytes = {}) { return Reply{std::move(bytes), std::nullopt}; }
  static Reply error(uint32_t status) { return Reply{std::nullopt, status}; }
  static Reply none() { return Reply{}; }
};

// The response bytes for `reply` to `command_id`, as a server writes them.
std::vector<uint8_t> encode_reply(uint8_t cmd, uint32_t command_id, uint32_t session_id, const Reply& reply);

}  // namespace vesk::loopback
