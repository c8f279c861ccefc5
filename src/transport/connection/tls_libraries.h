// The process-wide set-up of the two TLS libraries behind the connections: GnuTLS, which secures the
// QUIC storage connections, and OpenSSL, under the gRPC channels and the token cipher. Both would
// set themselves up on first use; doing it once up front means no connection pays for it, and
// GnuTLS is ready even where the host switched its implicit set-up off. Safe from any thread.
#pragma once

namespace vesk::transport {

// Sets both libraries up, once per process; later calls do nothing. A library that cannot be set
// up is left as it is: its first use then reports the failure. Whether both are ready.
bool prepare_tls_libraries();

}  // namespace vesk::transport
