/*
 * Matches content against the signature table in table order, and builds the text test on that
 * result. A detected binary type rules text out, while a text type or no type still has to pass
 * the UTF-8 check.
 */
#include "revision/infer/content_type.h"

#include "base/utf8.h"
#include "revision/infer/signatures.h"

namespace vesk::revision {
namespace {

bool signature_matches(const ContentSignature& signature, std::string_view content) {
  // A check function replaces the byte comparison entirely; `offset`, `bytes` and `mask` are then
  // ignored.
  if (signature.check) return signature.check(content);
  if (content.size() < signature.offset + signature.bytes.size()) return false;
  std::string_view window = content.substr(signature.offset, signature.bytes.size());
  for (size_t i = 0; i < window.size(); ++i) {
    // Positions beyond the end of a short or empty mask are compared exactly.
    bool wildcard = i < signature.mask.size() && signature.mask[i] == '?';
    if (!wildcard && window[i] != signature.bytes[i]) return false;
  }
  return true;
}

bool is_text_kind(std::string_view mime) {
  return mime == "text/html" || mime == "text/xml" || mime == "text/x-shellscript";
}

}  // namespace

std::optional<std::string_view> detect_content_type(std::string_view content) {
  for (const ContentSignature& signature : content_signatures()) {
    if (signature_matches(signature, content)) return signature.mime;
  }
  return std::nullopt;
}

bool is_text_content(std::string_view content) {
  auto type = detect_content_type(content);
  if (type && !is_text_kind(*type)) return false;
  if (content.empty()) return false;
  if (base::is_valid_utf8(content)) return true;
  // A sample ending after E2 82, the first two bytes of a three-byte character, becomes valid once
  // two bytes are dropped. The size test keeps at least one byte, as an empty rest would prove
  // nothing.
  for (size_t drop : {1, 2}) {
    if (content.size() > drop && base::is_valid_utf8(content.substr(0, content.size() - drop))) {
      return true;
    }
  }
  return false;
}

}  // namespace vesk::revision
