/*
 * Builds a byte vector without writing its bytes, by giving the vector a range of `LeaveUnwritten`
 * markers, each of which the allocator's `construct` turns into a default-initialised byte.
 */
#include "base/growvec/unfilled_bytes.h"

#include <cstddef>
#include <iterator>

namespace vesk::base {
namespace {

// The range a vector is built from: elements that each construct to an unwritten byte.
class Unwritten {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = LeaveUnwritten;
  using difference_type = std::ptrdiff_t;
  using pointer = const LeaveUnwritten*;
  using reference = const LeaveUnwritten&;

  Unwritten() = default;
  explicit Unwritten(size_t position) : position_(position) {}

  reference operator*() const { return kLeave; }
  pointer operator->() const { return &kLeave; }
  Unwritten& operator++() {
    ++position_;
    return *this;
  }
  Unwritten operator++(int) {
    Unwritten before = *this;
    ++position_;
    return before;
  }
  // Position alone decides the end; as a forward range it can be counted first and the storage
  // then allocated once.
  bool operator==(const Unwritten& other) const { return position_ == other.position_; }

 private:
  static constexpr LeaveUnwritten kLeave{};
  size_t position_ = 0;
};

}  // namespace

TrackedVector<uint8_t> unfilled_bytes(size_t size) { return TrackedVector<uint8_t>(Unwritten(0), Unwritten(size)); }

}  // namespace vesk::base
