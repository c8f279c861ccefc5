// Turning file bytes into UTF-8 text whatever their encoding: a UTF-16 byte-order mark (either
// order) or a UTF-8 one selects the decoding; ill-formed input becomes U+FFFD. Pure, never fails.
#pragma once

#include <string>
#include <string_view>

namespace vesk::revision {

std::string decode_text_with_bom(std::string_view bytes);

}  // namespace vesk::revision
