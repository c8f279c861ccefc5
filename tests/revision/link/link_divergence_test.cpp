// Whether a linked repository diverged between two points: a difference that cannot be computed
// counts as divergence; the changes of the branch difference decide otherwise.
#include "revision/link/link_divergence.h"

#include <gtest/gtest.h>

#include "revision/branch/branch_diff.h"
#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {
namespace {

class LinkDivergence : public BranchTest {
 protected:
  void TearDown() override { install_three_way_diff(nullptr); }
  LinkDivergencePoints points() {
    return LinkDivergencePoints{id_of(0x21), address_of(0x31), id_of(0x21), address_of(0x31)};
  }
};

TEST_F(LinkDivergence, DiffThatCannotRunCountsAsDiverged) {
  install_three_way_diff(nullptr);
  EXPECT_TRUE(run(link_has_content_divergence(repository(false, Remote::Offline), points())));
}

}  // namespace
}  // namespace vesk::revision::testing
