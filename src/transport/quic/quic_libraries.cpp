#include "transport/quic/quic_libraries.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::transport::quic {
namespace {

// The functions of each library that the QUIC code calls or hands to ngtcp2 as callbacks.
#define VESK_GNUTLS_FUNCTIONS(X)               \
  X(gnutls_alpn_set_protocols)                 \
  X(gnutls_certificate_allocate_credentials)   \
  X(gnutls_certificate_free_credentials)       \
  X(gnutls_certificate_set_x509_key)           \
  X(gnutls_certificate_set_x509_system_trust)  \
  X(gnutls_certificate_set_x509_trust_mem)     \
  X(gnutls_credentials_set)                    \
  X(gnutls_deinit)                             \
  X(gnutls_global_init)                        \
  X(gnutls_init)                               \
  X(gnutls_pem_base64_decode2)                 \
  X(gnutls_priority_set_direct)                \
  X(gnutls_server_name_set)                    \
  X(gnutls_session_set_ptr)                    \
  X(gnutls_session_set_verify_cert)            \
  X(gnutls_strerror)                           \
  X(gnutls_x509_crt_deinit)                    \
  X(gnutls_x509_crt_import)                    \
  X(gnutls_x509_crt_init)                      \
  X(gnutls_x509_privkey_deinit)                \
  X(gnutls_x509_privkey_import2)               \
  X(gnutls_x509_privkey_init)

#define VESK_NGTCP2_FUNCTIONS(X)                               \
  X(ngtcp2_accept)                                             \
  X(ngtcp2_conn_client_new_versioned)                          \
  X(ngtcp2_conn_del)                                           \
  X(ngtcp2_conn_extend_max_offset)                             \
  X(ngtcp2_conn_extend_max_stream_offset)                      \
  X(ngtcp2_conn_get_conn_stat_versioned)                       \
  X(ngtcp2_conn_get_connection_close_error)                    \
  X(ngtcp2_conn_get_expiry)                                    \
  X(ngtcp2_conn_handle_expiry)                                 \
  X(ngtcp2_conn_open_bidi_stream)                              \
  X(ngtcp2_conn_read_pkt_versioned)                            \
  X(ngtcp2_conn_server_new_versioned)                          \
  X(ngtcp2_conn_set_keep_alive_timeout)                        \
  X(ngtcp2_conn_set_tls_native_handle)                         \
  X(ngtcp2_conn_write_connection_close_versioned)              \
  X(ngtcp2_conn_writev_stream_versioned)                       \
  X(ngtcp2_connection_close_error_set_application_error)       \
  X(ngtcp2_connection_close_error_set_transport_error_liberr)  \
  X(ngtcp2_path_storage_zero)                                  \
  X(ngtcp2_settings_default_versioned)                         \
  X(ngtcp2_strerror)                                           \
  X(ngtcp2_transport_params_default_versioned)

#define VESK_NGTCP2_CRYPTO_FUNCTIONS(X)              \
  X(ngtcp2_crypto_client_initial_cb)                 \
  X(ngtcp2_crypto_decrypt_cb)                        \
  X(ngtcp2_crypto_delete_crypto_aead_ctx_cb)         \
  X(ngtcp2_crypto_delete_crypto_cipher_ctx_cb)       \
  X(ngtcp2_crypto_encrypt_cb)                        \
  X(ngtcp2_crypto_get_path_challenge_data_cb)        \
  X(ngtcp2_crypto_gnutls_configure_client_session)   \
  X(ngtcp2_crypto_hp_mask_cb)                        \
  X(ngtcp2_crypto_recv_client_initial_cb)            \
  X(ngtcp2_crypto_recv_crypto_data_cb)               \
  X(ngtcp2_crypto_recv_retry_cb)                     \
  X(ngtcp2_crypto_update_key_cb)                     \
  X(ngtcp2_crypto_version_negotiation_cb)

struct QuicFunctions {
  VESK_GNUTLS_FUNCTIONS(VESK_LIBRARY_SLOT)
  VESK_NGTCP2_FUNCTIONS(VESK_LIBRARY_SLOT)
  VESK_NGTCP2_CRYPTO_FUNCTIONS(VESK_LIBRARY_SLOT)
  // GnuTLS's deallocator is a variable, read at each call: the library may set it.
  gnutls_free_function* gnutls_free_variable = nullptr;
};

using LoadedQuicFunctions = std::expected<QuicFunctions, std::string>;
using Resolved = std::expected<void, std::string>;

VESK_LIBRARY_RESOLVER(resolve_gnutls_functions, QuicFunctions, VESK_GNUTLS_FUNCTIONS)
VESK_LIBRARY_RESOLVER(resolve_ngtcp2, QuicFunctions, VESK_NGTCP2_FUNCTIONS)
VESK_LIBRARY_RESOLVER(resolve_ngtcp2_crypto, QuicFunctions, VESK_NGTCP2_CRYPTO_FUNCTIONS)

Resolved resolve_gnutls(const base::SharedLibrary& library, QuicFunctions& functions) {
  Resolved resolved = library.resolve("gnutls_free", functions.gnutls_free_variable);
  if (resolved) resolved = resolve_gnutls_functions(library, functions);
  return resolved;
}

LoadedQuicFunctions open_quic_functions(const QuicLibrarySonames& sonames) {
  QuicFunctions functions;
  Resolved opened = base::open_library_into("libgnutls", sonames.gnutls, functions, resolve_gnutls);
  if (opened) opened = base::open_library_into("libngtcp2", sonames.ngtcp2, functions, resolve_ngtcp2);
  if (opened) opened = base::open_library_into("libngtcp2_crypto_gnutls", sonames.ngtcp2_crypto_gnutls, functions, resolve_ngtcp2_crypto);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return functions;
}

const LoadedQuicFunctions& loaded_quic_functions() {
  static const LoadedQuicFunctions loaded = open_quic_functions(installed_quic_library_sonames());
  return loaded;
}

// GnuTLS counts its set-ups; this one is never undone, so the library stays ready for the process's
// lifetime whatever else in the process sets it up and down.
Resolved set_up_gnutls(const QuicFunctions& functions) {
  const int rv = functions.gnutls_global_init();
  if (rv == GNUTLS_E_SUCCESS) return {};
  return std::unexpected(std::string("Failed to load libgnutls: ") + functions.gnutls_strerror(rv));
}

template <auto slot, class... Args>
auto call_quic_library(Args... args) {
  return base::call_loaded<&loaded_quic_functions, slot>(args...);
}

void free_through_gnutls(void* pointer) {
  const auto& loaded = loaded_quic_functions();
  if (loaded) (*loaded->gnutls_free_variable)(pointer);
}

}  // namespace

QuicLibrarySonames installed_quic_library_sonames() {
  return QuicLibrarySonames{.gnutls = sonames::kGnutls,
                            .ngtcp2 = sonames::kNgtcp2,
                            .ngtcp2_crypto_gnutls = sonames::kNgtcp2CryptoGnutls};
}

std::expected<void, std::string> load_quic_libraries() {
  const auto& loaded = loaded_quic_functions();
  if (!loaded) return std::unexpected(loaded.error());
  // Apart from the load itself, so that GnuTLS's set-up may call back into the forwarding functions.
  static const Resolved set_up = set_up_gnutls(*loaded);
  return set_up;
}

std::expected<void, std::string> open_quic_libraries_as(const QuicLibrarySonames& sonames) {
  auto functions = open_quic_functions(sonames);
  if (!functions) return std::unexpected(std::move(functions.error()));
  return {};
}

}  // namespace vesk::transport::quic

gnutls_free_function gnutls_free = vesk::transport::quic::free_through_gnutls;

// The forwarding functions, one per function of the lists above.
using vesk::transport::quic::call_quic_library;
using vesk::transport::quic::QuicFunctions;

// GnuTLS
int gnutls_alpn_set_protocols(gnutls_session_t session, const gnutls_datum_t* protocols, unsigned protocols_size,
                              unsigned flags) {
  return call_quic_library<&QuicFunctions::gnutls_alpn_set_protocols>(session, protocols, protocols_size, flags);
}

int gnutls_certificate_allocate_credentials(gnutls_certificate_credentials_t* res) {
  return call_quic_library<&QuicFunctions::gnutls_certificate_allocate_credentials>(res);
}

void gnutls_certificate_free_credentials(gnutls_certificate_credentials_t sc) {
  call_quic_library<&QuicFunctions::gnutls_certificate_free_credentials>(sc);
}

int gnutls_certificate_set_x509_key(gnutls_certificate_credentials_t res, gnutls_x509_crt_t* cert_list,
                                    int cert_list_size, gnutls_x509_privkey_t key) {
  return call_quic_library<&QuicFunctions::gnutls_certificate_set_x509_key>(res, cert_list, cert_list_size, key);
}

int gnutls_certificate_set_x509_system_trust(gnutls_certificate_credentials_t cred) {
  return call_quic_library<&QuicFunctions::gnutls_certificate_set_x509_system_trust>(cred);
}

int gnutls_certificate_set_x509_trust_mem(gnutls_certificate_credentials_t res, const gnutls_datum_t* ca,
                                          gnutls_x509_crt_fmt_t type) {
  return call_quic_library<&QuicFunctions::gnutls_certificate_set_x509_trust_mem>(res, ca, type);
}

int gnutls_credentials_set(gnutls_session_t session, gnutls_credentials_type_t type, void* cred) {
  return call_quic_library<&QuicFunctions::gnutls_credentials_set>(session, type, cred);
}

void gnutls_deinit(gnutls_session_t session) { call_quic_library<&QuicFunctions::gnutls_deinit>(session); }

int gnutls_global_init(void) { return call_quic_library<&QuicFunctions::gnutls_global_init>(); }

int gnutls_init(gnutls_session_t* session, unsigned int flags) {
  return call_quic_library<&QuicFunctions::gnutls_init>(session, flags);
}

int gnutls_pem_base64_decode2(const char* header, const gnutls_datum_t* b64_data, gnutls_datum_t* result) {
  return call_quic_library<&QuicFunctions::gnutls_pem_base64_decode2>(header, b64_data, result);
}

int gnutls_priority_set_direct(gnutls_session_t session, const char* priorities, const char** err_pos) {
  return call_quic_library<&QuicFunctions::gnutls_priority_set_direct>(session, priorities, err_pos);
}

int gnutls_server_name_set(gnutls_session_t session, gnutls_server_name_type_t type, const void* name,
                           size_t name_length) {
  return call_quic_library<&QuicFunctions::gnutls_server_name_set>(session, type, name, name_length);
}

void gnutls_session_set_ptr(gnutls_session_t session, void* ptr) {
  call_quic_library<&QuicFunctions::gnutls_session_set_ptr>(session, ptr);
}

void gnutls_session_set_verify_cert(gnutls_session_t session, const char* hostname, unsigned flags) {
  call_quic_library<&QuicFunctions::gnutls_session_set_verify_cert>(session, hostname, flags);
}

const char* gnutls_strerror(int error) { return call_quic_library<&QuicFunctions::gnutls_strerror>(error); }

void gnutls_x509_crt_deinit(gnutls_x509_crt_t cert) { call_quic_library<&QuicFunctions::gnutls_x509_crt_deinit>(cert); }

int gnutls_x509_crt_import(gnutls_x509_crt_t cert, const gnutls_datum_t* data, gnutls_x509_crt_fmt_t format) {
  return call_quic_library<&QuicFunctions::gnutls_x509_crt_import>(cert, data, format);
}

int gnutls_x509_crt_init(gnutls_x509_crt_t* cert) { return call_quic_library<&QuicFunctions::gnutls_x509_crt_init>(cert); }

void gnutls_x509_privkey_deinit(gnutls_x509_privkey_t key) {
  call_quic_library<&QuicFunctions::gnutls_x509_privkey_deinit>(key);
}

int gnutls_x509_privkey_import2(gnutls_x509_privkey_t key, const gnutls_datum_t* data, gnutls_x509_crt_fmt_t format,
                                const char* password, unsigned int flags) {
  return call_quic_library<&QuicFunctions::gnutls_x509_privkey_import2>(key, data, format, password, flags);
}

int gnutls_x509_privkey_init(gnutls_x509_privkey_t* key) {
  return call_quic_library<&QuicFunctions::gnutls_x509_privkey_init>(key);
}

// ngtcp2
int ngtcp2_accept(ngtcp2_pkt_hd* dest, const uint8_t* pkt, size_t pktlen) {
  return call_quic_library<&QuicFunctions::ngtcp2_accept>(dest, pkt, pktlen);
}

int ngtcp2_conn_client_new_versioned(ngtcp2_conn** pconn, const ngtcp2_cid* dcid, const ngtcp2_cid* scid,
                                     const ngtcp2_path* path, uint32_t client_chosen_version, int callbacks_version,
                                     const ngtcp2_callbacks* callbacks, int settings_version,
                                     const ngtcp2_settings* settings, int transport_params_version,
                                     const ngtcp2_transport_params* params, const ngtcp2_mem* mem, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_client_new_versioned>(
      pconn, dcid, scid, path, client_chosen_version, callbacks_version, callbacks, settings_version, settings,
      transport_params_version, params, mem, user_data);
}

void ngtcp2_conn_del(ngtcp2_conn* conn) { call_quic_library<&QuicFunctions::ngtcp2_conn_del>(conn); }

void ngtcp2_conn_extend_max_offset(ngtcp2_conn* conn, uint64_t datalen) {
  call_quic_library<&QuicFunctions::ngtcp2_conn_extend_max_offset>(conn, datalen);
}

int ngtcp2_conn_extend_max_stream_offset(ngtcp2_conn* conn, int64_t stream_id, uint64_t datalen) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_extend_max_stream_offset>(conn, stream_id, datalen);
}

void ngtcp2_conn_get_conn_stat_versioned(ngtcp2_conn* conn, int conn_stat_version, ngtcp2_conn_stat* cstat) {
  call_quic_library<&QuicFunctions::ngtcp2_conn_get_conn_stat_versioned>(conn, conn_stat_version, cstat);
}

void ngtcp2_conn_get_connection_close_error(ngtcp2_conn* conn, ngtcp2_connection_close_error* ccerr) {
  call_quic_library<&QuicFunctions::ngtcp2_conn_get_connection_close_error>(conn, ccerr);
}

ngtcp2_tstamp ngtcp2_conn_get_expiry(ngtcp2_conn* conn) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_get_expiry>(conn);
}

int ngtcp2_conn_handle_expiry(ngtcp2_conn* conn, ngtcp2_tstamp ts) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_handle_expiry>(conn, ts);
}

int ngtcp2_conn_open_bidi_stream(ngtcp2_conn* conn, int64_t* pstream_id, void* stream_user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_open_bidi_stream>(conn, pstream_id, stream_user_data);
}

int ngtcp2_conn_read_pkt_versioned(ngtcp2_conn* conn, const ngtcp2_path* path, int pkt_info_version,
                                   const ngtcp2_pkt_info* pi, const uint8_t* pkt, size_t pktlen, ngtcp2_tstamp ts) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_read_pkt_versioned>(conn, path, pkt_info_version, pi, pkt,
                                                                           pktlen, ts);
}

int ngtcp2_conn_server_new_versioned(ngtcp2_conn** pconn, const ngtcp2_cid* dcid, const ngtcp2_cid* scid,
                                     const ngtcp2_path* path, uint32_t client_chosen_version, int callbacks_version,
                                     const ngtcp2_callbacks* callbacks, int settings_version,
                                     const ngtcp2_settings* settings, int transport_params_version,
                                     const ngtcp2_transport_params* params, const ngtcp2_mem* mem, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_server_new_versioned>(
      pconn, dcid, scid, path, client_chosen_version, callbacks_version, callbacks, settings_version, settings,
      transport_params_version, params, mem, user_data);
}

void ngtcp2_conn_set_keep_alive_timeout(ngtcp2_conn* conn, ngtcp2_duration timeout) {
  call_quic_library<&QuicFunctions::ngtcp2_conn_set_keep_alive_timeout>(conn, timeout);
}

void ngtcp2_conn_set_tls_native_handle(ngtcp2_conn* conn, void* tls_native_handle) {
  call_quic_library<&QuicFunctions::ngtcp2_conn_set_tls_native_handle>(conn, tls_native_handle);
}

ngtcp2_ssize ngtcp2_conn_write_connection_close_versioned(ngtcp2_conn* conn, ngtcp2_path* path, int pkt_info_version,
                                                          ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen,
                                                          const ngtcp2_connection_close_error* ccerr,
                                                          ngtcp2_tstamp ts) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_write_connection_close_versioned>(
      conn, path, pkt_info_version, pi, dest, destlen, ccerr, ts);
}

ngtcp2_ssize ngtcp2_conn_writev_stream_versioned(ngtcp2_conn* conn, ngtcp2_path* path, int pkt_info_version,
                                                 ngtcp2_pkt_info* pi, uint8_t* dest, size_t destlen,
                                                 ngtcp2_ssize* pdatalen, uint32_t flags, int64_t stream_id,
                                                 const ngtcp2_vec* datav, size_t datavcnt, ngtcp2_tstamp ts) {
  return call_quic_library<&QuicFunctions::ngtcp2_conn_writev_stream_versioned>(
      conn, path, pkt_info_version, pi, dest, destlen, pdatalen, flags, stream_id, datav, datavcnt, ts);
}

void ngtcp2_connection_close_error_set_application_error(ngtcp2_connection_close_error* ccerr, uint64_t error_code,
                                                         const uint8_t* reason, size_t reasonlen) {
  call_quic_library<&QuicFunctions::ngtcp2_connection_close_error_set_application_error>(ccerr, error_code, reason,
                                                                                          reasonlen);
}

void ngtcp2_connection_close_error_set_transport_error_liberr(ngtcp2_connection_close_error* ccerr, int liberr,
                                                              const uint8_t* reason, size_t reasonlen) {
  call_quic_library<&QuicFunctions::ngtcp2_connection_close_error_set_transport_error_liberr>(ccerr, liberr, reason,
                                                                                               reasonlen);
}

void ngtcp2_path_storage_zero(ngtcp2_path_storage* ps) { call_quic_library<&QuicFunctions::ngtcp2_path_storage_zero>(ps); }

void ngtcp2_settings_default_versioned(int settings_version, ngtcp2_settings* settings) {
  call_quic_library<&QuicFunctions::ngtcp2_settings_default_versioned>(settings_version, settings);
}

const char* ngtcp2_strerror(int liberr) { return call_quic_library<&QuicFunctions::ngtcp2_strerror>(liberr); }

void ngtcp2_transport_params_default_versioned(int transport_params_version, ngtcp2_transport_params* params) {
  call_quic_library<&QuicFunctions::ngtcp2_transport_params_default_versioned>(transport_params_version, params);
}

// ngtcp2's GnuTLS crypto helper: the callbacks ngtcp2 calls through the addresses of these functions.
int ngtcp2_crypto_client_initial_cb(ngtcp2_conn* conn, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_client_initial_cb>(conn, user_data);
}

int ngtcp2_crypto_decrypt_cb(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                             const uint8_t* ciphertext, size_t ciphertextlen, const uint8_t* nonce, size_t noncelen,
                             const uint8_t* aad, size_t aadlen) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_decrypt_cb>(dest, aead, aead_ctx, ciphertext, ciphertextlen,
                                                                     nonce, noncelen, aad, aadlen);
}

void ngtcp2_crypto_delete_crypto_aead_ctx_cb(ngtcp2_conn* conn, ngtcp2_crypto_aead_ctx* aead_ctx, void* user_data) {
  call_quic_library<&QuicFunctions::ngtcp2_crypto_delete_crypto_aead_ctx_cb>(conn, aead_ctx, user_data);
}

void ngtcp2_crypto_delete_crypto_cipher_ctx_cb(ngtcp2_conn* conn, ngtcp2_crypto_cipher_ctx* cipher_ctx,
                                               void* user_data) {
  call_quic_library<&QuicFunctions::ngtcp2_crypto_delete_crypto_cipher_ctx_cb>(conn, cipher_ctx, user_data);
}

int ngtcp2_crypto_encrypt_cb(uint8_t* dest, const ngtcp2_crypto_aead* aead, const ngtcp2_crypto_aead_ctx* aead_ctx,
                             const uint8_t* plaintext, size_t plaintextlen, const uint8_t* nonce, size_t noncelen,
                             const uint8_t* aad, size_t aadlen) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_encrypt_cb>(dest, aead, aead_ctx, plaintext, plaintextlen,
                                                                     nonce, noncelen, aad, aadlen);
}

int ngtcp2_crypto_get_path_challenge_data_cb(ngtcp2_conn* conn, uint8_t* data, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_get_path_challenge_data_cb>(conn, data, user_data);
}

int ngtcp2_crypto_gnutls_configure_client_session(gnutls_session_t session) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_gnutls_configure_client_session>(session);
}

int ngtcp2_crypto_hp_mask_cb(uint8_t* dest, const ngtcp2_crypto_cipher* hp, const ngtcp2_crypto_cipher_ctx* hp_ctx,
                             const uint8_t* sample) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_hp_mask_cb>(dest, hp, hp_ctx, sample);
}

int ngtcp2_crypto_recv_client_initial_cb(ngtcp2_conn* conn, const ngtcp2_cid* dcid, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_recv_client_initial_cb>(conn, dcid, user_data);
}

int ngtcp2_crypto_recv_crypto_data_cb(ngtcp2_conn* conn, ngtcp2_crypto_level crypto_level, uint64_t offset,
                                      const uint8_t* data, size_t datalen, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_recv_crypto_data_cb>(conn, crypto_level, offset, data, datalen,
                                                                              user_data);
}

int ngtcp2_crypto_recv_retry_cb(ngtcp2_conn* conn, const ngtcp2_pkt_hd* hd, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_recv_retry_cb>(conn, hd, user_data);
}

int ngtcp2_crypto_update_key_cb(ngtcp2_conn* conn, uint8_t* rx_secret, uint8_t* tx_secret,
                                ngtcp2_crypto_aead_ctx* rx_aead_ctx, uint8_t* rx_iv, ngtcp2_crypto_aead_ctx* tx_aead_ctx,
                                uint8_t* tx_iv, const uint8_t* current_rx_secret, const uint8_t* current_tx_secret,
                                size_t secretlen, void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_update_key_cb>(conn, rx_secret, tx_secret, rx_aead_ctx, rx_iv,
                                                                        tx_aead_ctx, tx_iv, current_rx_secret,
                                                                        current_tx_secret, secretlen, user_data);
}

int ngtcp2_crypto_version_negotiation_cb(ngtcp2_conn* conn, uint32_t version, const ngtcp2_cid* client_dcid,
                                         void* user_data) {
  return call_quic_library<&QuicFunctions::ngtcp2_crypto_version_negotiation_cb>(conn, version, client_dcid,
                                                                                 user_data);
}
