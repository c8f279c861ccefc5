// Translation of the status a gRPC server answered with into a transport error. Codes are the
// standard numeric status codes, so nothing here needs the gRPC headers: the clients hand over the
// status's code and message and nothing else (details and response metadata never enter an error).
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::error_set {

enum class GrpcCode : int32_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

struct GrpcStatus {
  int32_t code = 0;
  std::string message;
};

// The standard name of a code ("UNAVAILABLE"); empty for a number outside the standard.
std::string_view grpc_code_name(int32_t code);

// The status as text: its code name, then ": " and the message when there is one
// ("UNAVAILABLE: connection reset"); a non-standard code shows as "code 42".
std::string grpc_status_text(const GrpcStatus& status);

// A server's status held as an error behind the error interface.
class GrpcStatusError final : public ErrorObject {
 public:
  explicit GrpcStatusError(GrpcStatus status) : status_(std::move(status)) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override { out += grpc_status_text(status_); }
  ErrorTypeId type_id() const override { return type_id_of<GrpcStatusError>(); }
  const GrpcStatus& status() const { return status_; }

 private:
  GrpcStatus status_;
};

// The transport kind a status stands for: UNKNOWN and UNAVAILABLE `Disconnected`, NOT_FOUND
// `NotFound`, PERMISSION_DENIED `NotAuthorized`, RESOURCE_EXHAUSTED `SlowDown`, OUT_OF_RANGE
// `Oversized` and UNIMPLEMENTED `NotSupported` (both carrying the message); every other code is
// `Internal` over the status text. The new trace has one frame without message.
Traced<TransportError> convert_to_transport_error(GrpcStatus status);

// `Internal` over the status itself, for a status an operation does not handle; the frame at the
// transport's fixed position carries the operation's name.
Traced<TransportError> transport_internal_from_status(GrpcStatus status, std::string_view operation);

}  // namespace vesk::error_set
