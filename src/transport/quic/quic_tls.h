// The TLS 1.3 side of QUIC storage connections: the client configuration (trusted roots or no
// server verification, optional client identity, the single ALPN protocol, early data) and the
// PEM readers for certificates and private keys. A configuration is immutable once built and may
// make sessions from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "storage/fragment/storage_error.h"
#include "transport/quic/quic_connect_options.h"

namespace vesk::transport::quic {

using DerBytes = std::vector<uint8_t>;

struct QuicTlsFiles {
  std::optional<std::string> ca_file;
  std::optional<QuicClientIdentity> client_identity;
};

class QuicClientCrypto {
 public:
  QuicClientCrypto(std::shared_ptr<gnutls_certificate_credentials_st> credentials, std::string alpn, bool secure)
      : credentials_(std::move(credentials)), alpn_(std::move(alpn)), secure_(secure) {}

  // A client session for `server_name`, configured for QUIC; the caller owns it.
  storage::TransportResult<gnutls_session_t> new_session(const std::string& server_name) const;
  bool secure() const { return secure_; }

 private:
  std::shared_ptr<gnutls_certificate_credentials_st> credentials_;
  std::string alpn_;
  bool secure_;
};

// With `secure` the server's certificate must chain to the system's roots (plus the CA file); without
// it the server's certificate is not validated. The first call opens the QUIC libraries
// (quic_libraries.h) and fails with their loader's reason when they cannot be opened.
storage::TransportResult<QuicClientCrypto> build_quic_client_crypto(std::string alpn, const QuicTlsFiles& files,
                                                                     bool secure);

// Every PEM "CERTIFICATE" block of the file, in order, as DER.
storage::TransportResult<std::vector<DerBytes>> load_certificates(const std::string& path);
// The first PEM private key of the file (PKCS#1, PKCS#8 or SEC1), as DER.
storage::TransportResult<DerBytes> load_private_key(const std::string& path);

}  // namespace vesk::transport::quic
