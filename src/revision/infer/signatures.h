// The table of content signatures by which file types are recognised from their first bytes.
// Immutable data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vesk::revision {

// `bytes` at `offset` (a '?' in `mask` matches any byte), or `check` when given.
struct ContentSignature {
  std::string_view mime;
  size_t offset;
  std::string_view bytes;
  std::string_view mask = {};
  bool (*check)(std::string_view content) = nullptr;
};

std::span<const ContentSignature> content_signatures();

}  // namespace vesk::revision
