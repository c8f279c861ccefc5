/*
 * Builds the command layer's error values and turns them into text. One table gives both strings
 * of a variant: text() uses the display sentence and debug() the variant name, and each fills in
 * the payload where there is one. The factories set the payload field that belongs to their
 * variant and leave the other at its default, which matters because equality compares every field.
 */
#include "transport/quic/command_error.h"

#include <string_view>

#include <fmt/core.h>

namespace vesk::transport::quic {
namespace {

struct VariantTexts {
  std::string_view name;
  std::string_view display;
};

// A display string holding {} is a format string for text(); the variants that have one must be
// formatted there, or the braces would show up in the message.
VariantTexts texts_of(CommandError::Kind kind) {
  using K = CommandError::Kind;
  switch (kind) {
    case K::StreamOpen: return {"StreamOpen", "Failed to open bidirectional stream"};
    case K::ClientMessageTooBig:
      return {"ClientMessageTooBig",
              "The client did not send the message because it is larger than the agreed chunk size"};
    case K::WriteChunks: return {"WriteChunks", "Failed to write chunks to stream"};
    case K::ReadChunks: return {"ReadChunks", "Failed to read chunks from stream"};
    case K::ServerError: return {"ServerError", "Server returned error code {}"};
    case K::Write: return {"Write", "Failed writing command to stream"};
    case K::Read: return {"Read", "Failed reading response from stream"};
    case K::CrytpoError: return {"CrytpoError", "A cryptography error has occurred that cannot be retried"};
    case K::InvalidResponse: return {"InvalidResponse", "Server sent an invalid response: {}"};
    case K::UnexpectedCommand:
      return {"UnexpectedCommand", "Server sent an unexpected response, command not pending: {}"};
    case K::Terminated: return {"Terminated", "Connection terminated"};
    case K::Permit: return {"Permit", "Failed to acquire command permit"};
    case K::SlowDown: return {"SlowDown", "Slow down"};
    case K::NotAuthorized: return {"NotAuthorized", "Not authorized"};
    case K::NotFound: return {"NotFound", "Not found"};
    case K::Oversized: return {"Oversized", "Oversized fragment rejected by server"};
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler
  // that checks enum switches can point out a variant added without texts.
  return {"Unknown", "Unknown"};
}

}  // namespace

CommandError CommandError::server_error(uint32_t status) {
  CommandError error(Kind::ServerError);
  error.status_ = status;
  return error;
}

CommandError CommandError::invalid_response(const CommandHeader& header) {
  CommandError error(Kind::InvalidResponse);
  error.header_ = header;
  return error;
}

CommandError CommandError::unexpected_command(const CommandHeader& header) {
  CommandError error(Kind::UnexpectedCommand);
  error.header_ = header;
  return error;
}

// Status 4 becomes plain NotFound, whose status() reads 0, while 7 becomes ServerError with
// status() 7. server_error(4) skips this mapping and so does not equal from_status(4).
CommandError CommandError::from_status(uint32_t status) {
  switch (status) {
    case 2: return Kind::NotAuthorized;
    case 4: return Kind::NotFound;
    case 5: return Kind::Oversized;
    case 100: return Kind::SlowDown;
    default: return server_error(status);
  }
}

std::string CommandError::text() const {
  const auto texts = texts_of(kind_);
  switch (kind_) {
    // The format string comes out of the table at run time, so fmt::runtime is needed to get past
    // fmt's compile-time check.
    case Kind::ServerError: return fmt::format(fmt::runtime(texts.display), status_);
    case Kind::InvalidResponse:
    case Kind::UnexpectedCommand: return fmt::format(fmt::runtime(texts.display), command_header_debug(header_));
    default: return std::string(texts.display);
  }
}

// Status 7 gives "ServerError(7)"; a variant without payload gives its bare name.
std::string CommandError::debug() const {
  const auto name = texts_of(kind_).name;
  switch (kind_) {
    case Kind::ServerError: return fmt::format("{}({})", name, status_);
    case Kind::InvalidResponse:
    case Kind::UnexpectedCommand: return fmt::format("{}({})", name, command_header_debug(header_));
    default: return std::string(name);
  }
}

}  // namespace vesk::transport::quic
