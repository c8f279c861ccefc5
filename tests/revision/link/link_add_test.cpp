// Adding a link: the linked directory's files land in the new mount directory, the staged state
// carries the link node and its entry and is anchored, and events 132, 134 and 118 frame the work;
// the branch and revision follow the pin and the branching switch; refused requests store nothing.
#include "revision/link/link_add.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "revision/commit/commit_staged_revision.h"
#include "revision/link/link_remove.h"
#include "revision/repository/remote_connect.h"
#include "revision/scan/mtime_records.h"
#include "revision/util/temp_dir.h"
#include "link_add_fixture.h"

namespace vesk::revision::link_add_testing {
namespace {

using LinkAdd = LinkAddTest;

// Each test calls `add_link_at`, most of them on a host state built for the case, and reads the
// outcome back from the working tree, the staged state, its link list, the recorded events and the
// branches created on the test server. Host states are made by hand in a fixed order: nodes are
// added, the state is stored, and the address it yields is anchored as current or staged, which is
// what the add then builds on. Node ids belong to one state, so a link's `child` is compared with
// ids of the linked repository and an entry's `local_node` with ids of the host.
TEST_F(LinkAdd, MountsTheSourceDirectoryAndStagesTheLink) {
  auto added = add_link_at("libs/ext", "src");
  ASSERT_TRUE(added.has_value()) << describe(added);

  EXPECT_TRUE(std::filesystem::is_regular_file(in_tree("libs/ext/lib.c")));
  // The contents of `src` are mounted, not `src` itself: its `lib.c` becomes `libs/ext/lib.c`, not
  // `libs/ext/src/lib.c`.
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/src")));
  ASSERT_TRUE(staged_anchor().has_value());
  StateRef staged = staged_state();
  auto states = repository_states(host());
  const base::Address current = run(load_current_anchor(host())).value().address;
  // The staged state must name the current revision as its parent, or a later commit would not
  // continue from it.
  EXPECT_EQ(state_parent(*staged), current);

  const NodeLink libs = run(find_node_link(staged, *states, "libs")).value();
  const Node libs_record = run(read_node_in_state(staged, *states, libs.node)).value();
  // Masking against zero proves that neither bit is set, so `libs` is a plain directory; a negated
  // `has_all` would still pass with one of the two bits set.
  EXPECT_EQ(libs_record.flags & (node_flags::File | node_flags::Link), 0);
  EXPECT_TRUE(has_all(libs_record.flags, node_flags::Staged));
  // Resolving the link path crosses into the linked repository: the parent's child is the link node.
  const NodeId ext = libs_record.child;
  const Node record = run(read_node_in_state(staged, *states, ext)).value();
  EXPECT_TRUE(has_all(record.flags, node_flags::Link | node_flags::StagedAdd));
  // The link node's address pairs the linked revision with the linked repository's id, and its
  // `child` is a node number inside that revision. The same number looked up in the host's state
  // would mean an unrelated node.
  EXPECT_EQ(record.address, (base::AddressWithId{revision, linked_id}));
  EXPECT_EQ(record.child, src_node);

  const auto links = run(load_link_list(staged, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  // The entry points back at the link node through its fourth field, `ext`, and repeats the
  // revision held in the node's address. Its branch has the id of the host's current branch, and
  // its flags are zero because branching was left on.
  EXPECT_EQ(links[0], (LinkEntry{linked_id, current_branch, revision, ext, 0, 0}));

  const LinkAddEvents seen = events();
  std::vector<uint32_t> framing;
  // Only the three framing types are kept, so other events sent in between do not upset the
  // comparison, while the order of the three is still checked.
  for (uint32_t type : seen.types) {
    if (type == VESK_EVENT_CLONE_BEGIN || type == VESK_EVENT_CLONE_END || type == VESK_EVENT_LINK_CHANGE) {
      framing.push_back(type);
    }
  }
  EXPECT_EQ(framing, (std::vector<uint32_t>{VESK_EVENT_CLONE_BEGIN, VESK_EVENT_CLONE_END, VESK_EVENT_LINK_CHANGE}));
  ASSERT_EQ(seen.texts.size(), 2u);
  EXPECT_EQ(seen.texts[0], "feature-linked");  // the link branch's name in the linked repository
  EXPECT_EQ(seen.texts[1], "libs/ext");
  // The event holds ids as 16 bytes and the revision as 32, so each is compared bytewise with its
  // own length.
  EXPECT_EQ(std::memcmp(seen.change.repository, linked_id.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(seen.change.branch, current_branch.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(seen.change.revision, revision.bytes.data(), 32), 0);
  EXPECT_EQ(seen.change.action, VESK_LINK_CHANGE_ADDED);

  // The link branch was made on the server from the default branch's latest revision.
  ASSERT_EQ(link_server->created.size(), 1u);
  const RemoteBranchCreate& created = link_server->created[0];
  EXPECT_EQ(created.id, current_branch);
  EXPECT_EQ(created.name, "feature");
  EXPECT_EQ(created.category, "team");
  // The stack has a single element, the branch point: the new branch starts at `revision` on the
  // default branch.
  EXPECT_EQ(created.stack, (std::vector<BranchStackEntry>{{revision, default_branch}}));

  // The written file is recorded as clean for the linked repository, which scans it, once its times
  // are old enough when the records are made; never for the host.
  RepositoryRef linked = run(connect_repository_remote(connected_host(), linked_id));
  const FileMtimeRecord recorded = run(load_file_mtime(linked, test_path("libs/ext/lib.c")));
  // The word `struct` is needed here, because the function `stat` hides the type of the same name.
  struct stat metadata {};
  ASSERT_EQ(::stat(in_tree("libs/ext/lib.c").c_str(), &metadata), 0);
  // A default record is accepted as well, since whether the file is old enough to be recorded
  // depends on how fast the test runs.
  EXPECT_TRUE(recorded == FileMtimeRecord{} || record_vouches(recorded, file_stamp_of(metadata)));
  EXPECT_EQ(run(load_file_mtime(connected_host(), test_path("libs/ext/lib.c"))), FileMtimeRecord{});
}

TEST_F(LinkAdd, EmptySourcePathMountsTheRootAndASingleComponentStagesNoParent) {
  std::filesystem::create_directories(in_tree("ext"));  // an existing empty directory is accepted
  auto added = add_link_at("ext", "");
  ASSERT_TRUE(added.has_value()) << describe(added);
  // With the root mounted, `src` stays a directory below the link: the file is `ext/src/lib.c`,
  // where mounting `src` would give `ext/lib.c`.
  EXPECT_TRUE(std::filesystem::is_regular_file(in_tree("ext/src/lib.c")));
  EXPECT_TRUE(std::filesystem::is_directory(in_tree("ext/docs")));
  StateRef staged = staged_state();
  auto states = repository_states(host());
  const auto links = run(load_link_list(staged, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  const Node record = run(read_node_in_state(staged, *states, links[0].local_node)).value();
  EXPECT_EQ(record.child, kRootNode);
  const Node root = run(read_node_in_state(staged, *states, kRootNode)).value();
  // A path of one component hangs the link node directly under the host's root, with no directory
  // node in between as `libs` is for `libs/ext`.
  EXPECT_EQ(root.child, links[0].local_node);
}

// The rows of the branch and revision choice.
TEST_F(LinkAdd, BranchAndRevisionFollowThePinAndTheBranchingSwitch) {
  // The three booleans set up a row; the fields after them are what must come out: the entry's
  // branch, revision and flags, and how many branches the server was asked to create.
  struct Case {
    const char* name;
    bool disable_branching;
    bool pin;
    bool link_branch_on_server;
    base::Id16 branch;
    base::Address revision;
    size_t created;
    uint32_t flags;
  };
  // The existing link branch gets a latest revision other than the default branch's, so the
  // unpinned row shows which of the two branches was followed.
  const base::Address link_branch_latest = pinned;
  // With branching disabled the entry takes the pinned revision's branch, or the default branch
  // without a pin, and nothing is created. With branching on, the branch has the id of the host's
  // current branch and is created only if the server lacks it. A pin decides the revision either
  // way, even when the link branch already exists.
  const Case cases[] = {
      {"disabled, pinned", true, true, false, pinned_branch, pinned, 0, kLinkDisableAutoFollow},
      {"disabled, unpinned", true, false, false, default_branch, revision, 0, kLinkDisableAutoFollow},
      {"branching, pinned", false, true, false, current_branch, pinned, 1, 0},
      {"branching, unpinned, existing", false, false, true, current_branch, link_branch_latest, 0, 0},
      {"branching, pinned, existing", false, true, true, current_branch, pinned, 0, 0},
  };
  branch_blob(linked_repository(), pinned_branch, "pinned");
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server outlives the rows. Without this reset the creation made in the third row would
    // still be counted in the fourth, which expects none.
    link_server->created.clear();
    link_server->by_id.erase(current_branch);
    if (c.link_branch_on_server) {
      link_server->by_id[current_branch] = RemoteBranchInfo{current_branch, link_branch_latest, {}, false};
      branch_blob(linked_repository(), current_branch, "feature");
    }
    // Each row starts from a host without links. Were the first row's staged link kept, the second
    // would add the same repository at another revision, which `insert_link_entry` refuses, and
    // the list would not hold exactly one entry.
    anchor_current(store_host_state(new_empty_state(), {}));
    ASSERT_TRUE(run(store_staged_anchor(host(), base::Address{})).has_value());
    std::optional<std::string> pin;
    if (c.pin) pin = base::address32_to_hex_string(pinned);
    // Every row needs its own path, because the files mounted by earlier rows stay in the tree and
    // a directory with children is refused.
    const std::string path = "ext" + std::to_string(i++);
    auto added = add_link_at(path, "src", pin, c.disable_branching);
    ASSERT_TRUE(added.has_value()) << describe(added);
    const auto links = run(load_link_list(staged_state(), *repository_states(host()))).value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].branch, c.branch);
    EXPECT_EQ(links[0].signature, c.revision);
    EXPECT_EQ(links[0].flags, c.flags);
    EXPECT_EQ(link_server->created.size(), c.created);
    // `old.c` is expected only from the pinned revision and `lib.c` only from the other one, so
    // the pair proves which revision was written to disk and not just which was recorded.
    const bool pinned_files = c.revision == pinned;
    EXPECT_EQ(std::filesystem::exists(in_tree(path + "/old.c")), pinned_files);
    EXPECT_EQ(std::filesystem::exists(in_tree(path + "/lib.c")), !pinned_files);
  }
}

TEST_F(LinkAdd, ATakenNameGetsTheBranchIdAppended) {
  // The branch holding the name has an id other than `current_branch`, so this is a clash of names
  // and not the link branch already being there.
  link_server->by_name["feature"] = RemoteBranchInfo{id_of(0x77), revision, {}, false};
  auto added = add_link_at("ext", "src");
  ASSERT_TRUE(added.has_value()) << describe(added);
  ASSERT_EQ(link_server->created.size(), 1u);
  EXPECT_EQ(link_server->created[0].name, "feature-" + base::id16_to_hex_string(current_branch));
}

TEST_F(LinkAdd, TheLinkTextIsAUrlOrAnId) {
  auto by_url = add_link_at("by_url", "src", std::nullopt, true, "vesk://server/team/lib");
  ASSERT_TRUE(by_url.has_value()) << describe(by_url);
  // Only the scheme and host of the URL are used to connect; the `team/lib` part names the
  // repository there.
  EXPECT_EQ(catalogue_targets().back(), "vesk://server");
  std::string dashed = base::id16_to_hex_string(linked_id);
  // The offsets count the dashes already inserted, so they must run upwards. After the dash at 8
  // the next four digits fill 9 to 12, which puts the second dash at 13.
  for (size_t at : {8, 13, 18, 23}) dashed.insert(at, "-");
  // The link from the first add is still staged. Both are unpinned and resolve to the same
  // revision, which one repository may have at several paths.
  auto by_dashed_id = add_link_at("by_id", "src", std::nullopt, true, dashed);
  EXPECT_TRUE(by_dashed_id.has_value()) << describe(by_dashed_id);

  // The first text is neither a URL nor an id; the other two are well formed but name no known
  // repository, and get a different message.
  const struct {
    std::string link;
    std::string context;
  } refused[] = {
      {"not an id", "Invalid repository URL or ID: not an id"},
      {"vesk://server/team/other", "Repository not found: vesk://server/team/other"},
      {base::id16_to_hex_string(id_of(0x99)), "Repository not found: " + base::id16_to_hex_string(id_of(0x99))},
  };
  for (const auto& r : refused) {
    auto added = add_link_at("refused", "src", std::nullopt, true, r.link);
    ASSERT_FALSE(added.has_value()) << r.link;
    EXPECT_TRUE(trace_has(added.error(), r.context)) << describe(added);
  }
}

// Each refusal leaves the staged state, the anchors and the linked repository's branches alone.
TEST_F(LinkAdd, RefusedRequestsStoreNothing) {
  auto states = repository_states(host());
  StateRef host_state = new_empty_state();
  const NodeId libs = add(host_state, *states, directory_node("libs"), "libs", kRootNode);
  // This link leads to another repository than the one being added, so the refusals at and below
  // `libs/old` come from the path and not from two revisions of one repository.
  const NodeId old = add(host_state, *states, link_node("old", id_of(0x6C), third_address, kRootNode), "old", libs);
  const NodeId full = add(host_state, *states, directory_node("full"), "full", kRootNode);
  add(host_state, *states, file_node("kept.txt"), "kept.txt", full);
  add(host_state, *states, file_node("plain.txt"), "plain.txt", kRootNode);
  const base::Address staged_address =
      store_host_state(host_state, {LinkEntry{id_of(0x6C), id_of(0x21), third_address, old, 0, 0}});
  anchor_staged(staged_address);
  // `busy` exists only on disk and `full` only in the staged state. Both rows expect the same
  // message, so an occupied path must be noticed in either place.
  tree.write("busy/file.txt", "x");

  // A row with an empty message is checked by error kind instead of by text. In the last row the
  // empty link path means the root, and `tree.path() / ""` yields the tree's path with a trailing
  // separator, as the message has it.
  const struct {
    const char* link_path;
    const char* source_path;
    std::string link;
    std::string message;
  } cases[] = {
      {"ext", "src", base::id16_to_hex_string(repository_id), "Invalid link, a link cannot link to itself"},
      {"ext", "src/lib.c", "", "Link path must be a directory in the target repository"},
      {"ext", "vendor/inner", "", "Link path is a link itself, link to the target repository directly"},
      {"ext", "missing", "", ""},  // no such node: `NodeNotFound` behind "Invalid path"
      {"busy", "src", "", "Link path already has children " + in_tree("busy").native()},
      {"libs/old", "src", "", "Link path is already a link " + in_tree("libs/old").native()},
      {"libs/old/inner", "src", "", "Link path cannot be in a linked repository: Nested link"},
      {"full", "src", "", "Link path already has children " + in_tree("full").native()},
      {"plain.txt", "src", "", "Link path is already a link " + in_tree("plain.txt").native()},
      {"", "src", "", "Link path already has children " + (tree.path() / "").native()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link_path + std::string(" <- ") + c.source_path);
    auto added = add_link_at(c.link_path, c.source_path, std::nullopt, true, c.link);
    ASSERT_FALSE(added.has_value());
    if (c.message.empty()) {
      EXPECT_EQ(added.error().inner.kind(), error_set::ErrorKind::NodeNotFound) << describe(added);
      EXPECT_TRUE(trace_has(added.error(), "Invalid path")) << describe(added);
    } else {
      EXPECT_EQ(display(added), c.message) << describe(added);
    }
    // Checking inside the loop ties a stray store to the row that made it, and confirms that the
    // next row starts from the same staged state.
    EXPECT_EQ(staged_anchor(), staged_address);
  }
  const std::vector<uint32_t> types = events().types;
  // Only the link change event is ruled out here; the test leaves open which other events a
  // refused request sends.
  EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t(VESK_EVENT_LINK_CHANGE)), 0);
  EXPECT_FALSE(std::filesystem::exists(in_tree("ext")));
  EXPECT_TRUE(link_server->created.empty());
}

// A symbolic link where a directory leading to the link path belongs: nothing is made or written
// through it, and nothing is staged.
TEST_F(LinkAdd, ALinkPathThroughASymbolicLinkIsRefusedAndNothingIsWrittenOutside) {
  TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), in_tree("via"));
  // The first path would put the mount directory straight into the symbolic link's target; the
  // second would first need a directory created there.
  for (const char* link_path : {"via/ext", "via/deeper/ext"}) {
    SCOPED_TRACE(link_path);
    auto added = add_link_at(link_path, "src", std::nullopt, true);
    ASSERT_FALSE(added.has_value());
    // The context names the whole link path, while the mention of the symbolic link is looked for
    // in the displayed text.
    EXPECT_TRUE(trace_has(added.error(), "Failed to create directory " + in_tree(link_path).native()))
        << describe(added);
    EXPECT_NE(display(added).find("symbolic link"), std::string::npos) << display(added);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    // The test anchors no staged state itself, so any staged anchor at all would have come from
    // the refused add.
    EXPECT_FALSE(staged_anchor().has_value());
  }
  EXPECT_TRUE(link_server->created.empty());
}

TEST_F(LinkAdd, APathStagedForDeletionIsFree) {
  auto states = repository_states(host());
  StateRef host_state = new_empty_state();
  const NodeId gone = add(host_state, *states, directory_node("gone"), "gone", kRootNode);
  Node deleted = file_node("left.txt");
  deleted.flags = NodeFlags(node_flags::File | node_flags::StagedDelete);
  add(host_state, *states, deleted, "left.txt", gone);
  // The node keeps its name and place in the state and is only flagged. Without `StagedDelete` the
  // add would be refused, as it is for `plain.txt` among the refused requests.
  Node gone_file = file_node("ext");
  gone_file.flags = NodeFlags(node_flags::File | node_flags::StagedDelete);
  add(host_state, *states, gone_file, "ext", kRootNode);
  anchor_staged(store_host_state(host_state, {}));
  auto added = add_link_at("ext", "src", std::nullopt, true);
  ASSERT_TRUE(added.has_value()) << describe(added);
  EXPECT_TRUE(std::filesystem::is_regular_file(in_tree("ext/lib.c")));
}

// A committed link that is removed and added again at its path, mounting another directory: the
// node staged for deletion is reused and must carry the new mount.
TEST_F(LinkAdd, ReAddingARemovedLinkMountsTheNewSource) {
  const auto commit_host = [&](std::string message) {
    CommitRequest request;
    request.message = std::move(message);
    request.repository = host();
    return run(commit_with_arrays(std::move(request)));
  };
  ASSERT_TRUE(add_link_at("libs/ext", "src").has_value());
  // The commit in between matters: the link has to belong to a committed revision for its removal
  // to leave a node staged for deletion.
  auto first = commit_host("add the link");
  ASSERT_TRUE(first.has_value()) << describe(first);
  ASSERT_TRUE(run(remove_link(host(), test_path("libs/ext"))).has_value());
  auto added = add_link_at("libs/ext", "docs");
  ASSERT_TRUE(added.has_value()) << describe(added);

  auto linked_states = repository_states(linked_repository());
  StateRef linked_state = run(deserialize_state(revision, *linked_states)).value();
  const NodeId docs = run(find_node_link(linked_state, *linked_states, "docs")).value().node;
  // If both directories had the same node id, the check of `child` below would pass even with the
  // old mount left in place.
  ASSERT_NE(docs, src_node);
  auto states = repository_states(host());
  StateRef staged = staged_state();
  const NodeId libs = run(find_node_link(staged, *states, "libs")).value().node;
  // The link is the only node under `libs`, so the first child is the link itself; resolving the
  // full path would cross into the linked repository.
  const NodeId ext = run(read_node_in_state(staged, *states, libs)).value().child;
  const Node record = run(read_node_in_state(staged, *states, ext)).value();
  EXPECT_EQ(record.child, docs);
  EXPECT_EQ(record.address, (base::AddressWithId{revision, linked_id}));
  EXPECT_FALSE(has_all(record.flags, node_flags::StagedDelete));
  EXPECT_TRUE(has_all(record.flags, node_flags::Link | node_flags::Staged));
  const auto links = run(load_link_list(staged, *states)).value();
  // One entry, not two: the removed link's entry must not remain beside the new one.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].local_node, ext);

}

}  // namespace
}  // namespace vesk::revision::link_add_testing
