/*
 * Defines libcrypto's functions under their own names, each passing its arguments unchanged to the
 * function found in the library at run time. The list macro supplies the names for
 * CryptoFunctions, and call_crypto_library picks an entry by its member pointer. OpenSSL's headers
 * declare these functions with C linkage, so the definitions take it too and must stay outside the
 * namespace. A function newly needed by the cipher code needs both a list entry and a forwarder.
 */
#include "credential/crypto_library.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::credential {
namespace {

// The functions the cipher and the stored base64 form call.
#define VESK_CRYPTO_FUNCTIONS(X) \
  X(ERR_clear_error)             \
  X(ERR_error_string_n)          \
  X(ERR_get_error)               \
  X(EVP_CIPHER_CTX_ctrl)         \
  X(EVP_CIPHER_CTX_free)         \
  X(EVP_CIPHER_CTX_new)          \
  X(EVP_DecodeBlock)             \
  X(EVP_DecryptFinal_ex)         \
  X(EVP_DecryptInit_ex)          \
  X(EVP_DecryptUpdate)           \
  X(EVP_EncodeBlock)             \
  X(EVP_EncryptFinal_ex)         \
  X(EVP_EncryptInit_ex)          \
  X(EVP_EncryptUpdate)           \
  X(EVP_aes_256_gcm)             \
  X(OPENSSL_init_crypto)

// A forwarder whose function is absent from the list does not compile, since it names a member of
// CryptoFunctions.
VESK_LIBRARY_OPENED_WHEN_NEEDED(CryptoFunctions, VESK_CRYPTO_FUNCTIONS, loaded_crypto_functions, call_crypto_library,
                                "libcrypto", sonames::kLibcrypto)

}  // namespace

// The forwarders below add no check or fallback answer of their own, so a caller learns here
// whether the library is available.
std::expected<void, std::string> load_crypto_library() { return base::load_outcome(loaded_crypto_functions()); }

}  // namespace vesk::credential

// The forwarding functions, one per function of the list above.
using vesk::credential::call_crypto_library;
using vesk::credential::CryptoFunctions;

void ERR_clear_error(void) { call_crypto_library<&CryptoFunctions::ERR_clear_error>(); }

void ERR_error_string_n(unsigned long e, char* buf, size_t len) {
  call_crypto_library<&CryptoFunctions::ERR_error_string_n>(e, buf, len);
}

// Takes the oldest error off the calling thread's queue and answers 0 once that is empty, so a
// loop can drain it.
unsigned long ERR_get_error(void) { return call_crypto_library<&CryptoFunctions::ERR_get_error>(); }

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  return call_crypto_library<&CryptoFunctions::EVP_CIPHER_CTX_ctrl>(ctx, type, arg, ptr);
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* c) { call_crypto_library<&CryptoFunctions::EVP_CIPHER_CTX_free>(c); }

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { return call_crypto_library<&CryptoFunctions::EVP_CIPHER_CTX_new>(); }

// Padding is counted as zero bytes: "QQ==" answers 3 although it holds one byte, so the caller
// must subtract the padding.
int EVP_DecodeBlock(unsigned char* t, const unsigned char* f, int n) {
  return call_crypto_library<&CryptoFunctions::EVP_DecodeBlock>(t, f, n);
}

// With GCM the tag is checked here; on a result of 0 or less, the output of the earlier updates
// must be discarded.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* outm, int* outl) {
  return call_crypto_library<&CryptoFunctions::EVP_DecryptFinal_ex>(ctx, outm, outl);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  return call_crypto_library<&CryptoFunctions::EVP_DecryptInit_ex>(ctx, cipher, impl, key, iv);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return call_crypto_library<&CryptoFunctions::EVP_DecryptUpdate>(ctx, out, outl, in, inl);
}

// The closing NUL is written but not counted: 32 bytes give 44 characters and need room for 45.
int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
  return call_crypto_library<&CryptoFunctions::EVP_EncodeBlock>(t, f, n);
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return call_crypto_library<&CryptoFunctions::EVP_EncryptFinal_ex>(ctx, out, outl);
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
  return call_crypto_library<&CryptoFunctions::EVP_EncryptInit_ex>(ctx, cipher, impl, key, iv);
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
  return call_crypto_library<&CryptoFunctions::EVP_EncryptUpdate>(ctx, out, outl, in, inl);
}

const EVP_CIPHER* EVP_aes_256_gcm(void) { return call_crypto_library<&CryptoFunctions::EVP_aes_256_gcm>(); }

int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  return call_crypto_library<&CryptoFunctions::OPENSSL_init_crypto>(opts, settings);
}
