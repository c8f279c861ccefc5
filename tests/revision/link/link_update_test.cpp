// Updating a link: without a pin it moves to the latest revision of its branch on the server, with a
// pin to the pinned revision and that revision's branch; the staged state records the link node and
// entry at the target, the files below the link follow (local edits stay), and a link already there
// changes nothing. Staged links, links with local changes while other changes are staged, and paths
// that name no link are refused before anything is written.
#include "revision/link/link_update.h"

#include <gtest/gtest.h>

#include "revision/commit/commit_staged_revision.h"
#include "link_update_fixture.h"

namespace vesk::revision::testing {
namespace {

// Tests call build, say what the server reports if the update needs it, run update, and then read
// the staged state, the files and the recorded event.
class LinkUpdate : public RecordedLinkUpdateScene {
 protected:
  // The current state mounts the first revision; the working tree shows it.
  void build(const base::Id16& entry_branch = {}, NodeFlags link_flags = 0) {
    first = store_linked_files(first_files, first_branch);
    // Saved before the second store, which sets src_node again.
    first_src = src_node;
    second = store_linked_files(second_files, pinned_branch);
    current = store_host(host_state(first, first_src, entry_branch, link_flags));
    anchor_current(current);
    write_tree(first_files);
  }
  // Makes the server name `latest` as the newest revision of `branch`. An update without a pin
  // depends on this answer; a pinned one takes its revision from the pin.
  void server_latest(const base::Id16& branch, const base::Address& latest) {
    server->by_id[branch] = RemoteBranchInfo{branch, latest, base::Address{}, false};
  }

  LinkResult<void> update(std::string_view path, std::optional<std::string> pin = std::nullopt) {
    return run(update_link(connected_host(), test_path(path), std::move(pin)));
  }

  // The link node and entry of the staged state.
  std::pair<Node, LinkEntry> staged_link() {
    auto staged = staged_state();
    EXPECT_TRUE(staged.has_value());
    // Returning default values after a recorded failure keeps the caller's structured binding
    // valid, so its own checks fail instead of reading an empty optional.
    if (!staged) return {};
    auto states = repository_states(host());
    auto found = run(find_node_link(*staged, *states, "libs/ext"));
    EXPECT_TRUE(found.has_value());
    if (!found) return {};
    const Node record = run(read_node_in_state(*staged, *states, found->node)).value();
    const auto links = run(load_link_list(*staged, *states)).value();
    // An update rewrites the existing entry; a second one would mean it was appended.
    EXPECT_EQ(links.size(), 1u);
    return {record, links.empty() ? LinkEntry{} : links[0]};
  }

  // Expects exactly one event, so callers that update repeatedly clear the record first. A fatal
  // check here leaves only this helper, and the calling test goes on.
  void expect_single_update_event(const base::Id16& branch, const base::Address& revision) {
    ASSERT_EQ(seen_link_events().size(), 1u);
    const SeenLinkEvent& event = seen_link_events()[0];
    EXPECT_EQ(event.type, VESK_EVENT_LINK_CHANGE);
    EXPECT_EQ(event.texts[0], "libs/ext");
    EXPECT_EQ(std::memcmp(event.change.repository, linked_id.bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(event.change.branch, branch.bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(event.change.revision, revision.bytes.data(), 32), 0);
    EXPECT_EQ(event.change.action, VESK_LINK_CHANGE_UPDATED);
  }

  base::Id16 first_branch = id_of(0x31);   // the host's current branch, recorded in the first revision
  base::Id16 pinned_branch = id_of(0x77);  // recorded in the second revision
  base::Address first, second, current;
  NodeId first_src = kNoNode;
};

TEST_F(LinkUpdate, WithoutAPinTheLinkMovesToItsBranchsLatestAndItsFilesFollow) {
  build();
  server_latest(current_branch, second);
  tree.write("libs/ext/mine.c", "local edit");

  auto updated = update("libs/ext");
  ASSERT_TRUE(updated.has_value()) << describe(updated);

  auto [record, entry] = staged_link();
  EXPECT_EQ(record.address.address, second);
  EXPECT_EQ(record.address.id, linked_id);
  // src/ is the first node added in both revisions, so its id stays the same although the mounted
  // revision changes.
  EXPECT_EQ(record.child, first_src);
  EXPECT_EQ(entry.signature, second);
  EXPECT_EQ(entry.branch, current_branch) << "a zero entry branch becomes the host's current branch";
  EXPECT_EQ(entry.local_node, ext);
  // An update only stages: the new state descends from the current one, and the current anchor
  // does not move until a commit.
  EXPECT_EQ(state_parent(*staged_state().value()), current);
  EXPECT_EQ(run(load_current_anchor(host())).value().address, current);

  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
  EXPECT_EQ(tree_text("libs/ext/new.c"), "new");
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/old.c")));
  EXPECT_EQ(tree_text("libs/ext/mine.c"), "local edit");
  expect_single_update_event(current_branch, second);
}

// Carries the staged update through a commit, then looks the link up by path in the committed
// state, which has to be the one the current anchor now names.
TEST_F(LinkUpdate, AnUpdatedLinkIsCommittedAtItsNewRevision) {
  build();
  server_latest(current_branch, second);
  ASSERT_TRUE(update("libs/ext").has_value());
  CommitRequest request;
  request.message = "move the link";
  request.repository = host();
  auto committed = run(commit_with_arrays(std::move(request)));
  ASSERT_TRUE(committed.has_value()) << describe(committed);
  auto states = repository_states(host());
  auto state = run(deserialize_state(*committed, *states));
  ASSERT_TRUE(state.has_value());
  auto found = run(find_node_link(*state, *states, "libs/ext"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(run(read_node_in_state(*state, *states, found->node)).value().address.address, second);
  EXPECT_EQ(run(load_current_anchor(host())).value().address, *committed);
}

// The target is compared by revision and branch. The entry's zero branch stands for the host's
// current branch, which is also the one recorded in the first revision, so both cases find nothing
// to do.
TEST_F(LinkUpdate, ALinkAlreadyAtItsTargetChangesNothing) {
  const struct {
    const char* name;
    std::optional<std::string> pin;
  } cases[] = {
      {"latest of the branch", std::nullopt},
      {"pin of the current revision on the same branch", "<first>"},
  };
  // Built once for both cases, which works because neither of them stages or writes anything.
  build();
  server_latest(current_branch, first);
  for (const auto& c : cases) {
    seen_link_events().clear();
    std::optional<std::string> pin = c.pin;
    // The "<first>" in the table only marks that a pin is wanted; the real address is known only
    // after build has stored the revision.
    if (pin) pin = base::address32_to_hex_string(first);
    auto updated = update("libs/ext", pin);
    ASSERT_TRUE(updated.has_value()) << c.name << ": " << describe(updated);
    // An update without effect still sends its event, with branch and revision all zero, which is
    // how a listener can tell it from a real move.
    expect_single_update_event(base::Id16{}, base::Address{});
    EXPECT_FALSE(staged_state().has_value()) << c.name;
    EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;") << c.name;
  }
}

// No latest revision is set up, since the pin decides. The new branch comes from the pinned
// revision's own metadata, here pinned_branch in place of the entry's current_branch.
TEST_F(LinkUpdate, APinOnAnotherBranchStagesTheRevisionAndThatBranch) {
  build(current_branch);
  auto updated = update("libs/ext", base::address32_to_hex_string(second));
  ASSERT_TRUE(updated.has_value()) << describe(updated);

  auto [record, entry] = staged_link();
  EXPECT_EQ(record.address.address, second);
  EXPECT_EQ(entry.signature, second);
  EXPECT_EQ(entry.branch, pinned_branch);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
  expect_single_update_event(pinned_branch, second);
}

// The entry names id_of(0x44) but the first revision's metadata names id_of(0x31). Equal revisions
// alone are therefore not enough to skip: the branch is staged, the event carries real values, and
// the files stay as they are.
TEST_F(LinkUpdate, TheSameRevisionPinnedOnAnotherBranchIsStagedToo) {
  build(id_of(0x44));
  auto updated = update("libs/ext", base::address32_to_hex_string(first));
  ASSERT_TRUE(updated.has_value()) << describe(updated);
  auto [record, entry] = staged_link();
  EXPECT_EQ(record.address.address, first);
  EXPECT_EQ(entry.branch, first_branch);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  expect_single_update_event(first_branch, first);
}

TEST_F(LinkUpdate, WithOtherChangesStagedACleanLinkIsUpdated) {
  build();
  server_latest(current_branch, second);
  // The staged state holds the same unflagged link plus one unrelated new file, so something is
  // staged but the link itself is unchanged.
  StateRef staged = host_state(first, first_src, base::Id16{});
  auto states = repository_states(host());
  add(staged, *states, file_node("b.txt"), "b.txt", run(find_node_link(staged, *states, "notes")).value().node);
  anchor_staged(store_host(staged));

  auto updated = update("libs/ext");
  ASSERT_TRUE(updated.has_value()) << describe(updated) << error_set::traced_debug_string(updated.error());
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int y;");
  auto after = staged_state().value();
  // The update has to build on the staged state. Starting again from the current one would lose
  // notes/b.txt.
  EXPECT_TRUE(run(find_node_link(after, *states, "notes/b.txt")).has_value());
  EXPECT_EQ(staged_link().second.signature, second);
}

// Every case runs against the same fixture, so the loop resets the events, the server's branches,
// the states and the staged anchor before each.
TEST_F(LinkUpdate, RefusalsLeaveTheWorkingCopyAlone) {
  enum class Setup { Plain, StagedLink, OtherStagedAndLocalEdit, BranchUnknown };
  const struct {
    const char* name;
    Setup setup;
    std::string_view path;
    error_set::ErrorKind kind;
    std::string_view text;  // the error's text, or a trace message
  } cases[] = {
      {"plain directory", Setup::Plain, "notes", error_set::ErrorKind::NotALink, "Path is not a link: notes"},
      {"missing component", Setup::Plain, "gone/ext", error_set::ErrorKind::NodeNotFound, "Invalid path"},
      {"repository root", Setup::Plain, "", error_set::ErrorKind::InvalidPath, "invalid path: "},
      {"staged link", Setup::StagedLink, "libs/ext", error_set::ErrorKind::Internal, "Link has staged changes"},
      {"local edit with other changes staged", Setup::OtherStagedAndLocalEdit, "libs/ext",
       error_set::ErrorKind::Internal, "Link has filesystem changes"},
      {"branch unknown to the server", Setup::BranchUnknown, "libs/ext", error_set::ErrorKind::BranchNotFound,
       "Failed to load link latest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_link_events().clear();
    server->by_id.clear();
    // For the staged link the flag sits on the node in the current state itself; no staged state
    // is anchored in that case.
    build(base::Id16{}, c.setup == Setup::StagedLink ? node_flags::StagedModify : NodeFlags(0));
    // Storing a zero address clears what an earlier case staged. The check at the end therefore
    // accepts a zero anchor as well as a missing one.
    ASSERT_TRUE(run(store_staged_anchor(host(), base::Address{})).has_value());
    if (c.setup != Setup::BranchUnknown) server_latest(current_branch, second);
    std::optional<base::Address> other_staged;
    if (c.setup == Setup::OtherStagedAndLocalEdit) {
      StateRef staged = host_state(first, first_src, base::Id16{});
      auto states = repository_states(host());
      add(staged, *states, file_node("b.txt"), "b.txt", run(find_node_link(staged, *states, "notes")).value().node);
      other_staged = store_host(staged);
      anchor_staged(*other_staged);
      // A tracked file below the link now differs from the mounted revision. Together with the
      // staged b.txt this is refused, whereas a local edit with nothing else staged is kept and
      // the update goes through.
      tree.write("libs/ext/old.c", "edited");
    }

    auto updated = update(c.path);
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().inner.kind(), c.kind) << describe(updated);
    const std::string text = error_set::traced_to_string(updated.error());
    // Some of the expected texts are the error's own message and others are context added on the
    // way up, so either place counts as a match.
    EXPECT_TRUE(text.find(c.text) != std::string::npos || trace_has(updated.error(), c.text)) << text;

    EXPECT_TRUE(seen_link_events().empty());
    auto anchored = run(load_staged_anchor(host())).value();
    if (other_staged) {
      // The staged state from before must still be the anchored one, unchanged.
      EXPECT_EQ(anchored, other_staged);
    } else {
      EXPECT_FALSE(anchored.has_value() && *anchored != base::Address{});
    }
    EXPECT_EQ(tree_text("libs/ext/lib.c"), "int x;");
  }
}

// util is a directory inside the linked repository's src/, so the path runs through the link
// instead of naming it. It is refused with Internal, not with NotALink as for a plain directory of
// the host.
TEST_F(LinkUpdate, ALinkPathInsideALinkedRepositoryIsRefused) {
  build();
  server_latest(current_branch, second);
  auto updated = update("libs/ext/util");
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_TRUE(seen_link_events().empty());
  EXPECT_FALSE(staged_state().has_value());
}

}  // namespace
}  // namespace vesk::revision::testing
