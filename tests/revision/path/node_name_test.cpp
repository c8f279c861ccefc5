#include "revision/path/node_name.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

using namespace std::string_literals;

TEST(NodeName, RefusesNamesThatLeaveTheirDirectory) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a", true},      {"...", true},   {"..a", true},   {".hidden", true}, {"\xC3\x84", true},
      {"a b", true},    {"", false},     {".", false},    {"..", false},     {"a/b", false},
      {"/", false},     {"a\0"s, false}, {"\0"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_node_name(c.name), c.valid) << c.name;
    auto checked = check_node_name(c.name);
    EXPECT_EQ(checked.has_value(), c.valid) << c.name;
    if (!checked) {
      EXPECT_TRUE(is_invalid_path(checked.error()));
    }
  }
}

}  // namespace
}  // namespace vesk::revision
