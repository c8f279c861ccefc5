// The header accessors of a state: which setters mark the header changed, and how the merge,
// cherry-pick and revert bits combine.
#include <gtest/gtest.h>

#include <functional>

#include "revision/state/state.h"

namespace vesk::revision {
namespace {

// One nonzero byte is enough to differ from the default address, which these tests treat as no
// address at all.
base::Address some_address() {
  base::Address a;
  a.bytes[3] = 9;
  return a;
}

// Reads the flags back through the copying accessor, while the cases below write their starting
// flags straight into the header.
uint32_t flags_of(const State& s) { return copy_state_header(s).flags; }

TEST(StateHeaderAccessors, ANewStateIsEmpty) {
  auto s = new_empty_state();
  EXPECT_EQ(state_revision_number(*s), 0u);
  EXPECT_EQ(state_parents(*s), (std::pair<base::Address, base::Address>{}));
  EXPECT_EQ(revision_state_address(*s), base::Address{});
  EXPECT_EQ(flags_of(*s), 0u);
  EXPECT_EQ(state_debug_text(*s), "State(" + std::string(64, '0') + ")");
}

TEST(StateHeaderAccessors, EachSetterFollowsItsOwnRuleForTheChangedMark) {
  // In the expected values 0x1 is the changed mark, 0x2 is conflicts, and 0x4, 0x8 and 0x10 are
  // merge, cherry-pick and revert. A conflicted merge is therefore 0x1 + 0x2 + 0x4 = 0x7. The
  // plain cherry-pick and revert marks set their own bit without the changed mark. Clearing the
  // merge parent takes 0x16 to 0x13: the merge bit goes, conflicts and revert stay, and the
  // changed mark is added.
  const struct {
    const char* name;
    uint32_t start_flags;
    std::function<void(State&)> step;
    uint32_t expected_flags;
  } cases[] = {
      {"parent to its current value", 0, [](State& s) { set_state_parent(s, {}); }, 0x1},
      {"revision number unchanged", 0, [](State& s) { set_state_revision_number(s, 0); }, 0x0},
      {"revision number changed", 0, [](State& s) { set_state_revision_number(s, 4); }, 0x1},
      {"metadata", 0, [](State& s) { set_state_metadata_address(s, {}); }, 0x1},
      {"link merge address", 0, [](State& s) { set_state_link_merge_address(s, {}); }, 0x1},
      {"clearing a zero link merge address", 0, [](State& s) { clear_state_link_merge_address(s); }, 0x0},
      {"merge parent set", 0, [](State& s) { set_state_merge_parent(s, some_address()); }, 0x5},
      {"merge parent cleared keeps conflicts and revert", 0x16,
       [](State& s) { set_state_merge_parent(s, {}); }, 0x13},
      {"conflicted merge", 0, [](State& s) { mark_state_merge_conflicted(s); }, 0x7},
      {"conflicted cherry-pick", 0, [](State& s) { mark_state_cherry_pick_conflicted(s); }, 0xB},
      {"conflicted revert", 0, [](State& s) { mark_state_revert_conflicted(s); }, 0x13},
      {"cherry-pick", 0, [](State& s) { mark_state_cherry_pick(s); }, 0x8},
      {"revert", 0, [](State& s) { mark_state_revert(s); }, 0x10},
      {"clearing merge flags", 0x13, [](State& s) { clear_state_merge_flags(s); }, 0x1},
  };
  for (const auto& c : cases) {
    auto s = new_empty_state();
    // Set directly, because going through a setter could add a changed mark that the case doesn't
    // start with.
    s->header.flags = c.start_flags;
    c.step(*s);
    EXPECT_EQ(flags_of(*s), c.expected_flags) << c.name;
  }
}

// Complements the zero case of the table: clearing marks the header only when there is an address
// to remove.
TEST(StateHeaderAccessors, ClearingASetLinkMergeAddressMarksTheHeader) {
  auto s = new_empty_state();
  s->header.link_merge_state = some_address();
  clear_state_link_merge_address(*s);
  EXPECT_EQ(state_link_merge_address(*s), base::Address{});
  EXPECT_TRUE(state_header_is_dirty(*s));
}

// Conflicts alone don't make a merge pending: 0x3 holds the changed mark and the conflict bit but
// no operation, so it reads as false.
TEST(StateHeaderAccessors, AMergeIsPendingWhileAnyOperationBitIsSet) {
  const struct {
    uint32_t flags;
    bool pending;
  } cases[] = {{0x4, true}, {0x8, true}, {0x10, true}, {0x3, false}, {0x0, false}};
  for (const auto& c : cases) {
    auto s = new_empty_state();
    s->header.flags = c.flags;
    EXPECT_EQ(state_has_merge_in_progress(*s), c.pending) << c.flags;
  }
}

}  // namespace
}  // namespace vesk::revision
