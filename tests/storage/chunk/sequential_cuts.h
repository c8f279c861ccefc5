// The chunk ends that the sequential chunker gives for a whole buffer: what every parallel way of
// finding them must reproduce.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/chunk/fastcdc.h"

namespace vesk::storage {

inline std::vector<uint64_t> sequential_ends(const std::vector<uint8_t>& bytes) {
  std::vector<uint64_t> ends;
  for (uint64_t offset = 0; offset < bytes.size();) {
    offset += FastCdc().cut(std::span(bytes).subspan(offset)).length;
    ends.push_back(offset);
  }
  return ends;
}

}  // namespace vesk::storage
