// The bytes a reassembly task writes into, together with what keeps them alive. Every task of a
// reassembly holds the owner of its slice, so a read aborted part-way frees its output only once the
// last task still writing has let go, never under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace vesk::storage {

class OutputSpan {
 public:
  OutputSpan() = default;
  OutputSpan(std::shared_ptr<const void> owner, std::span<uint8_t> bytes) : owner_(std::move(owner)), bytes_(bytes) {}

  std::span<uint8_t> bytes() const { return bytes_; }
  uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  // The slice [offset, offset + count) with the same owner.
  OutputSpan subspan(size_t offset, size_t count) const { return OutputSpan(owner_, bytes_.subspan(offset, count)); }

 private:
  std::shared_ptr<const void> owner_;
  std::span<uint8_t> bytes_;
};

}  // namespace vesk::storage
