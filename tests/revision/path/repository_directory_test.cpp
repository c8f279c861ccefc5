/*
 * Checks which paths lie in a repository directory and which texts may serve as a layer target.
 * The second test builds on the same idea, since a target inside such a directory is refused.
 */
#include "revision/path/repository_directory.h"

#include <gtest/gtest.h>

#include <string>

#include "revision/config/layer_target.h"

namespace vesk::revision {
namespace {

TEST(RepositoryDirectory, FoundAtAnyDepthAndInAnyCase) {
  struct Case {
    std::string path;
    bool inside;
  };
  // A whole component has to match, at any depth and in any case, so a/.VESK/id is inside while
  // .vesky and x.vesk are not.
  const Case cases[] = {
      {".vesk", true},        {".vesk/config.toml", true}, {".zub", true},          {"a/.zub/x", true},
      {"a/b/.vesk", true},    {"a/.VESK/id", true},        {"", false},             {"vesk", false},
      {".vesky", false},      {"a/.vesk.txt", false},      {"x.vesk", false},       {"a/b.zub/c", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lies_in_repository_directory(repo_path_from_str(c.path)), c.inside) << c.path;
}

TEST(LayerTarget, OnlyTheRootAndDirectoriesBelowItOutsideTheRepositoryDirectory) {
  struct Case {
    std::string target;
    bool valid;
  };
  // Texts are judged as written and not tidied first: the empty text means the root and is valid,
  // but ".", "a/" and "a//b" are refused.
  const Case cases[] = {
      {"lib", true},       {"third/party", true}, {"", true},         {".", false},         {"..", false},
      {"/", false},        {"/etc", false},       {"a/../..", false}, {"a//b", false},      {"a/", false},
      {".vesk", false},    {".vesk/x", false},    {"a/.zub", false},  {"lib/./x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_layer_target(c.target), c.valid) << c.target;
    auto checked = check_layer_target(c.target);
    EXPECT_EQ(checked.has_value(), c.valid) << c.target;
    if (!checked) {
      EXPECT_EQ(checked.error().inner.kind(), error_set::ErrorKind::InvalidArguments) << c.target;
    }
  }
}

}  // namespace
}  // namespace vesk::revision
