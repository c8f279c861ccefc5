/*
 * Names gRPC status codes and turns statuses into transport errors. A status is either translated
 * by its code, with unlisted codes becoming an internal error over its text, or wrapped whole as
 * an error object. The display and debug forms share append_code, so a code reads the same in
 * both.
 */
#include "error_set/grpc_status.h"

#include <array>

#include "error_set/boundary/fixed_positions.h"
#include "error_set/boundary/transport_errors.h"
#include "error_set/convert.h"
#include "error_set/debug_text.h"

namespace vesk::error_set {
namespace {

// Indexed by the numeric code, so the order must match GrpcCode: entry 14 is UNAVAILABLE.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "OK",        "CANCELLED",       "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",  "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
    "ABORTED",   "OUT_OF_RANGE",    "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
    "DATA_LOSS", "UNAUTHENTICATED",
};

void append_code(std::string& out, int32_t code) {
  const std::string_view name = grpc_code_name(code);
  if (name.empty()) {
    out += "code ";
    out += std::to_string(code);
  } else {
    out += name;
  }
}

}  // namespace

std::string_view grpc_code_name(int32_t code) {
  // Both -1 and 17 give an empty name, which append_code takes as the sign to print the number
  // instead.
  if (code < 0 || static_cast<size_t>(code) >= kCodeNames.size()) return {};
  return kCodeNames[static_cast<size_t>(code)];
}

std::string grpc_status_text(const GrpcStatus& status) {
  std::string out;
  append_code(out, status.code);
  // An empty message leaves the code name alone, without a trailing colon.
  if (!status.message.empty()) {
    out += ": ";
    out += status.message;
  }
  return out;
}

void GrpcStatusError::write_debug(std::string& out) const {
  out += "Status { code: ";
  append_code(out, status_.code);
  out += ", message: ";
  append_debug_quoted(out, status_.message);
  out += " }";
}

// Each row makes its frame on its own line, so the trace tells which translation applied.
Traced<TransportError> convert_to_transport_error(GrpcStatus status) {
  // GrpcCode has a fixed underlying type, so casting an unlisted number such as 42 is well defined
  // and reaches the default branch.
  switch (static_cast<GrpcCode>(status.code)) {
    case GrpcCode::Unknown:
      return new_traced<TransportError>(Disconnected{});
    case GrpcCode::Unavailable:
      return new_traced<TransportError>(Disconnected{});
    case GrpcCode::NotFound:
      return new_traced<TransportError>(NotFound{});
    case GrpcCode::PermissionDenied:
      return new_traced<TransportError>(NotAuthorized{});
    case GrpcCode::ResourceExhausted:
      return new_traced<TransportError>(SlowDown{});
    case GrpcCode::OutOfRange:
      return new_traced<TransportError>(Oversized{std::move(status.message)});
    case GrpcCode::Unimplemented:
      return new_traced<TransportError>(NotSupported{std::move(status.message)});
    // Code 0 lands here too: with no message it becomes an internal error over the text "OK".
    default:
      return new_transport_internal_error(grpc_status_text(status));
  }
}

Traced<TransportError> transport_internal_from_status(GrpcStatus status, std::string_view operation) {
  // The status moves in whole, so its code stays available as a number, whereas the default branch
  // above passes on only text.
  return internal_with_frame<TransportError>(
      make_shared_error<GrpcStatusError>(std::move(status)),
      TraceFrame::at(kTransportErrorPosition, SharedText::copy(operation)));
}

}  // namespace vesk::error_set
