// Cuts the byte stream of one storage stream into responses (header plus payload). Chunks may arrive
// out of order: one ahead of the expected offset is held until the gap is filled. A response that
// lies within one chunk is handed on as a slice of it; only a response spanning chunks is copied,
// once, into a buffer of its exact size. Owned by the stream's reader task; not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "storage/fragment/shared_bytes.h"
#include "transport/quic/command_error.h"
#include "transport/quic/command_header.h"

namespace vesk::transport::quic {

class ResponseAssembler {
 public:
  // Receives each complete response: the payload, or the error status the server sent. Returns
  // false when no command with that id is pending.
  using Deliver = std::function<bool(const CommandHeader& header, CommandResult<storage::SharedBytes> value)>;

  ResponseAssembler(uint64_t max_message_size, size_t header_length, Deliver deliver);

  // Takes the chunk at stream offset `offset`. A protocol violation (zero command id, a size above
  // the limit, a response for no pending command) ends the stream with that error.
  CommandResult<void> feed(uint64_t offset, storage::SharedBytes chunk);

  uint64_t expected_offset() const { return expected_offset_; }
  size_t stashed_chunks() const { return stash_.size(); }

 private:
  CommandResult<void> parse(storage::SharedBytes chunk);
  CommandResult<void> finish_header();
  CommandResult<void> deliver(CommandResult<storage::SharedBytes> value);

  uint64_t max_message_size_;
  size_t header_length_;
  Deliver deliver_;
  uint64_t expected_offset_ = 0;
  std::map<uint64_t, storage::SharedBytes> stash_;
  uint8_t header_bytes_[kSessionHeaderBytes] = {};
  size_t header_fill_ = 0;
  std::optional<CommandHeader> header_;
  std::optional<storage::ByteBuffer> payload_;
};

}  // namespace vesk::transport::quic
