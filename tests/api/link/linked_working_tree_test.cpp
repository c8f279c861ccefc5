// The working-tree operations inside linked repositories through their exports, on a repository on
// disk whose link ext mounts a linked repository that itself links a third one at vendor: stage and
// unstage two links down, a commit scoped to the link that commits the linked repositories and
// stages the link's new pin in the host, and one scoped to the link inside the linked repository,
// whose new pin is staged in that repository and pinned in turn by the host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../file/file_stage_host.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_heads.h"
#include "revision/link/link_fixture.h"
#include "revision/link/link_staged_state.h"
#include "revision/repository/open_repository.h"
#include "revision/repository/remote_connect.h"
#include "revision/repository/repository_stores.h"
#include "revision/repository/write_token.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/state/state_links.h"
#include "revision/state/create_node.h"
#include "revision/state/node_marks.h"

namespace vesk::api::testing {
namespace {

using namespace file_stage_host;
using revision::testing::directory_node;
using revision::testing::file_node;
using revision::testing::id_of;
using revision::testing::link_node;
using revision::testing::run;

class LinkedWorkingTree : public FileStageTest {
 protected:
  void SetUp() override {
    FileStageTest::SetUp();
    with_repository([&](revision::RepositoryRef host) { build(host); });
    write_file(tree.path() / "ext" / "src" / "lib.c", "lib");
    write_file(tree.path() / "ext" / "vendor" / "inner" / "deep.c", "deep");
  }

  template <class Work>
  void with_repository(Work work) {
    auto token = run(revision::acquire_write_token(tree.path()));
    auto opened = run(revision::open_repository(std::move(token), tree.path(), revision::RepositoryAccess::Write));
    ASSERT_TRUE(opened.has_value());
    work(*opened);
    auto flushed = run(revision::flush_repository_stores((*opened)->immutable_store(), (*opened)->mutable_store(), true));
    ASSERT_TRUE(flushed.has_value());
  }

  revision::NodeId add(const revision::StateRef& state, revision::StateRepository& states, const revision::Node& record,
                       std::string_view name, revision::NodeId parent) {
    return run(revision::create_node(state, states, record, name, parent)).value();
  }

  // Stored as a first committed revision.
  base::Address store(const revision::StateRef& state, revision::RepositoryRef repository,
                      std::vector<revision::LinkEntry> links) {
    revision::set_state_revision_number(*state, 1);
    revision::put_link_list(*state, std::move(links));
    revision::mark_state_header_dirty(*state);
    return run(revision::store_revision_state(state, revision::repository_states(std::move(repository)))).value();
  }

  // Host: ext -> linked { src/ { lib.c }, vendor -> third { inner/ { deep.c } } }, committed.
  void build(const revision::RepositoryRef& host) {
    auto third = run(revision::connect_repository_remote(host, third_id));
    auto third_states = revision::repository_states(third);
    revision::StateRef innermost = revision::new_empty_state();
    const auto inner = add(innermost, *third_states, directory_node("inner"), "inner", revision::kRootNode);
    add(innermost, *third_states, file_node("deep.c"), "deep.c", inner);
    const base::Address third_revision = store(innermost, third, {});

    auto linked = run(revision::connect_repository_remote(host, linked_id));
    auto linked_states = revision::repository_states(linked);
    revision::StateRef middle = revision::new_empty_state();
    const auto src = add(middle, *linked_states, directory_node("src"), "src", revision::kRootNode);
    add(middle, *linked_states, file_node("lib.c"), "lib.c", src);
    vendor = add(middle, *linked_states, link_node("vendor", third_id, third_revision, revision::kRootNode),
                 "vendor", revision::kRootNode);
    linked_revision = store(middle, linked, {revision::LinkEntry{third_id, branch, third_revision, vendor, 0, 0}});
    ASSERT_TRUE(run(revision::store_branch_head(linked, branch, linked_revision, true)).has_value());

    auto states = revision::repository_states(host);
    revision::StateRef state = revision::new_empty_state();
    ext = add(state, *states, link_node("ext", linked_id, linked_revision, revision::kRootNode), "ext",
              revision::kRootNode);
    const base::Address current = store(state, host, {revision::LinkEntry{linked_id, branch, linked_revision, ext, 0, 0}});
    ASSERT_TRUE(run(revision::store_current_anchor(host, current)).has_value());
    ASSERT_TRUE(run(revision::store_current_anchor_branch(host, branch)).has_value());
  }

  // The flags of `path` in the third repository's state as the host's staged pins (or, with
  // `committed`, its current revision's pins) lead to it; 0xFFFF when the path is not there.
  revision::NodeFlags innermost_flags(const std::string& path, bool committed = false) {
    revision::NodeFlags flags = 0xFFFF;
    with_repository([&](revision::RepositoryRef host) {
      auto states = revision::repository_states(host);
      revision::LinkStates pinned = run(revision::load_link_states(host, *states)).value();
      revision::StateRef start = committed ? pinned.current : pinned.staged;
      const base::Address middle_at = run(revision::read_node_in_state(start, *states, ext)).value().address.address;
      auto linked_states = revision::repository_states(run(revision::connect_repository_remote(host, linked_id)));
      revision::StateRef middle = run(revision::deserialize_state(middle_at, *linked_states)).value();
      const base::Address inner_at = run(revision::read_node_in_state(middle, *linked_states, vendor)).value().address.address;
      auto third_states = revision::repository_states(run(revision::connect_repository_remote(host, third_id)));
      revision::StateRef innermost = run(revision::deserialize_state(inner_at, *third_states)).value();
      auto found = run(revision::find_node_link(innermost, *third_states, path));
      if (found && found->node != revision::kNoNode) {
        flags = run(revision::read_node_in_state(innermost, *third_states, found->node)).value().flags;
      }
    });
    return flags;
  }

  std::optional<base::Address> staged_anchor() {
    std::optional<base::Address> anchor;
    with_repository([&](revision::RepositoryRef host) { anchor = run(revision::load_staged_anchor(host)).value(); });
    return anchor;
  }

  // A commit of every staged change, or of the one link at `link` when it is not empty.
  int32_t commit_link(std::string& result, const std::string& link) {
    VeskCommonArgs common = common_args();
    const std::string message = "inside the links";
    VeskRevisionCommitArgs args{};
    args.message = VeskStringView{message.data(), message.size()};
    args.link = VeskStringView{link.data(), link.size()};
    struct Seen {
      std::string result;
      std::vector<base::Id16> committed;
    } seen;
    auto callback = [](const VeskEvent* event, void* context) {
      auto* out = static_cast<Seen*>(context);
      if (event->type == VESK_EVENT_REVISION_COMMITTED) {
        VeskRevisionCommitEventData data{};
        std::memcpy(&data, event->data.bytes, sizeof data);
        base::Id16 id;
        std::memcpy(id.bytes.data(), data.repository.bytes, 16);
        out->committed.push_back(id);
      } else if (event->type == VESK_EVENT_RESULT) {
        VeskResultEventData data{};
        std::memcpy(&data, event->data.bytes, sizeof data);
        out->result = Host::text(data.result.message);
      }
    };
    const int32_t code = vesk_revision_commit(&common, &args, &seen, callback);
    result = seen.result;
    committed = seen.committed;
    return code;
  }

  base::Id16 linked_id = id_of(0x6B), third_id = id_of(0x7C), branch = id_of(0x31);
  base::Address linked_revision;
  revision::NodeId ext = revision::kNoNode, vendor = revision::kNoNode;
  std::vector<base::Id16> committed;
};

TEST_F(LinkedWorkingTree, StageAndUnstageTwoLinksDown) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  Host staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c"), revision::node_flags::StagedAdd));

  Host unstaged;
  ASSERT_EQ(unstage(unstaged, {in_tree("ext/vendor/inner/new.c")}), 0) << unstaged.result;
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
}

TEST_F(LinkedWorkingTree, ACommitScopedToTheLinkCommitsInsideAndStagesTheNewPin) {
  std::string result;
  EXPECT_EQ(commit_link(result, "ext"), 21) << result;  // nothing staged yet
  EXPECT_EQ(result, "Nothing staged for commit");

  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  Host staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  EXPECT_EQ(commit_link(result, "elsewhere"), 24) << result;
  EXPECT_TRUE(committed.empty());
  ASSERT_EQ(commit_link(result, "ext"), 0) << result;
  EXPECT_EQ(committed, (std::vector<base::Id16>{third_id, linked_id}));
  // The committed file is no longer a staged change inside the links; the host stages the pin.
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
  with_repository([&](revision::RepositoryRef host) {
    auto states = revision::repository_states(host);
    revision::StateRef pinned = run(revision::load_link_states(host, *states)).value().staged;
    const revision::Node link = run(revision::read_node_in_state(pinned, *states, ext)).value();
    EXPECT_TRUE(link.flags & revision::node_flags::Staged);
    auto linked = run(revision::connect_repository_remote(host, linked_id));
    EXPECT_EQ(*run(revision::load_branch_head(linked, branch)), link.address.address);
  });
}

TEST_F(LinkedWorkingTree, ACommitScopedToTheInnerLinkRepinsItAtEveryLevel) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  Host staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  std::string result;
  ASSERT_EQ(commit_link(result, "ext/vendor"), 0) << result;
  EXPECT_EQ(committed, std::vector<base::Id16>{third_id});
  EXPECT_FALSE(innermost_flags("inner/new.c") & revision::node_flags::Staged);
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c"), revision::node_flags::File));
  with_repository([&](revision::RepositoryRef host) {
    auto states = revision::repository_states(host);
    revision::StateRef pinned = run(revision::load_link_states(host, *states)).value().staged;
    const revision::Node ext_link = run(revision::read_node_in_state(pinned, *states, ext)).value();
    EXPECT_TRUE(ext_link.flags & revision::node_flags::Staged);
    auto linked = run(revision::connect_repository_remote(host, linked_id));
    EXPECT_EQ(*run(revision::load_branch_head(linked, branch)), linked_revision) << "the linked repository stays";
    EXPECT_NE(ext_link.address.address, linked_revision) << "the host pins the linked repository's staged state";
    auto linked_states = revision::repository_states(linked);
    revision::StateRef middle = run(revision::deserialize_state(ext_link.address.address, *linked_states)).value();
    EXPECT_EQ(revision::state_parent(*middle), linked_revision);
    const revision::Node vendor_link = run(revision::read_node_in_state(middle, *linked_states, vendor)).value();
    EXPECT_TRUE(vendor_link.flags & revision::node_flags::Staged);
    auto third = run(revision::connect_repository_remote(host, third_id));
    EXPECT_EQ(*run(revision::load_branch_head(third, branch)), vendor_link.address.address);
    const std::vector<revision::LinkEntry> entries = run(revision::load_link_list(middle, *linked_states)).value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].signature, vendor_link.address.address);
  });

  // The outer link then has only the new pin to commit; the inner one has nothing left.
  ASSERT_EQ(commit_link(result, "ext"), 0) << result;
  EXPECT_EQ(committed, std::vector<base::Id16>{linked_id});
}

TEST_F(LinkedWorkingTree, ACommitOfEverythingCommitsTheLinksFirstAndTheTreeMatchesIt) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  Host staged;
  ASSERT_EQ(stage(staged, {in_tree("ext/vendor/inner/new.c")}), 0) << staged.result;
  std::string result;
  ASSERT_EQ(commit_link(result, ""), 0) << result;
  EXPECT_EQ(committed, (std::vector<base::Id16>{third_id, linked_id, id_of(0x42)}));
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/new.c", true), revision::node_flags::File));
  EXPECT_FALSE(innermost_flags("inner/new.c", true) & revision::node_flags::Staged);

  // The working tree is what was committed: staging the file again finds nothing to stage, and a
  // reset brings an edit back to the committed bytes.
  Host again;
  ASSERT_EQ(stage(again, {in_tree("ext/vendor/inner/new.c")}), 0) << again.result;
  EXPECT_EQ(again.finished.total, 0u);
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "edited");
  VeskCommonArgs common = common_args();
  const std::string path = in_tree("ext/vendor/inner/new.c");
  VeskStringView views[] = {VeskStringView{path.data(), path.size()}};
  VeskFileResetArgs args{};
  args.paths = VeskStringViewArray{views, 1};
  Host reset;
  ASSERT_EQ(vesk_file_reset(&common, &args, &reset, &Host::callback), 0) << reset.result;
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "new");
}

TEST_F(LinkedWorkingTree, DirtyMarkingLeavesPathsInsideTheLinksAlone) {
  write_file(tree.path() / "ext" / "vendor" / "inner" / "new.c", "new");
  std::filesystem::remove(tree.path() / "ext" / "src" / "lib.c");
  Host host;
  ASSERT_EQ(dirty(host, {in_tree("ext/vendor/inner/new.c"), in_tree("ext/src/lib.c"), in_tree("ext")}), 0)
      << host.result;
  EXPECT_EQ(innermost_flags("inner/new.c"), 0xFFFF) << "no dirty add inside the links";
  EXPECT_TRUE(revision::has_all(innermost_flags("inner/deep.c"), revision::node_flags::File));
  EXPECT_FALSE(innermost_flags("inner/deep.c") & revision::node_flags::Dirty);
}

// A move with either end inside a linked repository is refused before anything is stored: the host
// file would otherwise be hung under a node of another repository's state.
TEST_F(LinkedWorkingTree, AMoveWithAnEndInsideTheLinksIsRefusedAndNothingChanges) {
  write_file(tree.path() / "top.c", "top");
  Host added;
  ASSERT_EQ(stage(added, {in_tree("top.c")}), 0) << added.result;
  const std::optional<base::Address> before = staged_anchor();
  ASSERT_TRUE(before.has_value());
  write_file(tree.path() / "ext" / "src" / "moved.c", "lib");
  write_file(tree.path() / "ext" / "src" / "top.c", "top");
  const struct {
    const char* from;
    const char* to;
  } cases[] = {
      {"ext/src/lib.c", "ext/src/moved.c"},  // the source inside
      {"top.c", "ext/src/lib.c"},            // an existing destination inside
      {"top.c", "ext/src/top.c"},            // a new destination inside
      {"top.c", "ext/vendor/top.c"},         // below the inner link's mount point
  };
  write_file(tree.path() / "ext" / "vendor" / "top.c", "top");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    Host host;
    EXPECT_NE(move(host, c.from, c.to), 0);
    EXPECT_EQ(host.result, "Links not yet implemented, cannot perform actions in other repositories");
    EXPECT_TRUE(host.stores.empty());
    EXPECT_EQ(staged_anchor(), before);
  }
  EXPECT_EQ(innermost_flags("inner/top.c"), 0xFFFF);
}

}  // namespace
}  // namespace vesk::api::testing
