// The side of a node change read from a state.
#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "change_side_fixture.h"
#include "revision/state/node_change_state.h"

namespace vesk::revision::testing {
namespace {

TEST(NodeChangeSide, CarriesTheNodeRecordOrZerosWhenItCannotBeRead) {
  auto fixture = make_change_side_fixture();
  auto side = base::block_on(read_node_change_state(nullptr, *fixture.repository, fixture.state, fixture.file));
  EXPECT_EQ(side.state, fixture.state);
  EXPECT_EQ(side.node, fixture.file);
  EXPECT_EQ(side.flags, node_flags::kFile);
  EXPECT_EQ(side.address.address.bytes[0], 9);

  // A node id holds the block above the low nine bits and the slot in them, so block 40, slot 3 is
  // 40 * 512 + 3 = 20483. The failed read is no error to the caller: the state and node come back
  // as asked, with zero flags and address.
  const uint32_t beyond = (40u << 9) | 3;
  auto unreadable = base::block_on(read_node_change_state(nullptr, *fixture.repository, fixture.state, beyond));
  EXPECT_EQ(unreadable.state, fixture.state);
  EXPECT_EQ(unreadable.node, beyond);
  EXPECT_EQ(unreadable.flags, 0);
  EXPECT_EQ(unreadable.address, base::AddressWithId{});
}

}  // namespace
}  // namespace vesk::revision::testing
