#include "base/random_name.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cstdint>
#include <string_view>

namespace vesk::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kNameLength = 16;

uint32_t random_u32() {
  uint32_t value = 0;
  while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

}  // namespace

std::string unpredictable_name_part() {
  std::string part;
  part.reserve(kNameLength);
  while (part.size() < kNameLength) {
    // The top six bits pick a letter; values that would pick past the 62 letters are drawn again.
    const uint32_t value = random_u32();
    if (value >= 0xF8000000u) continue;
    part.push_back(kAlphabet[value >> 26]);
  }
  return part;
}

std::string random_uuid_text() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return std::string(text, 36);
}

}  // namespace vesk::base
