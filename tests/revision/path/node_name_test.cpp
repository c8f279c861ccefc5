/*
 * Checks the rules for node names: whether a name is one path component, whether a stored name may
 * be read, and whether a child's name may be joined to a path. A table runs each name through all
 * three checks, and a further test looks at the text of a refused join.
 */
#include "revision/path/node_name.h"

#include <gtest/gtest.h>

#include <string>

#include "revision/util/result_text.h"

namespace vesk::revision {
namespace {

using namespace std::string_literals;

// Three verdicts per name: one path component, the check of a stored name when it is read, and the
// check of a child's name before it is joined to a path.
TEST(NodeName, StoredNamesAndPathComponentsAreCheckedApart) {
  struct Case {
    std::string name;
    bool component;
    bool readable;
  };
  const Case cases[] = {
      {"a", true, true},          {"...", true, true},      {"..a", true, true},   {".hidden", true, true},
      {"\xC3\x84", true, true},   {"a b", true, true},      {"", false, true},     {".", false, true},
      {"..", false, false},       {"a/b", false, false},    {"/", false, false},   {"/etc", false, false},
      {"a/../../x", false, false}, {"a\\b", true, false},   {"\\", true, false},   {"a\0"s, false, true},
      {"\0"s, false, false},      {"\0a"s, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_node_name(c.name), c.component) << c.name;
    auto read = check_node_name(c.name);
    EXPECT_EQ(read.has_value(), c.readable) << c.name;
    if (!read) {
      EXPECT_EQ(read.error().inner.kind(), error_set::ErrorKind::InvalidArguments) << c.name;
      EXPECT_EQ(std::string(read.error().inner.text()), "invalid node name: " + c.name);
    }
    auto joined = check_child_name(c.name, 517);
    // Joining needs both verdicts because neither implies the other: "." is readable but no
    // component, while "a\b" is a component but not readable. The error kind differs as well,
    // Internal here against InvalidArguments for a failed read.
    EXPECT_EQ(joined.has_value(), c.component && c.readable) << c.name;
    if (!joined) {
      EXPECT_EQ(joined.error().inner.kind(), error_set::ErrorKind::Internal) << c.name;
    }
  }
}

TEST(NodeName, TheJoinRefusalNamesTheNodeAndItsName) {
  auto refused = check_child_name("..", 517);
  ASSERT_FALSE(refused.has_value());
  const std::string text = testing::display(refused);
  EXPECT_NE(text.find("node 517"), std::string::npos) << text;
  EXPECT_NE(text.find("\"..\""), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::revision
