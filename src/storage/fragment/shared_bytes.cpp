/*
 * Fills byte blocks and then shares them without copying. A ByteBuffer owns one allocation while
 * it is written; `freeze` moves it into a reference-counted block, and the handles, slices
 * included, keep that block alive. `with_owner` is the common way in: it pairs any owner with a
 * view, so the owner must keep the viewed bytes in place. Vectors get a deleter of their own type,
 * by which `take_vector` later knows it may hand the vector back.
 */
#include "storage/fragment/shared_bytes.h"

#include <cstring>
#include <utility>

#include "base/allocator/allocator.h"

namespace vesk::storage {
namespace {

constexpr size_t kAlignment = 16;

struct FrozenBlock {
  explicit FrozenBlock(ByteBuffer&& buffer) : buffer(std::move(buffer)) {}
  ByteBuffer buffer;
};

// The deleter that marks an owner made by `of_vector`: `take_vector` finds it with
// `std::get_deleter`, so no other owner is ever taken for a vector.
struct VectorRelease {
  void operator()(const base::TrackedVector<uint8_t>* vector) const { delete vector; }
};

}  // namespace

ByteBuffer::ByteBuffer(size_t capacity) : capacity_(capacity), alignment_(kAlignment) {
  if (capacity_ > 0) data_ = static_cast<uint8_t*>(base::tracked_alloc(capacity_, alignment_));
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      alignment_(std::exchange(other.alignment_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this test a self-move would free the block and then take over nothing.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    alignment_ = std::exchange(other.alignment_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
  // The allocator gets back the size and alignment of the allocation, so capacity_ counts here,
  // not size_.
  if (data_ != nullptr) base::tracked_dealloc(data_, capacity_, alignment_);
  data_ = nullptr;
  size_ = capacity_ = alignment_ = 0;
}

ByteBuffer ByteBuffer::zeroed(size_t length) {
  // Memory fresh from the system is zero already: the allocator then skips the clearing, and the
  // pages are faulted in only as they are written.
  ByteBuffer buffer;
  buffer.capacity_ = buffer.size_ = length;
  buffer.alignment_ = kAlignment;
  if (length > 0) buffer.data_ = static_cast<uint8_t*>(base::tracked_alloc_zeroed(length, kAlignment));
  return buffer;
}

ByteBuffer ByteBuffer::copy_of(std::span<const uint8_t> bytes) {
  ByteBuffer buffer(bytes.size());
  buffer.append(bytes);
  return buffer;
}

// A size above the capacity is cut to it. Growing the length writes nothing: the caller fills
// those bytes.
void ByteBuffer::set_size(size_t size) { size_ = size <= capacity_ ? size : capacity_; }

void ByteBuffer::append(std::span<const uint8_t> bytes) {
  // Input that does not fit is cut off silently: with capacity 8 and size 6, only 2 of 5 bytes are
  // copied. size_ never passes capacity_, so the subtraction cannot wrap.
  size_t n = bytes.size() <= capacity_ - size_ ? bytes.size() : capacity_ - size_;
  if (n > 0) std::memcpy(data_ + size_, bytes.data(), n);
  size_ += n;
}

SharedBytes SharedBytes::freeze(ByteBuffer&& buffer) {
  if (buffer.size() == 0) return {};
  auto block = std::make_shared<const FrozenBlock>(std::move(buffer));
  // Taken after the move into the block, whose buffer then stays put for as long as a handle
  // lives.
  std::span<const uint8_t> bytes = block->buffer.span();
  return with_owner(std::move(block), bytes);
}

SharedBytes SharedBytes::copy_of(std::span<const uint8_t> bytes) {
  return freeze(ByteBuffer::copy_of(bytes));
}

SharedBytes SharedBytes::with_owner(std::shared_ptr<const void> owner, std::span<const uint8_t> bytes) {
  SharedBytes shared;
  shared.owner_ = std::move(owner);
  shared.data_ = bytes.data();
  shared.size_ = bytes.size();
  return shared;
}

SharedBytes SharedBytes::of_vector(base::TrackedVector<uint8_t>&& bytes) {
  if (bytes.empty()) return {};
  std::shared_ptr<const base::TrackedVector<uint8_t>> owner(new base::TrackedVector<uint8_t>(std::move(bytes)),
                                                            VectorRelease{});
  const std::span<const uint8_t> view(*owner);
  return with_owner(std::move(owner), view);
}

std::optional<base::TrackedVector<uint8_t>> SharedBytes::take_vector() {
  // A count of 1 means no other handle can see the bytes, so moving the vector out changes nothing
  // for a reader.
  if (owner_ == nullptr || std::get_deleter<VectorRelease>(owner_) == nullptr || owner_.use_count() != 1) {
    return std::nullopt;
  }
  // Made non-const by `of_vector`, and no other handle can see it any more.
  using Vector = base::TrackedVector<uint8_t>;
  auto* vector = const_cast<Vector*>(static_cast<const Vector*>(owner_.get()));
  // A slice views only part of the vector, and giving back the whole would change what the caller
  // holds.
  if (vector->data() != data_ || vector->size() != size_) return std::nullopt;
  std::optional<base::TrackedVector<uint8_t>> taken(std::move(*vector));
  *this = SharedBytes();
  return taken;
}

SharedBytes SharedBytes::slice(size_t offset, size_t length) const {
  SharedBytes view = *this;
  // The offset is cut first so that the next subtraction cannot wrap: slice(8, 5) of 10 bytes
  // gives 2.
  if (offset > size_) offset = size_;
  if (length > size_ - offset) length = size_ - offset;
  view.data_ = data_ + offset;
  view.size_ = length;
  return view;
}

bool SharedBytes::shares_owner_with(const SharedBytes& other) const {
  // Compares the owners' control blocks, not the viewed addresses, so two slices of one block
  // match. Handles without an owner never do.
  return owner_ != nullptr && !owner_.owner_before(other.owner_) && !other.owner_.owner_before(owner_);
}

}  // namespace vesk::storage
