// The process-wide set-up of the TLS library under the gRPC channels and the token cipher, OpenSSL.
// It reads the library's configuration file, so it runs on the blocking pool, once, as the first
// secure channel is made: a process whose calls never connect never pays for it. GnuTLS, which
// secures the QUIC storage connections, is set up when the QUIC libraries are first opened
// (quic/quic_libraries.h). Safe from any thread.
#pragma once

namespace vesk::transport {

// Sets the library up, once per process; later calls do nothing. A library that cannot be set up is
// left as it is: its first use then reports the failure. Whether it is ready.
bool prepare_tls_libraries();

}  // namespace vesk::transport
