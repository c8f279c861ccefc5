// Merging the current branch into another one: the refusals that come before anything is built —
// the current branch itself, and a repository that cannot reach the server — leave the anchors,
// the staged state and the working tree as they were.
#include "revision/merge/merge_into.h"

#include "merge_fixture.h"

namespace vesk::revision::testing {
namespace {

class MergeIntoTest : public MergeTest {
 protected:
  MergeResult<void> merge_into(base::Id16 target, std::optional<std::string> link = std::nullopt) {
    MergeIntoRequest request;
    request.repository = writable;
    request.target_branch = target;
    request.message = "merged";
    request.link = std::move(link);
    return run(merge_into_branch(std::move(request)));
  }
};

TEST_F(MergeIntoTest, RefusalsBeforeTheMergeChangeNothing) {
  StateRef staged = new_empty_state();
  add_file(staged, "a.txt", node_flags::StagedAdd);
  const base::Address staged_before = store_staged(staged);
  write_file("a.txt", "local\n");
  struct Case {
    base::Id16 target;
    std::optional<std::string> link;
    std::string text;
  };
  const Case cases[] = {
      {id_of(0x42), std::nullopt, "Cannot merge a branch with itself"},
      {id_of(0x42), std::string("lnk"), "Cannot merge a branch with itself"},
      {id_of(0x43), std::nullopt, "Invalid branch latest revision"},  // offline: no target head
      {id_of(0x43), std::string("lnk"), "Invalid branch latest revision"},
  };
  for (const Case& c : cases) {
    g_merge_events.clear();
    auto refused = merge_into(c.target, c.link);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_NE(failure_text(refused).find(c.text), std::string::npos) << failure_text(refused);
    EXPECT_EQ(refused.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_TRUE(g_merge_events.empty()) << c.text;
    EXPECT_EQ(staged_anchor(), staged_before);
    auto current = run(load_current_anchor(writable));
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->branch, id_of(0x42));
  }
  std::ifstream in(tree.path() / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "local\n");
}

}  // namespace
}  // namespace vesk::revision::testing
