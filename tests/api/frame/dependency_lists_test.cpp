// Flattened dependency lists into one list per path: the counts hand out consecutive runs, and
// counts that do not fit the lists are refused with the reason, before anything is built.
#include "api/dependency/dependency_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced_text.h"

namespace vesk::api {
namespace {

// Owns the texts and counts behind one FlatDependencyLists.
struct Lists {
  // Cases are written as plain strings and counts in a Lists, which flat() turns into the
  // pointer-and-length form that build_dependency_lists takes. One test renders the result with
  // describe() and compares text; the other compares the displayed error and its trace. The flat
  // form points into the Lists, so that object has to stay in place and unchanged until the build
  // returns.
  std::vector<std::string> paths, dependencies, tags;
  std::vector<uint32_t> dep_counts, tag_counts;
  // These are members and not locals of flat(), because the lists it returns point into them. The
  // braces of the cases stop at tag_counts and leave them empty.
  std::vector<VeskStringView> path_views{}, dependency_views{}, tag_views{};

  static std::vector<VeskStringView> views(const std::vector<std::string>& texts) {
    std::vector<VeskStringView> out;
    for (const auto& t : texts) out.push_back(VeskStringView{t.data(), t.size()});
    return out;
  }
  // The views are built anew on each call, so a Lists that was copied into a vector of cases, with
  // its strings at new addresses, still gives valid pointers.
  FlatDependencyLists flat() {
    path_views = views(paths);
    dependency_views = views(dependencies);
    tag_views = views(tags);
    // An empty count list goes in as null with length 0, the form the cases use for "no counts".
    return FlatDependencyLists{
        {path_views.data(), path_views.size()},
        {dependency_views.data(), dependency_views.size()},
        {tag_views.data(), tag_views.size()},
        {dep_counts.empty() ? nullptr : dep_counts.data(), dep_counts.size()},
        {tag_counts.empty() ? nullptr : tag_counts.data(), tag_counts.size()},
    };
  }
};

// "path: dep[tag,tag] dep[]; path: ..." for comparing results.
std::string describe(const std::vector<PathDependencies>& result) {
  std::string out;
  for (const auto& entry : result) {
    out += entry.path + ":";
    for (const auto& dependency : entry.dependencies) {
      out += " " + dependency.name + "[";
      // The comma goes before each tag but the first, so x and y give [x,y].
      for (size_t i = 0; i < dependency.tags.size(); ++i) out += (i ? "," : "") + dependency.tags[i];
      out += "]";
    }
    out += ";";
  }
  return out;
}

TEST(DependencyLists, CountsHandOutConsecutiveRuns) {
  struct Case {
    const char* name;
    Lists lists;
    std::string expected;
  };
  // Tag counts follow the flattened dependencies, not the paths: {0, 2, 1} gives a no tag, b the
  // tags x and y, and c the tag z, after which {2, 1} puts a and b under p1 and c under p2. In the
  // last case the dependency belongs to no path, and that is no error.
  std::vector<Case> cases = {
      {"counts with an empty run", {{"p1", "p2", "p3"}, {"a", "b", "c"}, {}, {2, 0, 1}, {}}, "p1: a[] b[];p2:;p3: c[];"},
      {"no counts: everything for everyone", {{"p1", "p2"}, {"a", "b"}, {"t1", "t2"}, {}, {}},
       "p1: a[t1,t2] b[t1,t2];p2: a[t1,t2] b[t1,t2];"},
      {"dependency counts, every tag", {{"p1", "p2"}, {"a", "b"}, {"t"}, {1, 1}, {}}, "p1: a[t];p2: b[t];"},
      {"tag counts over the whole dependency list", {{"p1", "p2"}, {"a", "b", "c"}, {"x", "y", "z"}, {2, 1}, {0, 2, 1}},
       "p1: a[] b[x,y];p2: c[z];"},
      {"no paths", {{}, {"a"}, {}, {}, {}}, ""},
  };
  for (auto& c : cases) {
    auto result = build_dependency_lists(c.lists.flat());
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(describe(*result), c.expected) << c.name;
  }
}

TEST(DependencyLists, CountsThatDoNotFitAreRefused) {
  struct Case {
    Lists lists;
    std::string reason;
  };
  // In the third case 4294967295 + 2 would wrap to 1 in 32 bits, which equals the number of
  // dependencies and would pass. The expected 4294967297 shows that the sum is taken in a wider
  // type.
  std::vector<Case> cases = {
      {{{"p"}, {"a"}, {"t"}, {}, {1}}, "tag_counts cannot be populated when dep_counts is empty"},
      {{{"p1", "p2", "p3"}, {"a"}, {}, {1, 0}, {}}, "dep_counts length (2) must match paths length (3)"},
      {{{"p1", "p2"}, {"a"}, {}, {4294967295u, 2}, {}}, "dep_counts sum (4294967297) must match dependencies length (1)"},
      {{{"p"}, {"a", "b"}, {"t"}, {2}, {1}}, "tag_counts length (1) must match dependencies length (2)"},
      {{{"p"}, {"a"}, {"t"}, {1}, {3}}, "tag_counts sum (3) must match tags length (1)"},
  };
  for (auto& c : cases) {
    auto result = build_dependency_lists(c.lists.flat());
    ASSERT_FALSE(result.has_value()) << c.reason;
    EXPECT_EQ(result.error().inner.code(), 1) << c.reason;
    std::string display;
    error_set::write_display(display, result.error());
    EXPECT_EQ(display, "invalid arguments: " + c.reason);
    // The refusal carries one trace location with no context text. The ASSERT also guards the
    // index on the next line.
    ASSERT_EQ(result.error().trace.locations.size(), 1u);
    EXPECT_FALSE(result.error().trace.locations[0].context);
  }
}

}  // namespace
}  // namespace vesk::api
