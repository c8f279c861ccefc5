#include "transport/grpc/request_metadata.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <algorithm>

#include <fmt/core.h>

#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {
namespace {

// A text value the gRPC library accepts: visible ASCII and blanks. It aborts the process on any
// other byte (tabs and UTF-8 letters included), so such a value is left out rather than sent.
bool is_header_value(std::string_view text) { return is_grpc_header_text(text); }

std::string id_bytes(const RepositoryId& id) { return std::string(reinterpret_cast<const char*>(id.data()), id.size()); }

// A correlation id meant to travel: every byte a tab, or from 0x20 on except DEL.
bool is_correlation_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte != 0x7F);
  });
}

::grpc::Status refused_header(std::string_view key) {
  return ::grpc::Status(::grpc::StatusCode::FAILED_PRECONDITION,
                        fmt::format("invalid value for request header {}", key));
}

}  // namespace

void replace_metadata(OutgoingMetadata& metadata, std::string_view key, std::string value) {
  const std::string owned(key);
  metadata.erase(owned);
  metadata.emplace(owned, std::move(value));
}

::grpc::Status attach_request_metadata(OutgoingMetadata& metadata, const RequestMetadata& values) {
  replace_metadata(metadata, kPartitionKey, id_bytes(values.repository_id));
  replace_metadata(metadata, kRepositoryIdKey, id_bytes(values.repository_id));
  if (!values.correlation_id.empty() && is_correlation_text(values.correlation_id)) {
    if (!is_header_value(values.correlation_id)) return refused_header(kCorrelationKey);
    replace_metadata(metadata, kCorrelationKey, values.correlation_id);
  }
  if (!values.token.empty()) {
    std::string bearer = "Bearer " + values.token;
    if (!is_header_value(bearer)) return refused_header(kAuthorizationKey);
    replace_metadata(metadata, kAuthorizationKey, std::move(bearer));
  }
  return ::grpc::Status::OK;
}

::grpc::Status set_bearer_metadata(OutgoingMetadata& metadata, std::string_view token) {
  if (token.empty()) return ::grpc::Status::OK;
  std::string bearer = "Bearer ";
  bearer += token;
  if (!is_grpc_header_text(bearer)) {
    return ::grpc::Status(::grpc::StatusCode::FAILED_PRECONDITION, "failed to parse header value");
  }
  replace_metadata(metadata, kAuthorizationKey, std::move(bearer));
  return ::grpc::Status::OK;
}

void set_repository_id_metadata(OutgoingMetadata& metadata, const RepositoryId& repository_id) {
  if (std::all_of(repository_id.begin(), repository_id.end(), [](uint8_t b) { return b == 0; })) return;
  replace_metadata(metadata, kPartitionKey, id_bytes(repository_id));
  replace_metadata(metadata, kRepositoryIdKey, id_bytes(repository_id));
}

void add_to_context(const OutgoingMetadata& metadata, ::grpc::ClientContext& context) {
  for (const auto& [key, value] : metadata) {
    if (key.ends_with("-bin") || is_header_value(value)) context.AddMetadata(key, value);
  }
}

}  // namespace vesk::transport::grpc
