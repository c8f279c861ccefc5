// Request metadata of gRPC calls: the caller's identity and tracing values written into the headers
// of one outgoing request. Storage calls carry both repository id keys always, the correlation id
// unless it holds a control byte, and the bearer token. The gRPC library takes only visible ASCII and
// blanks in a text header and aborts the process on anything else, so a token or correlation id it
// would refuse fails the request, naming the header, before anything is sent: a request never goes
// out without the authorization it was given. The other services' decorations refuse a request
// whose bearer value is not visible text and leave out a zero id.
// Every insertion replaces what the request had under that key. Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

namespace vesk::transport::grpc {

using RepositoryId = std::array<uint8_t, 16>;
// The headers of one request being built: lower-case keys, binary values under keys ending in "-bin"
// (the library base64-encodes them on the wire).
using OutgoingMetadata = std::multimap<std::string, std::string>;

inline constexpr std::string_view kPartitionKey = "vesk-partition-bin";
inline constexpr std::string_view kRepositoryIdKey = "zub-repository-id-bin";
inline constexpr std::string_view kCorrelationKey = "x-marn-correlation-id";
inline constexpr std::string_view kAuthorizationKey = "authorization";

// The request values of the storage session a call belongs to.
struct RequestMetadata {
  std::string correlation_id;
  std::string token;
  RepositoryId repository_id{};
};

// Stores `value` under `key`, replacing every earlier value of that key.
void replace_metadata(OutgoingMetadata& metadata, std::string_view key, std::string value);

// The storage calls' metadata. A correlation id with a control byte other than a tab, or with DEL,
// is left out; a non-empty token, or any other correlation id, that the gRPC library would refuse
// gives FAILED_PRECONDITION "invalid value for request header {key}" and must not be sent.
::grpc::Status attach_request_metadata(OutgoingMetadata& metadata, const RequestMetadata& values);

// "authorization" = "Bearer " and `token`; nothing for an empty token. A value that is not visible
// ASCII text (blanks allowed) refuses the request with FAILED_PRECONDITION before anything is sent.
::grpc::Status set_bearer_metadata(OutgoingMetadata& metadata, std::string_view token);

// Both repository id keys with the 16 raw bytes; nothing when every byte is zero.
void set_repository_id_metadata(OutgoingMetadata& metadata, const RepositoryId& repository_id);

// Hands the built headers to the call; a text value the library would abort on is never passed.
void add_to_context(const OutgoingMetadata& metadata, ::grpc::ClientContext& context);

}  // namespace vesk::transport::grpc
