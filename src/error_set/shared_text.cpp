#include "error_set/shared_text.h"

#include <cstring>
#include <new>

#include "base/allocator/allocator.h"

namespace vesk::error_set {

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
  if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(SharedText other) noexcept {
  std::swap(block_, other.block_);
  return *this;
}

SharedText::~SharedText() {
  // Acquire and release in one step rather than a separate fence, which the thread checker cannot
  // see: the last holder must see every write of the others before the block is freed.
  if (!block_ || block_->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const size_t size = sizeof(Block) + block_->text.size();
  block_->~Block();
  base::tracked_dealloc(block_, size, alignof(Block));
}

SharedText SharedText::copy(std::string_view text) {
  void* memory = base::tracked_alloc(sizeof(Block) + text.size(), alignof(Block));
  char* chars = static_cast<char*>(memory) + sizeof(Block);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  SharedText shared;
  shared.block_ = new (memory) Block{{1}, std::string_view(chars, text.size())};
  return shared;
}

size_t SharedText::use_count() const noexcept {
  return block_ ? block_->count.load(std::memory_order_relaxed) : 0;
}

}  // namespace vesk::error_set
