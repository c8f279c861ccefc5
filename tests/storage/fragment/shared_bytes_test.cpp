#include "storage/fragment/shared_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vesk::storage {
namespace {

// A vector handed to `of_vector` comes back without a copy only to its last handle, and only when
// that handle views all of it; any other handle is refused and left as it was.
TEST(SharedBytes, GivesItsVectorBackOnlyWholeAndAlone) {
  enum class Shape { Alone, WithACopy, Sliced, Frozen, Empty };
  struct Case {
    Shape shape;
    bool given;
  };
  const Case cases[] = {{Shape::Alone, true},
                        {Shape::WithACopy, false},
                        {Shape::Sliced, false},
                        {Shape::Frozen, false},
                        {Shape::Empty, false}};
  for (const Case& c : cases) {
    const int label = static_cast<int>(c.shape);
    base::TrackedVector<uint8_t> bytes(5000, 0x3c);
    bytes[4999] = 0x7d;
    const uint8_t* memory = bytes.data();
    SharedBytes handle = SharedBytes::of_vector(std::move(bytes));
    SharedBytes other;
    switch (c.shape) {
      case Shape::Alone: break;
      case Shape::WithACopy: other = handle; break;
      case Shape::Sliced: handle = handle.slice(1, 4998); break;
      case Shape::Frozen: handle = SharedBytes::copy_of(handle.span()); break;
      case Shape::Empty: handle = SharedBytes::of_vector({}); break;
    }
    const uint8_t* viewed = handle.data();
    const size_t size = handle.size();
    auto taken = handle.take_vector();
    ASSERT_EQ(taken.has_value(), c.given) << label;
    if (c.given) {
      EXPECT_EQ(taken->data(), memory) << label;
      ASSERT_EQ(taken->size(), 5000u);
      EXPECT_EQ((*taken)[4999], 0x7d);
      EXPECT_TRUE(handle.empty());
    } else {
      EXPECT_EQ(handle.data(), viewed) << label;
      EXPECT_EQ(handle.size(), size) << label;
    }
  }
}

}  // namespace
}  // namespace vesk::storage
