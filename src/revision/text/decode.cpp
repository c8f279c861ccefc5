/*
 * Picks a decoder from the leading bytes, drops the mark, and builds UTF-8 either by hand from
 * UTF-16 units or through utf8_lossy.
 */
#include "revision/text/decode.h"

#include <cstdint>

#include "base/utf8.h"

namespace vesk::revision {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Encodes one code point in one to four bytes: 0x20AC takes the third branch and gives E2 82 AC.
// Surrogates are not filtered here, so the caller has to replace them first.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 units in pairs of bytes; a last odd byte is dropped, unpaired surrogates become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  auto unit = [&](size_t i) -> uint32_t {
    auto hi = static_cast<uint8_t>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<uint8_t>(bytes[big_endian ? i + 1 : i]);
    return (static_cast<uint32_t>(hi) << 8) | lo;
  };
  std::string out;
  out.reserve(bytes.size());
  size_t count = bytes.size() / 2;
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = unit(2 * i);
    // A high surrogate needs a unit after it; the bound keeps the last one from reading past the
    // end.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      uint32_t next = unit(2 * (i + 1));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++i skips the low
        // half just used.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // Just the lone surrogate is replaced; the unit after it is decoded on its own in the next
    // round.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  return out;
}

}  // namespace

std::string decode_text_with_bom(std::string_view bytes) {
  if (bytes.size() < 2) return base::utf8_lossy(bytes);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xEF\xBB\xBF")) return base::utf8_lossy(bytes.substr(3));
  return base::utf8_lossy(bytes);
}

}  // namespace vesk::revision
