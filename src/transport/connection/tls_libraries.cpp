#include "transport/connection/tls_libraries.h"

#include <openssl/ssl.h>

namespace vesk::transport {
namespace {

bool set_up() {
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
}

}  // namespace

bool prepare_tls_libraries() {
  static const bool ready = set_up();
  return ready;
}

}  // namespace vesk::transport
