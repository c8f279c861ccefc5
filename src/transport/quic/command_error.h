// The failures of the QUIC command layer: a plain copyable value of one of sixteen variants, some
// with a payload (a server status or the offending header). It becomes a transport error only at
// the boundary of a storage operation. Pure values; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "transport/quic/command_header.h"

namespace vesk::transport::quic {

class CommandError {
 public:
  enum class Kind : uint8_t {
    StreamOpen,
    ClientMessageTooBig,
    WriteChunks,
    ReadChunks,
    ServerError,
    Write,
    Read,
    CrytpoError,
    InvalidResponse,
    UnexpectedCommand,
    Terminated,
    Permit,
    SlowDown,
    NotAuthorized,
    NotFound,
    Oversized,
  };

  CommandError(Kind kind) : kind_(kind) {}  // NOLINT: variants without payload convert implicitly
  static CommandError server_error(uint32_t status);
  static CommandError invalid_response(const CommandHeader& header);
  static CommandError unexpected_command(const CommandHeader& header);
  // What an error response's status becomes: 2, 4, 5 and 100 have variants of their own.
  static CommandError from_status(uint32_t status);

  Kind kind() const { return kind_; }
  uint32_t status() const { return status_; }
  const CommandHeader& header() const { return header_; }

  // The fixed display text, with the payload where the variant has one.
  std::string text() const;
  // The variant name, with the payload in parentheses where it has one.
  std::string debug() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  Kind kind_;
  uint32_t status_ = 0;
  CommandHeader header_{};
};

template <class T>
using CommandResult = std::expected<T, CommandError>;

}  // namespace vesk::transport::quic
