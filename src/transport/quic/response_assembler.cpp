#include "transport/quic/response_assembler.h"

#include <algorithm>
#include <cstring>

namespace vesk::transport::quic {

ResponseAssembler::ResponseAssembler(uint64_t max_message_size, size_t header_length, Deliver deliver)
    : max_message_size_(max_message_size),
      header_length_(std::min(header_length, kSessionHeaderBytes)),
      deliver_(std::move(deliver)) {}

CommandResult<void> ResponseAssembler::feed(uint64_t offset, storage::SharedBytes chunk) {
  if (chunk.empty()) return {};
  if (offset != expected_offset_) {
    // A chunk that starts inside what was already parsed repeats bytes already consumed: keep only
    // what lies ahead.
    if (offset < expected_offset_) {
      const uint64_t seen = expected_offset_ - offset;
      if (seen >= chunk.size()) return {};
      chunk = chunk.slice(seen, chunk.size() - seen);
      offset = expected_offset_;
    } else {
      stash_.emplace(offset, std::move(chunk));
      return {};
    }
  }
  for (;;) {
    expected_offset_ += chunk.size();
    if (auto parsed = parse(std::move(chunk)); !parsed) return parsed;
    auto next = stash_.find(expected_offset_);
    if (next == stash_.end()) return {};
    chunk = std::move(next->second);
    stash_.erase(next);
  }
}

CommandResult<void> ResponseAssembler::parse(storage::SharedBytes chunk) {
  size_t at = 0;
  while (at < chunk.size()) {
    const size_t left = chunk.size() - at;
    if (!header_) {
      const size_t take = std::min(left, header_length_ - header_fill_);
      std::memcpy(header_bytes_ + header_fill_, chunk.data() + at, take);
      header_fill_ += take;
      at += take;
      if (header_fill_ < header_length_) return {};
      if (auto done = finish_header(); !done) return done;
      continue;
    }
    const size_t size = header_->size_or_status;
    if (!payload_) {
      if (left >= size) {
        auto delivered = deliver(chunk.slice(at, size));
        at += size;
        if (!delivered) return delivered;
        continue;
      }
      payload_.emplace(size);
    }
    const size_t take = std::min(left, size - payload_->size());
    payload_->append(chunk.span().subspan(at, take));
    at += take;
    if (payload_->size() == size) {
      auto buffer = std::move(*payload_);
      payload_.reset();
      if (auto delivered = deliver(storage::SharedBytes::freeze(std::move(buffer))); !delivered) return delivered;
    }
  }
  return {};
}

CommandResult<void> ResponseAssembler::finish_header() {
  const std::span<const uint8_t> bytes(header_bytes_, header_length_);
  CommandHeader header = header_length_ >= kSessionHeaderBytes ? decode_session_header(bytes)
                                                                : decode_command_header(bytes);
  header_fill_ = 0;
  if (header.command_id == 0 || header.size_or_status > max_message_size_) {
    return std::unexpected(CommandError::invalid_response(header));
  }
  header_ = header;
  if (header.error) return deliver(std::unexpected(CommandError::from_status(header.size_or_status)));
  if (header.size_or_status == 0) return deliver(storage::SharedBytes());
  return {};
}

CommandResult<void> ResponseAssembler::deliver(CommandResult<storage::SharedBytes> value) {
  const CommandHeader header = *header_;
  header_.reset();
  if (!deliver_(header, std::move(value))) return std::unexpected(CommandError::unexpected_command(header));
  return {};
}

}  // namespace vesk::transport::quic
