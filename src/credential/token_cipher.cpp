/*
 * Seals user tokens into base64 text and opens them again with AES-256-GCM. Both directions first
 * make sure that the crypto library is set up, then copy the key out of the shared cache under its
 * mutex, and do the cipher work after the mutex is released. Sealing also reserves a counter,
 * which becomes the nonce and is stored in front of the ciphertext; opening rebuilds the nonce
 * from that stored counter and needs no new one. Cipher failures are logged and wrapped in one
 * place, while key loading errors pass through unchanged.
 */
#include "credential/token_cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <optional>

#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "base/utf8.h"
#include "credential/crypto_library.h"
#include "credential/stored_base64.h"
#include "error_set/boundary/origin_positions.h"

namespace vesk::credential {
namespace {

// These sizes fix the stored layout, so changing one makes existing tokens unreadable. A 20-byte
// token grows to 36 bytes with padding, 52 with the tag and 56 with the counter, which is 76
// base64 characters.
constexpr size_t kTagSize = 16;
constexpr size_t kCipherCounterSize = 4;
constexpr size_t kPaddingSize = 16;
constexpr std::string_view kFailedToEncrypt = "Failed to encrypt user token";
constexpr std::string_view kFailedToDecrypt = "Failed to decrypt user token";

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// The text of the newest OpenSSL error, or `fallback` when it queued none.
std::string cipher_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  // Empties the rest of this thread's error queue, so that a later failure does not report a
  // leftover reason.
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

TokenStoreFailure cipher_failure(std::string_view log_template_prefix, std::string_view message, std::string detail) {
  // Logging comes first because `detail` is moved into the source error below.
  VESK_LOG_WARN(kTokenStoreLogTarget, "{}: {}", log_template_prefix, detail);
  return error_set::trace_error_with_message<error_set::TokenStoreError>(
      error_set::make_shared_error<error_set::StringError>(std::move(detail)), message,
      error_set::kTokenStoreErrorPosition);
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Ciphertext followed by the tag, or the cipher's reason.
std::expected<std::string, std::string> seal(const CipherKey& key, std::string_view plaintext) {
  CipherContext context(EVP_CIPHER_CTX_new());
  const auto nonce = nonce_from_counter(key.counter);
  std::string out(plaintext.size() + kTagSize, '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int final_length = 0;
  // The short-circuit chain stops at the first failing call. GCM is a stream mode, so the
  // ciphertext is as long as the plaintext and the final call adds no bytes; the tag therefore
  // goes at `plaintext.size()`, into the 16 bytes reserved at the end.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), data, &length, bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), data + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, data + plaintext.size()) != 1) {
    return std::unexpected(cipher_error_text("sealing failed"));
  }
  return out;
}

// The plaintext of `sealed` (ciphertext then tag), or the cipher's reason.
std::expected<std::string, std::string> open(const CipherKey& key, std::string_view sealed) {
  // `sealed` must hold at least the 16 tag bytes, or this subtraction wraps around;
  // `open_stored_token` checks the length before it calls.
  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because the control call below takes a pointer to non-const data.
  std::string tag(sealed.substr(ciphertext.size()));
  CipherContext context(EVP_CIPHER_CTX_new());
  const auto nonce = nonce_from_counter(key.counter);
  std::string out(ciphertext.size(), '\0');
  auto* data = reinterpret_cast<unsigned char*>(out.data());
  int length = 0;
  int final_length = 0;
  // The tag has to be set before the final call, which is the one that compares it. Until that
  // call succeeds the bytes in `out` are unauthenticated, so on failure they are dropped and only
  // the reason is returned.
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(context.get(), data, &length, bytes_of(ciphertext), static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), data + length, &final_length) != 1) {
    return std::unexpected(cipher_error_text("authentication failed"));
  }
  return out;
}

// The cached key material, loaded into the cache first when it is empty; the cache is held meanwhile.
asio::awaitable<TokenStoreResult<void>> fill_key_cache(KeyCache& cache) {
  // The caller must hold `cache.mutex`. A failed load leaves the cache empty, so the next
  // operation loads again.
  if (cache.material) co_return TokenStoreResult<void>{};
  auto loaded = co_await load_key_material();
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  cache.material = std::move(*loaded);
  co_return TokenStoreResult<void>{};
}

// The key and the counter to seal with, the advanced counter persisted first.
asio::awaitable<TokenStoreResult<KeyMaterial>> reserve_sealing_key() {
  KeyCache& cache = encryption_key_mutex();
  auto held = co_await cache.mutex.lock();
  auto filled = co_await fill_key_cache(cache);
  if (!filled) co_return std::unexpected(std::move(filled.error()));
  auto counter = co_await reserve_key_counter(*cache.material);
  if (!counter) co_return std::unexpected(std::move(counter.error()));
  // Returns a copy of the key with the counter just reserved, so the caller needs neither the
  // cache nor its mutex, which is released on return.
  co_return KeyMaterial{cache.material->key, *counter};
}

// The current key alone: opening takes its counter from the stored text, so nothing is reserved
// here.
asio::awaitable<TokenStoreResult<std::string>> current_key() {
  KeyCache& cache = encryption_key_mutex();
  auto held = co_await cache.mutex.lock();
  auto filled = co_await fill_key_cache(cache);
  if (!filled) co_return std::unexpected(std::move(filled.error()));
  co_return cache.material->key;
}

// Needs at least four bytes. The bytes 01 02 00 00 give 0x0201, which is 513. The cast to an
// unsigned byte keeps values from 0x80 up from being sign-extended over the higher bits.
uint32_t little_endian_counter(std::string_view bytes) {
  uint32_t counter = 0;
  for (size_t i = 0; i < kCipherCounterSize; ++i) counter |= uint32_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
  return counter;
}

TokenStoreResult<std::string> open_stored_token(std::string_view key, std::string_view stored) {
  auto decoded = decode_base64(stored);
  if (!decoded) return std::unexpected(cipher_failure(kFailedToDecrypt, kFailedToDecrypt, std::move(decoded.error())));
  // Text too short for a counter gets 0 for now, so that a bad key is reported before a bad
  // length. The check below then rejects anything under 20 bytes, and the placeholder never
  // reaches the cipher.
  const uint32_t counter = decoded->size() >= kCipherCounterSize ? little_endian_counter(*decoded) : 0;
  VESK_TRY(cipher_key, make_cipher_key(KeyMaterial{std::string(key), counter}));
  if (decoded->size() < kCipherCounterSize + kTagSize) {
    return std::unexpected(cipher_failure(kFailedToDecrypt, kFailedToDecrypt, "stored token too short"));
  }
  auto plaintext = open(cipher_key, std::string_view(*decoded).substr(kCipherCounterSize));
  if (!plaintext) return std::unexpected(cipher_failure(kFailedToDecrypt, kFailedToDecrypt, std::move(plaintext.error())));
  // Drops the 16 bytes that `encrypt_user_token` appended, without looking at their value. A
  // plaintext shorter than that is kept whole.
  if (plaintext->size() >= kPaddingSize) plaintext->resize(plaintext->size() - kPaddingSize);
  if (!base::is_valid_utf8(*plaintext)) {
    return std::unexpected(cipher_failure(kFailedToDecrypt, kFailedToDecrypt, "invalid utf-8 sequence"));
  }
  return std::move(*plaintext);
}

}  // namespace

TokenStoreResult<CipherKey> make_cipher_key(const KeyMaterial& material) {
  CipherKey out;
  // The copy below trusts this check: a longer key would run past the fixed array, a shorter one
  // would leave zero bytes in it.
  if (material.key.size() != out.key.size()) {
    return std::unexpected(cipher_failure("Failed to create unbound key", "Failed to create unbound key",
                                          "the key is not 32 bytes long"));
  }
  std::copy(material.key.begin(), material.key.end(), out.key.begin());
  out.counter = material.counter;
  return out;
}

std::array<uint8_t, 12> nonce_from_counter(uint32_t counter) {
  std::array<uint8_t, 12> nonce{};
  // Big-endian into bytes 8 to 11, unlike the little-endian counter in the stored text: counter
  // 513 ends the nonce with 00 00 02 01.
  for (size_t i = 0; i < kCipherCounterSize; ++i) nonce[8 + i] = static_cast<uint8_t>(counter >> (8 * (3 - i)));
  return nonce;
}

// OpenSSL is opened, and reads its configuration file, at the first sealing or opening: on the
// blocking pool. A library that cannot be opened fails the sealing or opening with its reason.
asio::awaitable<std::expected<void, std::string>> set_up_openssl() {
  // Set only after a successful setup, so a failure is tried again by the next call. Tasks that
  // arrive before it is set may each run the setup job.
  static std::atomic<bool> ready{false};
  if (ready.load(std::memory_order_acquire)) co_return std::expected<void, std::string>{};
  auto setting_up = []() -> std::expected<void, std::string> {
    auto loaded = load_crypto_library();
    if (!loaded) return loaded;
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ready.store(true, std::memory_order_release);
    return {};
  };
  co_return co_await base::run_blocking(std::move(setting_up));
}

asio::awaitable<TokenStoreResult<std::string>> encrypt_user_token(std::string token) {
  auto set_up = co_await set_up_openssl();
  if (!set_up) co_return std::unexpected(cipher_failure(kFailedToEncrypt, kFailedToEncrypt, std::move(set_up.error())));
  // Each call reserves its own counter, since GCM must not see the same nonce twice under one key.
  // A sealing that fails after this point does not give its counter back.
  auto material = co_await reserve_sealing_key();
  if (!material) co_return std::unexpected(std::move(material.error()));
  auto cipher_key = make_cipher_key(*material);
  if (!cipher_key) co_return std::unexpected(std::move(cipher_key.error()));
  std::string plaintext(token);
  plaintext.append(kPaddingSize, '\0');
  auto sealed = seal(*cipher_key, plaintext);
  if (!sealed) co_return std::unexpected(cipher_failure(kFailedToEncrypt, kFailedToEncrypt, std::move(sealed.error())));
  co_return encode_base64(prefix_counter(*sealed, material->counter));
}

asio::awaitable<TokenStoreResult<std::string>> decrypt_user_token(std::string stored) {
  auto set_up = co_await set_up_openssl();
  if (!set_up) co_return std::unexpected(cipher_failure(kFailedToDecrypt, kFailedToDecrypt, std::move(set_up.error())));
  auto key = co_await current_key();
  if (!key) co_return std::unexpected(std::move(key.error()));
  co_return open_stored_token(*key, stored);
}

}  // namespace vesk::credential
