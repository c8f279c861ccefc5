#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesk::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `pos`, or 0 when it is invalid there. When invalid,
// `*consumed` is the length of the maximal prefix of a valid sequence (at least 1).
size_t valid_sequence_length(std::string_view s, size_t pos, size_t* consumed) {
  const auto at = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = at(pos);
  *consumed = 1;
  if (lead < 0x80) return 1;
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return 0;
    const uint8_t c = at(pos + i);
    const uint8_t min = i == 1 ? lo : 0x80;
    const uint8_t max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return 0;
    *consumed = i + 1;
  }
  return need + 1;
}

// The number of bytes below 0x80 from `pos` on, taken eight at a time: names and paths are mostly
// ASCII, and each of their bytes is a whole sequence.
size_t ascii_run_length(std::string_view s, size_t pos) {
  const size_t start = pos;
  for (; pos + sizeof(uint64_t) <= s.size(); pos += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, s.data() + pos, sizeof word);
    if (word & 0x8080808080808080ull) break;
  }
  while (pos < s.size() && static_cast<uint8_t>(s[pos]) < 0x80) ++pos;
  return pos - start;
}

}  // namespace

bool is_ascii(std::string_view bytes) { return ascii_run_length(bytes, 0) == bytes.size(); }

bool is_valid_utf8(std::string_view bytes) {
  size_t consumed;
  for (size_t pos = 0; pos < bytes.size();) {
    pos += ascii_run_length(bytes, pos);
    if (pos == bytes.size()) break;
    const size_t len = valid_sequence_length(bytes, pos, &consumed);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // A name of ASCII alone, as most are, is copied as it stands.
  const size_t ascii = ascii_run_length(bytes, 0);
  if (ascii == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  out.append(bytes.substr(0, ascii));
  size_t consumed;
  for (size_t pos = ascii; pos < bytes.size();) {
    const size_t run = ascii_run_length(bytes, pos);
    out.append(bytes.substr(pos, run));
    pos += run;
    if (pos == bytes.size()) break;
    const size_t len = valid_sequence_length(bytes, pos, &consumed);
    if (len == 0) {
      out += kReplacement;
      pos += consumed;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace vesk::base
