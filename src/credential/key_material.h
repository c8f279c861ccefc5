// The one symmetric key with which the token store seals every stored token, and its nonce
// counter. It is kept between runs in the secret store (or, when `VESK_AUTH_STORE` selects it, in
// the key file "sec-vesk_encryption_key" of the credential base directory), loaded into the key
// cache once per process and made anew, with every stored token cleared, only when no usable
// value exists. The key cache's mutex comes before the token store mutex and is never taken while
// that one is held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/runtime/async_mutex.h"
#include "credential/token_store_error.h"

namespace vesk::credential {

// The secret's name: it names the key file.
inline constexpr std::string_view kEncryptionKeyName = "vesk_encryption_key";

struct KeyMaterial {
  // A usable key is 32 bytes.
  std::string key;
  // The counter of the next encryption.
  uint32_t counter = 0;
};

// The key cache: empty until the first encryption or decryption of the process needs the key.
// `material` may be read or changed only by the holder of `mutex`.
struct KeyCache {
  base::AsyncMutex mutex;
  std::optional<KeyMaterial> material;
};

KeyCache& encryption_key_mutex();

// The 4 little-endian bytes of `value`, then `bytes`.
std::string prefix_counter(std::string_view bytes, uint32_t value);

// The stored form read back: at least 5 bytes, the counter then the key; else nothing.
std::optional<KeyMaterial> parse_key_material(std::string_view stored);

// A new key from the system's secure random source, in its stored form with counter 1.
TokenStoreResult<std::string> generate_key_material();

// "sec-<name>" in the credential base directory.
TokenStoreResult<std::filesystem::path> fallback_secret_path(std::string_view name, bool create);

// The persisted key material, or a new key (after every stored token is cleared) when none is
// usable. Called with the key cache held.
asio::awaitable<TokenStoreResult<KeyMaterial>> load_key_material();

// Persists `stored` (the stored form) under `name` in the selected store.
asio::awaitable<TokenStoreResult<void>> store_key_material(std::string stored, std::string_view name);

// Persists `material` with its counter advanced past the value to seal with, which it returns:
// the cached counter, or a higher one that another process sharing the key has already persisted.
// Called with the key cache held; `material` then holds the advanced counter.
asio::awaitable<TokenStoreResult<uint32_t>> reserve_key_counter(KeyMaterial& material);

}  // namespace vesk::credential
