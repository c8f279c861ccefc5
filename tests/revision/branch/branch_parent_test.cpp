// A new branch's parent: refused when zero, the branch itself or a personal branch (each as
// "Invalid parent", the reason only in the log); a parent nobody knows passes with a warning.
#include "revision/branch/branch_parent.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"
#include "revision/branch/branch_metadata_store.h"
#include "../util/log_capture.h"

namespace vesk::revision::testing {
namespace {

class BranchParent : public BranchTest {
 protected:
  // Stores a metadata record and no head, since the parent check goes by the category in that
  // record. The ASSERT ends this helper alone, not the test that called it.
  void add_branch(const base::Id16& id, std::string_view category) {
    MetadataBlob blob = new_metadata_buffer();
    populate_branch_metadata(blob, id, "parent", category, "someone", 1, {});
    ASSERT_TRUE(run(store_branch_metadata(repository(), id, std::move(blob))).has_value());
  }
};

TEST_F(BranchParent, RefusalsAreInvalidParentWithTheReasonLogged) {
  add_branch(id_of(3), "personal");
  const base::Id16 created = id_of(9);
  const struct {
    base::Id16 parent;
    const char* logged;
  } cases[] = {
      {base::Id16{}, "Branch cannot have zero parent"},
      {created, "Branch cannot have itself as parent"},
      {id_of(3), "Branch cannot have a personal branch as parent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // A fresh capture for each case, so that a reason logged by an earlier one cannot satisfy this
    // check.
    LogCapture log;
    // The branch point is the same in all three cases, so the parent id alone decides the outcome.
    auto checked = run(check_branch_parent(repository(), {{address_of(1), c.parent}}, created));
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(describe(checked).find("Invalid parent"), std::string::npos);
    EXPECT_TRUE(log.contains(c.logged));
  }
}

TEST_F(BranchParent, OtherParentsPass) {
  add_branch(id_of(4), "release");
  EXPECT_TRUE(run(check_branch_parent(repository(), {}, id_of(9))).has_value()) << "no parent at all";
  EXPECT_TRUE(run(check_branch_parent(repository(), {{address_of(1), id_of(4)}}, id_of(9))).has_value());

  LogCapture log;
  // No record exists for id_of(5) and the offline repository has no server to ask. The category
  // therefore stays unknown, and the check lets the parent through with a warning instead of
  // failing.
  auto unknown = run(check_branch_parent(repository(true, Remote::Offline), {{address_of(1), id_of(5)}}, id_of(9)));
  EXPECT_TRUE(unknown.has_value());
  EXPECT_TRUE(log.contains("Could not get branch metadata to check for branch category, parent does not exist"));
}

}  // namespace
}  // namespace vesk::revision::testing
