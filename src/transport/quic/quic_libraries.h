// The QUIC stack behind the QUIC storage connections (ngtcp2, its GnuTLS crypto helper and GnuTLS),
// opened the first time a QUIC connection needs it rather than when the process loads libvesk.so:
// these libraries and theirs cost a few milliseconds to load, which most processes never need. Their
// functions are reached through forwarding functions of the prototypes their headers declare (the
// versioned names that the headers' macros call, and gnutls_free, a variable, as a variable), so the
// QUIC code calls them as it stands and passes the crypto helper's callbacks as they are. Opening
// reads files: call load_quic_libraries() off the runtime's workers. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace vesk::transport::quic {

// Opens the three libraries and finds their functions, once per process, then sets GnuTLS up (also
// where the host switched its implicit set-up off); later calls answer the first call's outcome.
// "Failed to load <library>: <reason>" when one cannot be opened, lacks a function or, for GnuTLS,
// cannot be set up.
std::expected<void, std::string> load_quic_libraries();

struct QuicLibrarySonames {
  const char* gnutls;
  const char* ngtcp2;
  const char* ngtcp2_crypto_gnutls;
};

// Opens the libraries of these names as the QUIC stack and finds their functions, apart from the
// ones the process uses: what load_quic_libraries() would answer if the libraries had these names.
std::expected<void, std::string> open_quic_libraries_as(const QuicLibrarySonames& sonames);

// The names the QUIC stack is opened by.
QuicLibrarySonames installed_quic_library_sonames();

}  // namespace vesk::transport::quic
