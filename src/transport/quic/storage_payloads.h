// The request payloads and response checks of the QUIC storage commands: what follows the header of
// each request, and how each response is checked and decoded. A response that does not fit becomes
// an `Internal` transport error with the command's fixed message. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <source_location>
#include <string_view>
#include <vector>

#include "storage/fragment/address.h"
#include "storage/fragment/fragment.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/fragment/storage_error.h"
#include "storage/storage_client.h"

namespace vesk::transport::quic {

using storage::TransportResult;

// The request after the header, part by part; the transport writes them as one gathered write.
using PayloadParts = std::vector<storage::SharedBytes>;

// A query carries at most this many addresses (65520 bytes).
inline constexpr size_t kMaxQueryAddresses = 1365;

// The server's answer to verify: whether it healed the fragment, and whether it was corrupted
// (absent when the server's answer is neither 0 nor 1).
struct VerifyAnswer {
  bool healed = false;
  std::optional<bool> corrupted;
  friend bool operator==(const VerifyAnswer&, const VerifyAnswer&) = default;
};

// Session start: 0x00, repository id, label (u8 length), token (u16 length), in one buffer. A label
// over 255 or a token over 65535 bytes cannot be framed and is refused.
TransportResult<storage::SharedBytes> authorize_payload(std::string_view label, const base::Id16& repository_id,
                                                        std::string_view token);
// Session release: the single byte 0x01.
storage::SharedBytes release_session_payload();
storage::SharedBytes address_payload(const storage::AddressWithId& address);
PayloadParts put_payload(const storage::AddressWithId& address, const storage::Fragment& header,
                         storage::SharedBytes payload);
// More than kMaxQueryAddresses addresses are refused before anything is sent.
TransportResult<storage::SharedBytes> query_payload(std::span<const storage::AddressWithId> addresses);
storage::SharedBytes verify_payload(const storage::AddressWithId& address, uint8_t flag);
storage::SharedBytes copy_payload(const storage::PartitionId& source_partition, const storage::AddressWithId& source,
                                  const base::Id16& target_id);
storage::SharedBytes mutable_load_payload(const storage::MutableKey& key, uint8_t partition);
storage::SharedBytes mutable_store_payload(const storage::MutableKey& key, const storage::MutableWord& value,
                                           uint8_t partition);
storage::SharedBytes mutable_cas_payload(const storage::MutableKey& key, const storage::MutableWord& expected,
                                         const storage::MutableWord& value, uint8_t partition);

TransportResult<uint32_t> decode_session_number(const storage::SharedBytes& response,
                                                std::source_location loc = std::source_location::current());
// The fragment header and its payload (a slice of the response, not a copy), after the size and
// flag checks.
TransportResult<storage::RemoteFragment> decode_get_response(
    const storage::SharedBytes& response, std::source_location loc = std::source_location::current());
TransportResult<storage::Fragment> decode_get_metadata_response(
    const storage::SharedBytes& response, std::source_location loc = std::source_location::current());
TransportResult<std::vector<uint8_t>> decode_query_response(
    const storage::SharedBytes& response, size_t address_count,
    std::source_location loc = std::source_location::current());
TransportResult<VerifyAnswer> decode_verify_response(const storage::SharedBytes& response,
                                                     const storage::AddressWithId& address,
                                                     std::source_location loc = std::source_location::current());
// mutable_load and mutable_cas: exactly one 32-byte value; `name` starts the message.
TransportResult<storage::MutableWord> decode_mutable_value(
    const storage::SharedBytes& response, std::string_view name,
    std::source_location loc = std::source_location::current());

}  // namespace vesk::transport::quic
