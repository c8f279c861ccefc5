// Test helpers over traced error values: the display text of the inner error alone, and transport
// failures of any kind as a remote in memory reports them.
#pragma once

#include <string>

#include "error_set/boundary/transport_errors.h"
#include "error_set/traced.h"

namespace vesk::storage::testing {

template <class E>
std::string inner_text(const error_set::Traced<E>& error) {
  std::string out;
  error_set::write_inner_display(out, error.inner);
  return out;
}

// A transport failure of `kind`; `text` is the payload of the kinds that hold one and the source
// text of `Internal`.
inline error_set::Traced<error_set::TransportError> transport_failure(error_set::ErrorKind kind,
                                                                      std::string text = {}) {
  using namespace error_set;
  switch (kind) {
    case ErrorKind::Disconnected: return new_traced<TransportError>(Disconnected{});
    case ErrorKind::SlowDown: return new_traced<TransportError>(SlowDown{});
    case ErrorKind::NotAuthorized: return new_traced<TransportError>(NotAuthorized{});
    case ErrorKind::NotAuthenticated: return new_traced<TransportError>(NotAuthenticated{});
    case ErrorKind::Maintenance: return new_traced<TransportError>(Maintenance{});
    case ErrorKind::NotFound: return new_traced<TransportError>(NotFound{});
    case ErrorKind::NoRemote: return new_traced<TransportError>(NoRemote{});
    case ErrorKind::NotSupported: return new_traced<TransportError>(NotSupported{std::move(text)});
    case ErrorKind::Oversized: return new_traced<TransportError>(Oversized{std::move(text)});
    default: return new_transport_internal_error(std::move(text));
  }
}

}  // namespace vesk::storage::testing
