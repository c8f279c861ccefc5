#include "transport/quic/storage_payloads.h"

#include <cstring>
#include <initializer_list>

#include <fmt/core.h>

#include "error_set/convert.h"
#include "storage/fragment/fragment_debug.h"

namespace vesk::transport::quic {
namespace {

using storage::SharedBytes;

template <class... T>
std::unexpected<error_set::Traced<storage::TransportError>> internal(std::source_location loc,
                                                                      fmt::format_string<T...> text, T&&... args) {
  return std::unexpected(error_set::internal_from_owned_text<storage::TransportError>(
      fmt::format(text, std::forward<T>(args)...), loc));
}

SharedBytes joined(std::initializer_list<std::span<const uint8_t>> pieces) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  storage::ByteBuffer buffer(total);
  for (const auto& piece : pieces) buffer.append(piece);
  return SharedBytes::freeze(std::move(buffer));
}

std::span<const uint8_t> bytes_of(const storage::AddressWithId& address) {
  return {reinterpret_cast<const uint8_t*>(&address), sizeof(address)};
}

std::span<const uint8_t> one_byte(const uint8_t& value) { return {&value, 1}; }

}  // namespace

TransportResult<SharedBytes> authorize_payload(std::string_view label, const base::Id16& repository_id,
                                               std::string_view token) {
  const auto loc = std::source_location::current();
  if (label.size() > 0xFF) return internal(loc, "authorize: session label of {} bytes exceeds 255", label.size());
  if (token.size() > 0xFFFF) return internal(loc, "authorize: token of {} bytes exceeds 65535", token.size());
  const uint8_t start = 0x00;
  const uint8_t label_length = static_cast<uint8_t>(label.size());
  const uint8_t token_length[2] = {static_cast<uint8_t>(token.size()), static_cast<uint8_t>(token.size() >> 8)};
  return joined({one_byte(start), repository_id.bytes, one_byte(label_length),
                 {reinterpret_cast<const uint8_t*>(label.data()), label.size()}, token_length,
                 {reinterpret_cast<const uint8_t*>(token.data()), token.size()}});
}

SharedBytes release_session_payload() {
  const uint8_t release = 0x01;
  return SharedBytes::copy_of(one_byte(release));
}

SharedBytes address_payload(const storage::AddressWithId& address) { return SharedBytes::copy_of(bytes_of(address)); }

PayloadParts put_payload(const storage::AddressWithId& address, const storage::Fragment& header,
                         SharedBytes payload) {
  const auto encoded = storage::encode_fragment_header(header);
  return PayloadParts{joined({bytes_of(address), encoded}), std::move(payload)};
}

TransportResult<SharedBytes> query_payload(std::span<const storage::AddressWithId> addresses) {
  if (addresses.size() > kMaxQueryAddresses) {
    return internal(std::source_location::current(), "query: Invalid address batch count: {}", addresses.size());
  }
  return SharedBytes::copy_of(
      {reinterpret_cast<const uint8_t*>(addresses.data()), addresses.size() * sizeof(storage::AddressWithId)});
}

SharedBytes verify_payload(const storage::AddressWithId& address, uint8_t flag) {
  return joined({bytes_of(address), one_byte(flag)});
}

SharedBytes copy_payload(const storage::PartitionId& source_partition, const storage::AddressWithId& source,
                         const base::Id16& target_id) {
  return joined({source_partition, bytes_of(source), target_id.bytes});
}

SharedBytes mutable_load_payload(const storage::MutableKey& key, uint8_t partition) {
  return joined({key, one_byte(partition)});
}

SharedBytes mutable_store_payload(const storage::MutableKey& key, const storage::MutableWord& value,
                                  uint8_t partition) {
  return joined({key, value, one_byte(partition)});
}

SharedBytes mutable_cas_payload(const storage::MutableKey& key, const storage::MutableWord& expected,
                                const storage::MutableWord& value, uint8_t partition) {
  return joined({key, expected, value, one_byte(partition)});
}

TransportResult<uint32_t> decode_session_number(const SharedBytes& response, std::source_location loc) {
  if (response.size() != 4) return internal(loc, "session_start: expected 4-byte response, got {} bytes", response.size());
  const uint8_t* p = response.data();
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

namespace {

storage::Fragment fragment_at_front(const SharedBytes& response) {
  return storage::decode_fragment_header(
      std::span<const uint8_t, storage::kFragmentHeaderBytes>(response.data(), storage::kFragmentHeaderBytes));
}

}  // namespace

TransportResult<storage::RemoteFragment> decode_get_response(const SharedBytes& response, std::source_location loc) {
  if (response.size() < storage::kFragmentHeaderBytes) return internal(loc, "get: Invalid server response");
  const storage::Fragment header = fragment_at_front(response);
  if (const char* fault = storage::fetched_fragment_fault(header)) {
    return internal(loc, "get: invalid fragment {}: {}", storage::fragment_debug_text(header), fault);
  }
  const size_t rest = response.size() - storage::kFragmentHeaderBytes;
  if (rest != header.size_payload) {
    return internal(loc, "get: Invalid server payload for fragment {}, got {} bytes",
                    storage::fragment_debug_text(header), rest);
  }
  return storage::RemoteFragment{header, response.slice(storage::kFragmentHeaderBytes, rest)};
}

TransportResult<storage::Fragment> decode_get_metadata_response(const SharedBytes& response,
                                                                std::source_location loc) {
  if (response.size() != storage::kFragmentHeaderBytes) {
    return internal(loc, "get_metadata: expected {} bytes for Fragment, got {}", storage::kFragmentHeaderBytes,
                    response.size());
  }
  return fragment_at_front(response);
}

TransportResult<std::vector<uint8_t>> decode_query_response(const SharedBytes& response, size_t address_count,
                                                            std::source_location loc) {
  if (response.size() != address_count) {
    return internal(loc, "query: Server returned query payload of wrong size, expected {} got {}", address_count,
                    response.size());
  }
  return std::vector<uint8_t>(response.data(), response.data() + response.size());
}

TransportResult<VerifyAnswer> decode_verify_response(const SharedBytes& response,
                                                     const storage::AddressWithId& address,
                                                     std::source_location loc) {
  if (response.size() != 2) {
    return internal(loc, "verify: Invalid server payload for address {}, got {} bytes",
                    base::address_with_id_to_string(address), response.size());
  }
  VerifyAnswer answer{response.data()[0] != 0, std::nullopt};
  if (response.data()[1] == 0) answer.corrupted = false;
  if (response.data()[1] == 1) answer.corrupted = true;
  return answer;
}

TransportResult<storage::MutableWord> decode_mutable_value(const SharedBytes& response, std::string_view name,
                                                           std::source_location loc) {
  storage::MutableWord value{};
  if (response.size() != value.size()) {
    return internal(loc, "{}: Invalid server response, expected {} bytes got {}", name, value.size(),
                    response.size());
  }
  std::memcpy(value.data(), response.data(), value.size());
  return value;
}

}  // namespace vesk::transport::quic
