// The file dependency operations through the exports: add and remove keep both sides of each
// dependency in the staged state and report the request and its count; list reports direct and
// transitive dependencies, forward or reversed, filtered by tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "api/revision/revision_fixture.h"
#include "vesk/vesk.h"

namespace vesk::api::testing {
namespace {

// Runs the dependency exports on a committed tree of four files, a to d, and checks what they
// report and what they leave staged. A call gets a DependencyHost of its own, whose callback
// copies payloads into plain vectors and strings; the tests read those after the call has
// returned. One Edit describes a request for both add and remove, and list() then reads the staged
// state back from either end of a dependency. Strings behind the views in a request must live
// until the export returns.
std::string copy_of(const VeskCString& text) { return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len); }

// One listed entry: its path, its tags joined by ",", and whether it is transitive.
struct Listed {
  std::string path;
  std::string tags;
  uint32_t transitive = 0;
  friend bool operator==(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& entry) {
  return out << entry.path << "[" << entry.tags << "]" << entry.transitive;
}

// Keeps the event types, the counts and the listed entries of one call.
class DependencyHost {
 public:
  static void callback(const VeskEvent* event, void* context) {
    auto* host = static_cast<DependencyHost*>(context);
    std::lock_guard guard(host->mutex);
    // Log events are dropped before their type is kept, so the exact event sequence a test expects
    // does not depend on logging.
    if (event->type == VESK_EVENT_LOG) return;
    host->types.push_back(event->type);
    if (event->type == VESK_EVENT_RESULT) {
      VeskResultEventData result;
      // The payload is copied out of the byte array rather than cast in place, which avoids
      // alignment and aliasing trouble.
      std::memcpy(&result, event->data.bytes, sizeof result);
      host->result = copy_of(result.result.message);
    } else if (event->type == VESK_EVENT_FILE_DEPENDENCY_LIST_ENTRY) {
      VeskFileDependencyListEntryEventData entry;
      std::memcpy(&entry, event->data.bytes, sizeof entry);
      Listed listed{copy_of(entry.path), "", entry.transitive};
      // The comma goes before each tag but the first: t1 and t2 become "t1,t2".
      for (size_t i = 0; i < entry.tags.len; ++i) listed.tags += (i ? "," : "") + copy_of(entry.tags.data[i]);
      host->listed.push_back(listed);
    } else if (event->type == VESK_EVENT_FILE_DEPENDENCY_ADD_BEGIN || event->type == VESK_EVENT_FILE_DEPENDENCY_REMOVE_BEGIN) {
      VeskFileDependencyBeginEventData begin;
      std::memcpy(&begin, event->data.bytes, sizeof begin);
      // A begin event leaves two numbers and an end event one, so adding one new pair gives {1, 1,
      // 1} and back() is the end count.
      host->counts.push_back(begin.path_count);
      host->counts.push_back(begin.dependency_count);
    } else if (event->type == VESK_EVENT_FILE_DEPENDENCY_ADD_END || event->type == VESK_EVENT_FILE_DEPENDENCY_REMOVE_END ||
               event->type == VESK_EVENT_FILE_DEPENDENCY_LIST_END) {
      uint64_t count;
      std::memcpy(&count, event->data.bytes, sizeof count);
      host->counts.push_back(count);
    }
  }

  std::mutex mutex;
  std::vector<uint32_t> types;
  std::vector<uint64_t> counts;
  std::vector<Listed> listed;
  std::string result;
};

std::vector<VeskStringView> views_of(const std::vector<std::string>& texts) {
  std::vector<VeskStringView> out;
  for (const auto& text : texts) out.push_back(view(text));
  return out;
}

// The members are filled by position in braces, so their order matters to the tests. dep_counts
// needs one entry per path when it is filled, and tag_counts is accepted only together with
// dep_counts.
struct Edit {
  std::vector<std::string> paths, dependencies, tags;
  std::vector<uint32_t> dep_counts, tag_counts;
  bool force = false;
};

class DependencyTest : public RevisionQueryTest {
 protected:
  void SetUp() override {
    RevisionQueryTest::SetUp();
    commit({{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}, {}});
  }

  std::string at(const std::string& name) const { return (root() / name).string(); }

  // Paths and dependencies are placed under the tree root, tags go through unchanged. The return
  // value is the export's result code, 0 for success; the message stays in the host.
  int32_t edit(DependencyHost& host, const Edit& request, bool adding) {
    std::vector<std::string> paths, dependencies;
    for (const auto& path : request.paths) paths.push_back(at(path));
    for (const auto& path : request.dependencies) dependencies.push_back(at(path));
    // The views are taken only once both string vectors are complete: a later push_back could
    // reallocate and leave earlier views dangling.
    const auto path_views = views_of(paths), dependency_views = views_of(dependencies), tag_views = views_of(request.tags);
    const VeskCommonArgs c = common();
    if (adding) {
      VeskFileDependencyAddArgs args{{path_views.data(), path_views.size()},
                                     {dependency_views.data(), dependency_views.size()},
                                     {tag_views.data(), tag_views.size()},
                                     {request.dep_counts.data(), request.dep_counts.size()},
                                     {request.tag_counts.data(), request.tag_counts.size()},
                                     uint8_t(request.force ? 1 : 0),
                                     {}};
      return vesk_file_dependency_add(&c, &args, &host, &DependencyHost::callback);
    }
    VeskFileDependencyRemoveArgs args{{path_views.data(), path_views.size()},
                                      {dependency_views.data(), dependency_views.size()},
                                      {tag_views.data(), tag_views.size()},
                                      {request.dep_counts.data(), request.dep_counts.size()},
                                      {request.tag_counts.data(), request.tag_counts.size()}};
    return vesk_file_dependency_remove(&c, &args, &host, &DependencyHost::callback);
  }
  // Adds `path` -> each dependency with `tags` and expects success.
  void add(const std::string& path, const std::vector<std::string>& dependencies, const std::vector<std::string>& tags = {}) {
    DependencyHost host;
    // A failed ASSERT leaves this helper only; the calling test goes on, already marked as failed.
    ASSERT_EQ(edit(host, {{path}, dependencies, tags, {}, {}}, true), 0) << host.result;
  }
  std::vector<Listed> list(const std::string& path, bool recursive = false, bool reverse = false, uint32_t depth = 0,
                           const std::vector<std::string>& tags = {}) {
    DependencyHost host;
    const std::vector<std::string> paths{at(path)};
    const auto path_views = views_of(paths), tag_views = views_of(tags);
    VeskFileDependencyListArgs args{};
    args.paths = {path_views.data(), path_views.size()};
    args.recursive = recursive ? 1 : 0;
    args.reverse = reverse ? 1 : 0;
    args.tags = {tag_views.data(), tag_views.size()};
    args.depth_limit = depth;
    const VeskCommonArgs c = common();
    // EXPECT is needed here because ASSERT returns without a value, which a function with a result
    // can't do.
    EXPECT_EQ(vesk_file_dependency_list(&c, &args, &host, &DependencyHost::callback), 0) << host.result;
    auto listed = host.listed;
    // Direct entries keep the order they were reported in; the transitive ones after them are
    // sorted by path. With b and c direct and d transitive, sorting starts at index 2. This relies
    // on direct entries coming first.
    std::sort(listed.begin() + std::count_if(listed.begin(), listed.end(), [](const Listed& l) { return !l.transitive; }),
              listed.end(), [](const Listed& x, const Listed& y) { return x.path < y.path; });
    return listed;
  }
};

TEST_F(DependencyTest, AddRecordsBothSidesAndCountsOnlyNewPairs) {
  DependencyHost host;
  ASSERT_EQ(edit(host, {{"a"}, {"b"}, {"t2", "t1"}, {}, {}}, true), 0) << host.result;
  EXPECT_EQ(host.types, (std::vector<uint32_t>{87, 88, 89, VESK_EVENT_RESULT, VESK_EVENT_END}));
  EXPECT_EQ(host.counts, (std::vector<uint64_t>{1, 1, 1}));
  EXPECT_EQ(list("a"), (std::vector<Listed>{{"b", "t1,t2", 0}}));
  EXPECT_EQ(list("b", false, true), (std::vector<Listed>{{"a", "t1,t2", 0}}));
  EXPECT_TRUE(list("b").empty());

  DependencyHost again;
  ASSERT_EQ(edit(again, {{"a"}, {"b"}, {"t3"}, {}, {}}, true), 0) << again.result;
  // The pair exists already, so the count of new pairs is 0, yet t3 joins its tags on both sides.
  EXPECT_EQ(again.counts, (std::vector<uint64_t>{1, 1, 0}));
  EXPECT_EQ(list("a"), (std::vector<Listed>{{"b", "t1,t2,t3", 0}}));
  EXPECT_EQ(list("b", false, true), (std::vector<Listed>{{"a", "t1,t2,t3", 0}}));
}

TEST_F(DependencyTest, CyclesAndSelfDependenciesNeedForce) {
  add("b", {"c"});
  add("c", {"a"});
  DependencyHost cycle;
  // b -> c -> a is staged, so a -> b would close the loop.
  EXPECT_EQ(edit(cycle, {{"a"}, {"b"}, {}, {}, {}}, true), 1);
  EXPECT_NE(cycle.result.find(" -> ... -> "), std::string::npos) << cycle.result;
  EXPECT_EQ(std::count(cycle.types.begin(), cycle.types.end(), 89u), 0);
  EXPECT_TRUE(list("a").empty());
  DependencyHost self;
  EXPECT_EQ(edit(self, {{"d"}, {"d"}, {}, {}, {}}, true), 1);
  EXPECT_NE(self.result.find("direct self-dependency on node"), std::string::npos) << self.result;

  DependencyHost forced;
  ASSERT_EQ(edit(forced, {{"a"}, {"b"}, {}, {}, {}, true}, true), 0) << forced.result;
  // The walk ends on the recorded cycle and never lists the path itself.
  EXPECT_EQ(list("a", true), (std::vector<Listed>{{"b", "", 0}, {"c", "", 1}}));
}

// The graph is a -> b (t1, t2), a -> c (no tag) and b -> d (t1), so d is two steps from a.
TEST_F(DependencyTest, RecursiveListingsFollowTheDepthLimitAndTheTagFilter) {
  add("a", {"b"}, {"t1", "t2"});
  add("a", {"c"});
  add("b", {"d"}, {"t1"});
  EXPECT_EQ(list("a"), (std::vector<Listed>{{"b", "t1,t2", 0}, {"c", "", 0}}));
  EXPECT_EQ(list("a", true, false, 1), (std::vector<Listed>{{"b", "t1,t2", 0}, {"c", "", 0}}));
  EXPECT_EQ(list("a", true, false, 2), (std::vector<Listed>{{"b", "t1,t2", 0}, {"c", "", 0}, {"d", "", 1}}));
  // Filtering by t1 drops c and still reaches d, since both a -> b and b -> d carry that tag. The
  // filter picks entries without trimming them: b keeps t1,t2. Depth 0 doesn't stop the walk at
  // direct entries.
  EXPECT_EQ(list("a", true, false, 0, {"t1"}), (std::vector<Listed>{{"b", "t1,t2", 0}, {"d", "", 1}}));
  // Reversed from d, the walk meets b directly and then a through b; the transitive entry shows no
  // tags.
  EXPECT_EQ(list("d", true, true), (std::vector<Listed>{{"b", "t1", 0}, {"a", "", 1}}));
}

TEST_F(DependencyTest, RemoveDropsTagsAndTheEntryOnBothSides) {
  add("a", {"b"}, {"t1", "t2"});
  const auto remove = [&](std::vector<std::string> tags) {
    DependencyHost host;
    EXPECT_EQ(edit(host, {{"a"}, {"b"}, std::move(tags), {}, {}}, false), 0) << host.result;
    // The last count comes from the end event and tells how many entries were removed, not how
    // many tags.
    return host.counts.back();
  };
  EXPECT_EQ(remove({"t3"}), 0u);
  // t2 still holds the entry, so taking t1 away counts as 0; the entry goes with its last tag.
  EXPECT_EQ(remove({"t1"}), 0u);
  EXPECT_EQ(list("a"), (std::vector<Listed>{{"b", "t2", 0}}));
  EXPECT_EQ(remove({"t2"}), 1u);
  EXPECT_TRUE(list("a").empty());
  EXPECT_TRUE(list("b", false, true).empty());
}

TEST_F(DependencyTest, BadRequestsFailAndStoreNothing) {
  struct Case {
    const char* name;
    Edit request;
    int32_t code;
    std::string message;
    bool request_reported;
  };
  const std::vector<Case> cases = {
      {"counts per path", {{"a", "b", "c"}, {"d", "d"}, {}, {1, 1}, {}}, 1,
       "dep_counts length (2) must match paths length (3)", false},
      {"tag counts alone", {{"a"}, {"b"}, {"t"}, {}, {1}}, 1, "tag_counts cannot be populated when dep_counts is empty",
       false},
      {"unknown dependency", {{"a"}, {"missing"}, {}, {}, {}}, 3, "file not found: ", true},
  };
  for (const auto& c : cases) {
    DependencyHost host;
    EXPECT_EQ(edit(host, c.request, true), c.code) << c.name;
    EXPECT_NE(host.result.find(c.message), std::string::npos) << c.name << ": " << host.result;
    // The two malformed count lists fail before event 87 is sent; the missing file is found only
    // after it.
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), 87u), c.request_reported ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(host.types.begin(), host.types.end(), 89u), 0) << c.name;
  }
  EXPECT_TRUE(list("a").empty());
}

}  // namespace
}  // namespace vesk::api::testing
