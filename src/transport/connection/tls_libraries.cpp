#include "transport/connection/tls_libraries.h"

#include <gnutls/gnutls.h>
#include <openssl/ssl.h>

namespace vesk::transport {
namespace {

bool set_up() {
  // GnuTLS counts its set-ups; this one is never undone, so the library stays ready for the
  // process's lifetime whatever else in the process sets it up and down.
  const bool gnutls_ready = gnutls_global_init() == GNUTLS_E_SUCCESS;
  const bool openssl_ready = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                                              nullptr) == 1;
  return gnutls_ready && openssl_ready;
}

}  // namespace

bool prepare_tls_libraries() {
  static const bool ready = set_up();
  return ready;
}

}  // namespace vesk::transport
