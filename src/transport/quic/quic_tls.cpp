/*
 * Builds the TLS side of a QUIC client with GnuTLS. PEM files are split into labelled blocks and
 * decoded to DER, which build_quic_client_crypto loads into one credentials object as trusted
 * roots and, if configured, a client identity. new_session then makes a session per connection
 * from those shared credentials, adding the QUIC hooks, protocol name and server checks. The QUIC
 * libraries must load before any GnuTLS call, so both the builder and the block decoder ask for
 * them first.
 */
#include "transport/quic/quic_tls.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <asio/ip/address.hpp>
#include <fmt/core.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "error_set/convert.h"
#include "transport/quic/quic_libraries.h"

namespace vesk::transport::quic {
namespace {

using storage::TransportError;

// TLS 1.3 only, with the cipher suites QUIC's packet protection supports.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:+GROUP-SECP521R1";

// The default for `loc` is evaluated where the helper is called, so the error names the failing
// step and not this line; with_context relies on the same rule.
template <class T>
storage::TransportResult<T> internal(std::string text, std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::internal_from_owned_text<TransportError>(std::move(text), loc));
}

template <class T, class E>
storage::TransportResult<T> with_context(E error, std::string context,
                                         std::source_location loc = std::source_location::current()) {
  return std::unexpected(error_set::trace_error_with_message<TransportError>(std::move(error), context, loc));
}

struct PemBlock {
  std::string label;
  std::string text;  // the whole block, BEGIN and END lines included
};

// The PEM blocks of a file, read through an 8 KiB buffer; none when the file cannot be opened.
std::optional<std::string> read_file(const std::string& path, int& error) {
  std::ifstream in(path, std::ios::binary);
  // errno is saved at once, before another call can overwrite it, and the callers turn it into
  // text.
  if (!in) {
    error = errno;
    return std::nullopt;
  }
  std::string content;
  // The last read usually comes up short and fails the stream, yet its bytes count, hence the test
  // of gcount as well. A file of 10000 bytes is appended as 8192 and then 1808; the next read
  // yields 0 and ends the loop.
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) content.append(buffer, static_cast<size_t>(in.gcount()));
  return content;
}

// Text outside the blocks is skipped, and content without a BEGIN line gives an empty list. One
// malformed block fails the whole file, even if its label is of no interest to the caller.
std::expected<std::vector<PemBlock>, std::string> pem_blocks(const std::string& content) {
  std::vector<PemBlock> blocks;
  size_t at = 0;
  for (;;) {
    const size_t begin = content.find("-----BEGIN ", at);
    if (begin == std::string::npos) return blocks;
    // The opening marker is 11 characters long, so the label starts at begin + 11. For a
    // CERTIFICATE block at offset 0 the closing dashes are found at 22, which gives a label of 22
    // - 0 - 11 = 11 characters.
    const size_t label_end = content.find("-----", begin + 11);
    if (label_end == std::string::npos) return std::unexpected("unterminated BEGIN line");
    std::string label = content.substr(begin + 11, label_end - begin - 11);
    const std::string end_line = "-----END " + label + "-----";
    // The END line must repeat the same label, so the END of a differently labelled block cannot
    // close this one.
    const size_t end = content.find(end_line, label_end);
    if (end == std::string::npos) return std::unexpected(fmt::format("section {} has no END line", label));
    blocks.push_back(PemBlock{std::move(label), content.substr(begin, end + end_line.size() - begin)});
    at = end + end_line.size();
  }
}

// Loads the libraries itself because load_certificates and load_private_key can be called before
// any client crypto is built.
std::expected<DerBytes, std::string> decode_block(const PemBlock& block) {
  if (auto loaded = load_quic_libraries(); !loaded) return std::unexpected(std::move(loaded.error()));
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(block.text.data())),
                     static_cast<unsigned>(block.text.size())};
  gnutls_datum_t der{};
  if (const int rv = gnutls_pem_base64_decode2(block.label.c_str(), &pem, &der); rv < 0) {
    return std::unexpected(std::string(gnutls_strerror(rv)));
  }
  // GnuTLS allocated the decoded buffer, so the bytes are copied into a vector and the buffer goes
  // back through gnutls_free.
  DerBytes out(der.data, der.data + der.size);
  gnutls_free(der.data);
  return out;
}

// The datum only borrows the bytes, so the vector must outlive it. The const_cast is needed
// because the GnuTLS type has no const pointer; the calls here use it as input.
gnutls_datum_t datum_of(const DerBytes& bytes) {
  return gnutls_datum_t{const_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size())};
}

// Installs the client's chain and key; false when the TLS library rejects them.
bool install_identity(gnutls_certificate_credentials_t credentials, const std::vector<DerBytes>& chain,
                      const DerBytes& key_der) {
  std::vector<gnutls_x509_crt_t> certificates;
  gnutls_x509_privkey_t key = nullptr;
  bool ok = gnutls_x509_privkey_init(&key) >= 0;
  const gnutls_datum_t key_datum = datum_of(key_der);
  // Import tries the key formats GnuTLS knows, so the PEM label accepted by load_private_key need
  // not be passed along. The null password means an unencrypted key is expected.
  ok = ok && gnutls_x509_privkey_import2(key, &key_datum, GNUTLS_X509_FMT_DER, nullptr, 0) >= 0;
  for (const auto& der : chain) {
    if (!ok) break;
    gnutls_x509_crt_t certificate = nullptr;
    ok = gnutls_x509_crt_init(&certificate) >= 0;
    if (!ok) break;
    // Recorded before the import, so that a certificate whose import fails is still released in
    // the loop below.
    certificates.push_back(certificate);
    const gnutls_datum_t datum = datum_of(der);
    ok = gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_DER) >= 0;
  }
  // An empty chain counts as a failure. The first certificate has to be the one that belongs to
  // the key; the rest follow as its chain.
  ok = ok && !certificates.empty() &&
       gnutls_certificate_set_x509_key(credentials, certificates.data(), static_cast<unsigned>(certificates.size()),
                                       key) >= 0;
  // The credentials keep their own copies, so the temporary handles are released on success and
  // failure alike.
  for (auto certificate : certificates) gnutls_x509_crt_deinit(certificate);
  if (key) gnutls_x509_privkey_deinit(key);
  return ok;
}

// Adds to the trust already held by the credentials, so the system roots loaded earlier stay in
// force.
void trust_each(gnutls_certificate_credentials_t credentials, const std::vector<DerBytes>& certificates) {
  for (const auto& der : certificates) {
    const gnutls_datum_t datum = datum_of(der);
    gnutls_certificate_set_x509_trust_mem(credentials, &datum, GNUTLS_X509_FMT_DER);
  }
}

}  // namespace

storage::TransportResult<std::vector<DerBytes>> load_certificates(const std::string& path) {
  int error = 0;
  auto content = read_file(path, error);
  if (!content) return internal<std::vector<DerBytes>>(fmt::format("failed to read certificate file: {}", std::strerror(error)));
  auto blocks = pem_blocks(*content);
  if (!blocks) return internal<std::vector<DerBytes>>(fmt::format("invalid certificate: {}", blocks.error()));
  std::vector<DerBytes> certificates;
  for (const auto& block : *blocks) {
    // Other labels are skipped, so a certificate may share its file with a key. A file with no
    // certificate at all gives an empty list, not an error, whereas load_private_key reports an
    // error when it finds no key.
    if (block.label != "CERTIFICATE") continue;
    auto der = decode_block(block);
    if (!der) return internal<std::vector<DerBytes>>(fmt::format("invalid certificate: {}", der.error()));
    certificates.push_back(std::move(*der));
  }
  return certificates;
}

storage::TransportResult<DerBytes> load_private_key(const std::string& path) {
  int error = 0;
  auto content = read_file(path, error);
  if (!content) return internal<DerBytes>(fmt::format("malformed private key: {}", std::strerror(error)));
  auto blocks = pem_blocks(*content);
  if (!blocks) return internal<DerBytes>(fmt::format("malformed private key: {}", blocks.error()));
  // The first block with an accepted label decides: if it cannot be decoded, the load fails
  // without trying later ones. A block labelled ENCRYPTED PRIVATE KEY is passed over, so a file
  // holding only that ends in "no private keys found".
  for (const auto& block : *blocks) {
    if (block.label != "PRIVATE KEY" && block.label != "RSA PRIVATE KEY" && block.label != "EC PRIVATE KEY") continue;
    auto der = decode_block(block);
    if (!der) return internal<DerBytes>(fmt::format("malformed private key: {}", der.error()));
    return std::move(*der);
  }
  return internal<DerBytes>("no private keys found");
}

storage::TransportResult<QuicClientCrypto> build_quic_client_crypto(std::string alpn, const QuicTlsFiles& files,
                                                                     bool secure) {
  if (auto loaded = load_quic_libraries(); !loaded) return internal<QuicClientCrypto>(std::move(loaded.error()));
  gnutls_certificate_credentials_t raw = nullptr;
  if (gnutls_certificate_allocate_credentials(&raw) < 0) return internal<QuicClientCrypto>("client initialization failure");
  // Takes ownership right after allocation, so every early return below frees the credentials;
  // `raw` is only borrowed from here on.
  std::shared_ptr<gnutls_certificate_credentials_st> credentials(raw, gnutls_certificate_free_credentials);
  if (secure) {
    // The call returns the number of certificates added. Zero is refused as well as a negative
    // error, even when a CA file is configured.
    if (gnutls_certificate_set_x509_system_trust(raw) <= 0) {
      return internal<QuicClientCrypto>("failed to load native certificates");
    }
    if (files.ca_file) {
      auto extra = load_certificates(*files.ca_file);
      if (!extra) return with_context<QuicClientCrypto>(std::move(extra.error()), fmt::format("loading CA certificate from {}", *files.ca_file));
      trust_each(raw, *extra);
    }
  }
  if (files.client_identity) {
    const auto& identity = *files.client_identity;
    auto chain = load_certificates(identity.certificate_path);
    if (!chain) {
      return with_context<QuicClientCrypto>(std::move(chain.error()),
                                            fmt::format("loading client certificate from {}", identity.certificate_path));
    }
    // The CA certificates are also appended to the client's chain so that the server can receive
    // the issuers. They go behind the client's own because the first entry must match the key.
    // This happens whether or not `secure` is set.
    if (files.ca_file) {
      auto extra = load_certificates(*files.ca_file);
      if (!extra) return with_context<QuicClientCrypto>(std::move(extra.error()), fmt::format("loading certificate chain from {}", *files.ca_file));
      chain->insert(chain->end(), extra->begin(), extra->end());
    }
    auto key = load_private_key(identity.private_key_path);
    if (!key) {
      return with_context<QuicClientCrypto>(std::move(key.error()),
                                            fmt::format("loading private key from {}", identity.private_key_path));
    }
    if (!install_identity(raw, *chain, *key)) {
      return with_context<QuicClientCrypto>(error_set::new_string_error("the TLS library rejected the certificate chain or key"),
                                            "building client auth certificate chain");
    }
  }
  return QuicClientCrypto(std::move(credentials), std::move(alpn), secure);
}

// On success the caller owns the session and must deinitialize it. GnuTLS stores only a pointer to
// the credentials, so they must stay alive as long as the session does.
storage::TransportResult<gnutls_session_t> QuicClientCrypto::new_session(const std::string& server_name) const {
  gnutls_session_t session = nullptr;
  // QUIC has no EndOfEarlyData message, so sending it is turned off while early data itself stays
  // enabled.
  if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) < 0) {
    return internal<gnutls_session_t>("client initialization failure");
  }
  // Releases the session before reporting, since the caller receives no handle on failure.
  const auto refuse = [&](const char* what) {
    gnutls_deinit(session);
    return with_context<gnutls_session_t>(error_set::new_string_error(what), "configuring QUIC client crypto");
  };
  if (gnutls_priority_set_direct(session, kPriority, nullptr) < 0) return refuse("no cipher suite usable for QUIC");
  if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) return refuse("QUIC handshake hooks refused");
  if (gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_.get()) < 0) return refuse("credentials refused");
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn_.data())),
                          static_cast<unsigned>(alpn_.size())};
  // Mandatory means the handshake fails if the server does not agree on this one protocol, instead
  // of continuing without it.
  gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
  // Server name indication carries host names only, never address literals.
  std::error_code not_an_address;
  asio::ip::make_address(server_name, not_an_address);
  if (!server_name.empty() && not_an_address) {
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name.data(), server_name.size());
  }
  // The certificate is checked against address literals too, not only host names. GnuTLS keeps the
  // pointer to the name without copying it, so the string behind `server_name` must outlive the
  // handshake.
  if (secure_) gnutls_session_set_verify_cert(session, server_name.c_str(), 0);
  return session;
}

}  // namespace vesk::transport::quic
