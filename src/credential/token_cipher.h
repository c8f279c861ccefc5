// The encryption of stored tokens: AES-256-GCM under the token store's key, one nonce per
// encryption built from the key's counter (8 zero bytes, then the counter big-endian), persisted
// before it is used. The stored form is base64 of: the counter (4 bytes little-endian), the sealed
// token followed by 16 zero bytes, and the 16-byte tag. The key cache is held only while the key is
// read or its counter advanced, never while sealing or opening, and never inside the token store
// mutex.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "credential/key_material.h"
#include "credential/token_store_error.h"

namespace vesk::credential {

// A checked AES-256-GCM key with the counter its nonce uses.
struct CipherKey {
  std::array<uint8_t, 32> key{};
  uint32_t counter = 0;
};

TokenStoreResult<CipherKey> make_cipher_key(const KeyMaterial& material);

std::array<uint8_t, 12> nonce_from_counter(uint32_t counter);

// The stored form of `token`, sealed under the next counter of the key.
asio::awaitable<TokenStoreResult<std::string>> encrypt_user_token(std::string token);

// The token that `stored` holds, opened with the current key.
asio::awaitable<TokenStoreResult<std::string>> decrypt_user_token(std::string stored);

}  // namespace vesk::credential
