// Whether a link follows branch changes: a disabled entry says so without asking anyone, an
// unreachable server or a branch the server does not know makes the link inaccessible.
#include "revision/link/link_follow.h"

#include <gtest/gtest.h>

#include "../branch/branch_fixture.h"

namespace vesk::revision::testing {
namespace {

class LinkFollow : public BranchTest {};

TEST_F(LinkFollow, StatusFromTheEntryAndTheServer) {
  server->by_id[id_of(0x21)] = RemoteBranchInfo{id_of(0x21), address_of(0x31), address_of(0x32), false};
  const struct {
    const char* name;
    Remote remote;
    uint8_t branch;
    uint32_t flags;
    LinkFollowStatus expected;
  } cases[] = {
      {"branch on the server", Remote::Connected, 0x21, 0, LinkFollowStatus::Follow},
      {"unknown branch", Remote::Connected, 0x22, 0, LinkFollowStatus::Inaccessible},
      {"offline", Remote::Offline, 0x21, 0, LinkFollowStatus::Inaccessible},
      {"failed connection", Remote::Failed, 0x21, 0, LinkFollowStatus::Inaccessible},
      {"disabled, offline", Remote::Offline, 0x21, kLinkDisableAutoFollow, LinkFollowStatus::AutoFollowDisabled},
  };
  for (const auto& c : cases) {
    LinkEntry entry{repository_id, id_of(c.branch), address_of(0x31), 5, c.flags, 0};
    EXPECT_EQ(run(link_follow_status(repository(false, c.remote), entry)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
