// The record writer every engine printer shares: the brace form, a record without fields, and the
// value forms.
#include "error_set/debug_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vesk::error_set {
namespace {

TEST(DebugRecord, FieldsInBracesAndABareNameWithout) {
  std::string out;
  DebugRecord(out, "Empty").finish();
  EXPECT_EQ(out, "Empty");

  out.clear();
  const std::array<uint8_t, 3> bytes = {0x00, 0x7f, 0xa0};
  DebugRecord record(out, "Sample");
  record.number("count", 18446744073709551615ull).boolean("on", true).boolean("off", false).hex("bytes", bytes);
  append_debug_number_pair(record.field("pair"), 12, 40);
  record.field("raw") += "as is";
  record.finish();
  EXPECT_EQ(out,
            "Sample { count: 18446744073709551615, on: true, off: false, bytes: 007fa0, pair: [12, 40], raw: as is }");
}

}  // namespace
}  // namespace vesk::error_set
