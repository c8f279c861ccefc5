#include "credential/stored_base64.h"

#include <openssl/evp.h>

namespace vesk::credential {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool only_base64_symbols(std::string_view text) {
  size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || kAlphabet.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return padding <= 2;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // Negative only when libcrypto could not be opened (its forwarder's answer); every caller comes
  // here after a sealing or a decode that needed the library, so this keeps a stray call from
  // sizing the text by -1.
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  if (!only_base64_symbols(text)) return std::unexpected(std::string("invalid base64 symbol"));
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::unexpected(std::string("invalid base64 text"));
  // The decoder counts padding as zero bytes; the canonical length drops them.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  // Only the canonical text of these bytes is accepted (no stray bits before the padding).
  if (encode_base64(out) != text) return std::unexpected(std::string("non-canonical base64 padding"));
  return out;
}

}  // namespace vesk::credential
