// Matching a repository path against the layers' target directories: inside a layer (the first
// target that holds it, a prefix counting only up to a "/"), above layers, or in none; byte-wise and
// case-sensitive, with empty targets skipped.
#include "revision/layer/layer_path_match.h"

#include <gtest/gtest.h>

namespace vesk::revision {
namespace {

struct MatchCase {
  std::string path;
  std::vector<std::string> targets;
  LayerPathMatch expected;
};

TEST(LayerPathMatch, PathsAgainstTargets) {
  const std::vector<MatchCase> cases = {
      {"", {}, NoLayer{}},
      {"", {"a", "b/c"}, ContainsLayers{{0, 1}}},
      {"t", {"t"}, InLayer{0, ""}},
      {"t/x/y", {"t"}, InLayer{0, "x/y"}},
      {"t/", {"t"}, InLayer{0, ""}},
      {"tt/x", {"t", "tt"}, InLayer{1, "x"}},
      {"tx", {"t"}, NoLayer{}},
      {"a/b/c", {"a/b", "a"}, InLayer{0, "c"}},
      {"a/b/c", {"a", "a/b"}, InLayer{0, "b/c"}},
      {"a", {"x", "a/b", "a/c/d", "ab/c"}, ContainsLayers{{1, 2}}},
      {"T/x", {"t"}, NoLayer{}},
      {"x", {"", "x"}, InLayer{1, ""}},
      {"x/y", {""}, NoLayer{}},
      {"", {""}, NoLayer{}},
      {"", {"", "a"}, ContainsLayers{{1}}},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(match_layer_path(c.path, c.targets), c.expected) << "path \"" << c.path << "\"";
  }
}

}  // namespace
}  // namespace vesk::revision
