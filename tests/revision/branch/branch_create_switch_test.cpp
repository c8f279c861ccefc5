// The branch-create operation: a new branch at the current revision with the current branch as its
// parent, made the working copy's branch with its anchors rewritten last; a taken name refused
// without force and replaced with it; nothing written without a current revision.
#include "revision/branch/branch_create_switch.h"

#include <gtest/gtest.h>

#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/branch/branch_names.h"
#include "../history/revision_lines.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

// Each test starts on `main` (id 1), whose metadata, name mapping and head are stored and whose
// anchor stands on `line[0]`. The tests then go through `create` and read the outcome back with
// `anchor` and the branch loaders.
class BranchCreateSwitch : public RevisionLineTest {
 protected:
  void SetUp() override {
    line = store_line({{2, main}, {1, main}});
    MetadataBlob blob = new_metadata_buffer();
    // This stack entry gives `main` a parent of its own, so a branch created from it must end up
    // with two entries: its own branch point first, then this one.
    populate_branch_metadata(blob, main, "main", "", "ci", 1, {{address_of(0x51), id_of(0x50)}});
    ASSERT_TRUE(run(store_branch_metadata(repository(true, Remote::Offline), main, std::move(blob))).has_value());
    put_mapping("main", main);
    set_head(main, line[0].signature);
    set_anchor(line[0].signature, main);
  }
  // An `id` of nullopt leaves the operation to generate one; tests that look records up by id
  // afterwards pass a fixed one.
  Result<void, error_set::BranchCreateError> create(std::string name, std::optional<base::Id16> id, bool force = false) {
    return run(create_and_switch_branch(repository(true, Remote::Offline), BranchCreateRequest{name, "cat", id, force}));
  }
  // A failed load gives an empty anchor, which then fails the comparison with a real branch id.
  Anchor anchor() { return run(load_current_anchor(repository())).value_or(Anchor{}); }

  base::Id16 main = id_of(1);
  std::vector<RevisionItem> line;
};

TEST_F(BranchCreateSwitch, NewBranchStartsAtTheCurrentRevisionAndBecomesCurrent) {
  EventRecorder events;
  auto created = create("topic", id_of(7));
  ASSERT_TRUE(created.has_value()) << describe(created);
  EXPECT_EQ(anchor(), (Anchor{line[0].signature, id_of(7)}));
  EXPECT_EQ(run(load_branch_head(repository(), id_of(7))).value_or(base::Address{}), line[0].signature);
  auto blob = run(load_branch_metadata(repository(true, Remote::Offline), id_of(7)));
  ASSERT_TRUE(blob.has_value());
  const auto stack = read_branch_stack(*blob);
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_EQ(stack[0], (BranchStackEntry{line[0].signature, main}));
  EXPECT_EQ(stack[1], (BranchStackEntry{address_of(0x51), id_of(0x50)})) << "the parent's own stack follows";
  EXPECT_EQ(events.data_of<VeskBranchCreateEventData>(VESK_EVENT_BRANCH_CREATE).size(), 1u);
}

TEST_F(BranchCreateSwitch, GeneratedIdsAreTimeOrdered) {
  ASSERT_TRUE(create("a", std::nullopt).has_value());
  const base::Id16 first = anchor().branch;
  ASSERT_TRUE(create("b", std::nullopt).has_value());
  const base::Id16 second = anchor().branch;
  EXPECT_NE(first, second);
  // The version sits in the high four bits of byte 6, so a byte such as 0x7a shifts down to 7.
  EXPECT_EQ(first.bytes[6] >> 4, 7) << "version 7";
  // A version 7 id begins with a 48-bit big-endian millisecond time, so comparing six bytes
  // compares times. Equal is allowed because both creations can fall within one millisecond.
  EXPECT_LE(std::memcmp(first.bytes.data(), second.bytes.data(), 6), 0);
}

TEST_F(BranchCreateSwitch, TakenNameIsRefusedWithoutForceAndReplacedWithIt) {
  ASSERT_TRUE(create("topic", id_of(7)).has_value());
  // The first creation moved the anchor to id 7. Putting it back on `main` lets the check after
  // the refusal show that no switch took place.
  set_anchor(line[0].signature, main);
  auto refused = create("topic", id_of(8));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::BranchAlreadyExists);
  EXPECT_NE(describe(refused).find("already exists"), std::string::npos) << describe(refused);
  EXPECT_EQ(anchor().branch, main) << "the current branch stays";

  // The forced call brings a different id, so the replacement shows in the mapping: "topic" leads
  // to 8 instead of 7.
  auto replaced = create("topic", id_of(8), true);
  ASSERT_TRUE(replaced.has_value()) << describe(replaced);
  EXPECT_EQ(anchor().branch, id_of(8));
  EXPECT_EQ(run(lookup_branch_id(repository(), "topic")).value_or(base::Id16{}), id_of(8));
}

TEST_F(BranchCreateSwitch, InvalidNameIsAnInternalCreatingBranchFailure) {
  auto refused = create(std::string(1001, 'x'), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().inner.kind(), ErrorKind::Internal);
  EXPECT_NE(describe(refused).find("creating branch"), std::string::npos) << describe(refused);
}

TEST_F(BranchCreateSwitch, WithoutACurrentRevisionNothingIsWritten) {
  // Only the anchor loses its revision. The stored head of `main` still names `line[0]`, so the
  // refusal shows that the head is not used in its place.
  set_anchor(base::Address{}, main);
  auto refused = create("topic", id_of(7));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(describe(refused).find("Unable to create a branch without a previous revision, commit something first"),
            std::string::npos);
  EXPECT_FALSE(raw_value("branch-metadata", id_of(7)).has_value());
}

}  // namespace
}  // namespace vesk::revision::testing
