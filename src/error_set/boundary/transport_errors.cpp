#include "error_set/boundary/transport_errors.h"

#include "error_set/boundary/fixed_positions.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"

namespace vesk::error_set {
namespace {

Traced<TransportError> transport_internal(SharedError source, SharedText context) {
  return internal_with_frame<TransportError>(std::move(source),
                                             TraceFrame::at(kTransportErrorPosition, std::move(context)));
}

}  // namespace

Traced<TransportError> new_transport_internal_error(std::string message) {
  return transport_internal(make_shared_error<StringError>(std::move(message)), nullptr);
}

Traced<TransportError> new_transport_internal_error_from_text(std::string_view message) {
  return new_transport_internal_error(std::string(message));
}

Traced<TransportError> transport_internal_from_receive_error(std::string_view operation) {
  return transport_internal(make_shared_error<ChannelClosedError>(), SharedText::copy(operation));
}

Traced<TransportError> new_transport_no_remote_error(std::source_location location) {
  return new_traced<TransportError>(NoRemote{}, location);
}

Traced<UserInfoError> new_exchange_not_authenticated_error(std::source_location location) {
  return new_traced<UserInfoError>(NotAuthenticated{}, location);
}

Traced<UserInfoError> exchange_failure(Traced<TransportError> error, std::source_location location) {
  if (error.inner.is<NotAuthorized>()) return new_exchange_not_authenticated_error(location);
  return trace_error_with_message<UserInfoError>(
      std::move(error), msg::transport_auth_exchange::kFailedToExchangeToken, location);
}

}  // namespace vesk::error_set
