// Constructors of the transport component's errors: `Internal` values made from a text or from a
// closed response channel (one frame at the transport's fixed position), `NoRemote`, and the token
// exchange's own failures. Each returns a fresh value; all are thread-safe.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::error_set {

// `Internal` whose source is a `StringError` holding `message` (moved in, not copied).
Traced<TransportError> new_transport_internal_error(std::string message);
// The same from a borrowed text, copied first.
Traced<TransportError> new_transport_internal_error_from_text(std::string_view message);

// `Internal` for a response channel that closed without a value; the frame carries `operation`.
Traced<TransportError> transport_internal_from_receive_error(std::string_view operation);

// `NoRemote` with one frame at the caller's position: the repository has no remote configured.
Traced<TransportError> new_transport_no_remote_error(
    std::source_location location = std::source_location::current());

// `NotAuthenticated` of the token exchange, one frame at the caller's position.
Traced<UserInfoError> new_exchange_not_authenticated_error(
    std::source_location location = std::source_location::current());

// What a failed exchange call becomes: a refusal (`NotAuthorized`) is dropped in favour of
// `NotAuthenticated` at the exchange step; anything else becomes `Internal` with the message
// "Failed to exchange token" and the transport error as its source.
Traced<UserInfoError> exchange_failure(Traced<TransportError> error,
                                       std::source_location location = std::source_location::current());

// The error a one-shot response channel reports when its sender went away without a value.
class ChannelClosedError final : public ErrorObject {
 public:
  void write_debug(std::string& out) const override { out += "ChannelClosed"; }
  void write_display(std::string& out) const override { out += "channel closed"; }
  ErrorTypeId type_id() const override { return type_id_of<ChannelClosedError>(); }
};

}  // namespace vesk::error_set
