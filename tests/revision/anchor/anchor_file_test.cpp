/*
 * Checks that loading an anchor file yields the first 48 bytes of any file at least that long, and
 * that a shorter file and an absent one fail with different errors.
 */
#include "revision/anchor/anchor_file.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "../util/temp_dir.h"

namespace vesk::revision {
namespace {

using testing::TempDir;

// Byte i holds i + 1, so a record read from a wrong offset would not equal bytes(48).
std::string bytes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i + 1));
  return out;
}

TEST(AnchorFile, ReadsTheFirst48Bytes) {
  TempDir dir;
  struct Case {
    size_t size;
    bool ok;
  };
  for (const Case c : {Case{48, true}, Case{60, true}, Case{47, false}, Case{0, false}}) {
    auto path = dir.write("anchor" + std::to_string(c.size), bytes(c.size));
    auto record = base::block_on(load_anchor_file(path));
    ASSERT_EQ(record.has_value(), c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(std::string(record->begin(), record->end()), bytes(48));
    } else {
      EXPECT_EQ(record.error().text(), "failed to fill whole buffer");
    }
  }
  auto missing = base::block_on(load_anchor_file(dir / "absent"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace vesk::revision
