// Immutable text shared by reference count: the context message of a trace frame. The count and the
// characters live in one allocation from the global allocator. Copies share the text; the count is
// atomic, so copies may be released on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <utility>

namespace vesk::error_set {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::nullptr_t) noexcept {}
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(SharedText other) noexcept;
  ~SharedText();

  // A new text holding a copy of `text` (an empty text is still a text).
  static SharedText copy(std::string_view text);

  explicit operator bool() const noexcept { return block_ != nullptr; }
  std::string_view view() const noexcept { return block_ ? block_->text : std::string_view(); }
  const std::string_view& operator*() const noexcept { return block_->text; }
  const std::string_view* operator->() const noexcept { return &block_->text; }

  // Number of holders of this text; 0 for no text.
  size_t use_count() const noexcept;

 private:
  struct Block {
    std::atomic<size_t> count;
    std::string_view text;  // points just past the block
  };

  Block* block_ = nullptr;
};

inline bool operator==(const SharedText& text, std::string_view other) {
  return text && text.view() == other;
}

}  // namespace vesk::error_set
