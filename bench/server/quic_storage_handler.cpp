/*
 * Answers storage requests by cutting the payload at fixed offsets and passing the pieces to the
 * content store. Control enters at handle, which passes authorize on first because it opens the
 * session the other commands need; for those, the session id is turned into a partition that goes
 * into the content keys. The slicing helpers do no bounds checks, so the commands that read their
 * payload test its length first. lock_ covers the session map and the id counter, and it is
 * released before the content store is called.
 */
#include "quic_storage_handler.h"

#include <cstring>

namespace vesk::loopback {
namespace {

using transport::quic::CommandCode;

// An address is a 32-byte hash followed by a 16-byte context, the split address_key makes.
constexpr size_t kAddressBytes = 48;
// Flags (4 bytes), payload size (4) and content size (8), as header_bytes writes them and Put
// reads them back.
constexpr size_t kHeaderBytes = 16;
constexpr uint32_t kNotFound = 4;
constexpr uint32_t kBadRequest = 1;

// The caller must have checked that at + length lies inside the payload. The result keeps zero
// bytes, since the length is explicit.
std::string bytes_at(const std::vector<uint8_t>& payload, size_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(payload.data() + at), length);
}

template <class T>
T read_le(const std::vector<uint8_t>& payload, size_t at) {
  T value = 0;
  // The lowest byte comes first: 01 02 00 00 reads as 0x0201, which is 513. The cast to T comes
  // before the shift because a 64-bit value shifts by up to 56 bits, too far for an int.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(payload[at + i]) << (8 * i);
  return value;
}

template <class T>
void append_le(std::vector<uint8_t>& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> header_bytes(const vesk::common::v1::Fragment& fragment) {
  std::vector<uint8_t> out;
  out.reserve(kHeaderBytes);
  append_le<uint32_t>(out, fragment.flags());
  append_le<uint32_t>(out, fragment.size_payload());
  append_le<uint64_t>(out, fragment.size_content());
  return out;
}

ContentKey address_key(const std::string& partition, const std::vector<uint8_t>& payload, size_t at) {
  return {partition, bytes_at(payload, at, 32), bytes_at(payload, at + 32, 16)};
}

std::vector<uint8_t> value_bytes(const std::string& value) {
  std::vector<uint8_t> out(value.begin(), value.end());
  // Mutable values have a fixed width of 32 bytes on this protocol: a shorter one is padded with
  // zeros at the end, a longer one is cut.
  out.resize(32, 0);
  return out;
}

}  // namespace

std::string QuicStorageHandler::partition_of(uint32_t session) {
  // The partition is returned as a copy, so the caller can go on using it after the lock is gone,
  // even if the session is released meanwhile.
  std::lock_guard guard(lock_);
  auto found = sessions_.find(session);
  return found == sessions_.end() ? std::string(16, '\0') : found->second;
}

// Byte 0 is 0x00 to open a session (then the repository id), 0x01 to release one.
Reply QuicStorageHandler::authorize(const Request& request) {
  const auto& payload = request.payload;
  if (payload.empty()) return Reply::error(kBadRequest);
  std::lock_guard guard(lock_);
  // A release is answered with none, so the client gets no bytes back for it. Erasing an id that
  // is not in the map changes nothing.
  if (payload[0] != 0) {
    sessions_.erase(request.header.session_id);
    return Reply::none();
  }
  // One opening byte plus the 16-byte repository id that becomes the session's partition.
  if (payload.size() < 17) return Reply::error(kBadRequest);
  // Ids are handed out in sequence from 1 under the lock, so two clients authorizing at once get
  // different sessions.
  const uint32_t session = next_session_++;
  sessions_[session] = bytes_at(payload, 1, 16);
  std::vector<uint8_t> out;
  append_le<uint32_t>(out, session);
  return Reply::ok(std::move(out));
}

Reply QuicStorageHandler::handle(const Request& request) {
  const auto& payload = request.payload;
  const auto command = static_cast<CommandCode>(request.header.cmd);
  if (command == CommandCode::Authorize) return authorize(request);
  const std::string partition = partition_of(request.header.session_id);
  switch (command) {
    case CommandCode::Get:
    case CommandCode::GetMetadata: {
      if (payload.size() != kAddressBytes) return Reply::error(kBadRequest);
      auto held = content_.held(address_key(partition, payload, 0));
      if (!held) return Reply::error(kNotFound);
      // Both commands answer the 16-byte header; Get appends the payload after it, so 10 held
      // bytes give a 26-byte answer.
      auto out = header_bytes(held->fragment);
      if (command == CommandCode::Get) out.insert(out.end(), held->payload.begin(), held->payload.end());
      return Reply::ok(std::move(out));
    }
    case CommandCode::Put: {
      // Content may be empty, so 64 bytes is the least a put can have; a 70-byte payload carries 6
      // bytes of content. This check also keeps the length subtraction below from wrapping around.
      if (payload.size() < kAddressBytes + kHeaderBytes) return Reply::error(kBadRequest);
      HeldContent content;
      content.fragment.set_flags(read_le<uint32_t>(payload, kAddressBytes));
      content.fragment.set_size_payload(read_le<uint32_t>(payload, kAddressBytes + 4));
      content.fragment.set_size_content(read_le<uint64_t>(payload, kAddressBytes + 8));
      content.payload = bytes_at(payload, kAddressBytes + kHeaderBytes, payload.size() - kAddressBytes - kHeaderBytes);
      content_.hold(address_key(partition, payload, 0), std::move(content));
      return Reply::ok();
    }
    case CommandCode::Query: {
      if (payload.size() % kAddressBytes != 0) return Reply::error(kBadRequest);
      std::vector<uint8_t> out;
      // One byte for each address, in request order: 0 when held, 1 when not. An empty payload
      // passes the check above and gets an empty answer.
      for (size_t at = 0; at < payload.size(); at += kAddressBytes) {
        out.push_back(content_.holds(address_key(partition, payload, at)) ? 0 : 1);
      }
      return Reply::ok(std::move(out));
    }
    case CommandCode::Verify:
      return Reply::ok({0, 0});
    case CommandCode::Copy: {
      // Source partition at 0, hash at 16, source context at 48 and target context at 64, 80 bytes
      // in all. The hash stays the same in the new key; the partition becomes the session's and
      // the context the target one.
      if (payload.size() != 16 + kAddressBytes + 16) return Reply::error(kBadRequest);
      auto held = content_.held(address_key(bytes_at(payload, 0, 16), payload, 16));
      if (!held) return Reply::error(kNotFound);
      content_.hold({partition, bytes_at(payload, 16, 32), bytes_at(payload, 16 + kAddressBytes, 16)}, std::move(*held));
      return Reply::ok();
    }
    case CommandCode::MutableLoad: {
      // A 32-byte key, then one type byte. The type enters the store key as decimal text, so byte
      // 2 becomes "2".
      if (payload.size() != 33) return Reply::error(kBadRequest);
      auto value = content_.mutable_value({partition, bytes_at(payload, 0, 32), std::to_string(payload[32])});
      if (!value) return Reply::error(kNotFound);
      return Reply::ok(value_bytes(*value));
    }
    case CommandCode::MutableStore: {
      // Key at 0, value at 32, type byte at 64.
      if (payload.size() != 65) return Reply::error(kBadRequest);
      content_.set_mutable_value({partition, bytes_at(payload, 0, 32), std::to_string(payload[64])},
                                 bytes_at(payload, 32, 32));
      return Reply::ok();
    }
    case CommandCode::MutableCas: {
      // Key at 0, expected value at 32, new value at 64, type byte at 96. The string the swap
      // returns is sent back at the fixed 32-byte width.
      if (payload.size() != 97) return Reply::error(kBadRequest);
      return Reply::ok(value_bytes(content_.swap_mutable_value(
          {partition, bytes_at(payload, 0, 32), std::to_string(payload[96])}, bytes_at(payload, 32, 32),
          bytes_at(payload, 64, 32))));
    }
    default:
      return Reply::error(kBadRequest);
  }
}

}  // namespace vesk::loopback
