// Staging paths inside a linked repository: the walks cross the link node into the linked
// repository's state, every walk of one call shares that state, and before the host's staged state
// is stored the changed linked state is stored on top of the link's revision and the host's link
// entry, link node and its ancestors are pointed at it and marked staged.
#include "revision/reset/file_reset.h"
#include "revision/stage/stage_paths.h"
#include "revision/state/node_marks.h"
#include "revision/state/state_links.h"
#include "revision/stage/unstage_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/link/link_staged_state.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"
#include "../link/link_fixture.h"

namespace vesk::revision::testing {
namespace {

TEST(LinkParentMapTest, RegistersEachLinkOnceAndFlagsByRepository) {
  const base::Id16 linked = id_of(0x41), other = id_of(0x42), host = id_of(0x43);
  StateRef first = new_empty_state(), second = new_empty_state(), third = new_empty_state();
  LinkParentMap map;
  EXPECT_FALSE(map.any_link_parent_changed());
  EXPECT_TRUE(map.collect_changed_link_parents().empty());
  EXPECT_FALSE(map.find_link_parent(linked).has_value());

  EXPECT_EQ(map.register_link_parent({repo_path_from_str("a/ext"), first, linked, host, 5}), first);
  // The same link again keeps the first registration's state; another link into the same
  // repository is staged into that state too.
  EXPECT_EQ(map.register_link_parent({repo_path_from_str("a/ext"), second, linked, host, 5}), first);
  EXPECT_EQ(map.register_link_parent({repo_path_from_str("b/ext"), second, linked, host, 9}), first);
  EXPECT_EQ(map.register_link_parent({repo_path_from_str("c/other"), third, other, host, 12}), third);

  map.mark_link_parent_changed(id_of(0x99));
  EXPECT_FALSE(map.any_link_parent_changed());
  map.mark_link_parent_changed(linked);
  // A repeated registration after the change keeps the flag.
  map.register_link_parent({repo_path_from_str("a/ext"), third, linked, host, 5});
  EXPECT_TRUE(map.any_link_parent_changed());

  std::map<NodeId, std::string> changed;
  for (const LinkParentEntry& entry : map.collect_changed_link_parents()) {
    EXPECT_EQ(entry.linked_id, linked);
    EXPECT_EQ(entry.linked_state, first);
    changed[entry.link_node] = entry.link_path.text();
  }
  EXPECT_EQ(changed, (std::map<NodeId, std::string>{{5, "a/ext"}, {9, "b/ext"}}));
  ASSERT_TRUE(map.find_link_parent(other).has_value());
  EXPECT_EQ(map.find_link_parent(other)->link_node, 12u);
}

class StageLink : public LinkTest {
 protected:
  // The host: libs/ext links the linked repository's revision at its root; the working tree shows
  // that revision below libs/ext.
  void SetUp() override {
    LinkTest::SetUp();
    std::filesystem::remove_all(in_tree("libs"));
    anchor_staged(base::Address{});
    revision = store_linked_revision();
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, kRootNode), "ext", libs);
    anchor_current(store_host_state(state, {LinkEntry{linked_id, id_of(0x21), revision, ext, 0, 0}}));
    write("libs/ext/src/lib.c");
    std::filesystem::create_directories(in_tree("libs/ext/docs"));
  }

  void write(const std::string& relative) {
    std::filesystem::create_directories(in_tree(relative).parent_path());
    std::ofstream(in_tree(relative), std::ios::binary) << relative;
  }

  // `scan`: the named paths are staged as they are on disk, not only where marked dirty.
  StageResult<base::Address> stage(const std::vector<std::string>& relative, bool scan = false) {
    std::vector<std::string> paths;
    for (const std::string& path : relative) paths.push_back(in_tree(path).string());
    StageOptions options;
    options.scan = scan;
    return run(stage_paths(host(), paths, options, false));
  }

  NodeFlags flags_at(const StateRef& state, StateRepository& states, const std::string& path) {
    auto found = run(find_node_link(state, states, path));
    if (!found || found->node == kNoNode) return NodeFlags(0xFFFF);
    return run(read_node_in_state(state, states, found->node)).value().flags;
  }

  base::Address revision;
  NodeId libs = kNoNode, ext = kNoNode;
};

TEST_F(StageLink, ChangesInsideTheLinkAreStoredInTheLinkedRepositoryAndTheLinkIsRepointed) {
  struct Case {
    std::string name;
    std::vector<std::string> added;    // written to disk before staging
    std::vector<std::string> removed;  // taken off disk before staging
    std::vector<std::string> staged;   // the paths the call names
    std::map<std::string, NodeFlags> expected;  // linked path -> flags it must carry
  };
  const std::vector<Case> cases{
      {"two files of one link staged by two tasks",
       {"libs/ext/src/new.c", "libs/ext/docs/readme.md"},
       {},
       {"libs/ext/src/new.c", "libs/ext/docs/readme.md"},
       {{"src/new.c", node_flags::StagedAdd}, {"docs/readme.md", node_flags::StagedAdd}}},
      {"a file gone from disk", {}, {"libs/ext/src/lib.c"}, {"libs/ext/src/lib.c"},
       {{"src/lib.c", node_flags::StagedDelete}}},
      {"the whole tree walks into the link", {"libs/ext/docs/readme.md"}, {"libs/ext/src/lib.c"}, {""},
       {{"docs/readme.md", node_flags::StagedAdd}, {"src/lib.c", node_flags::StagedDelete}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const std::string& path : c.added) write(path);
    for (const std::string& path : c.removed) std::filesystem::remove(in_tree(path));

    auto staged = stage(c.staged, c.staged == std::vector<std::string>{""});
    ASSERT_TRUE(staged.has_value()) << error_set::traced_to_string(staged.error());
    auto host_states = repository_states(host());
    auto loaded = run(load_link_states(host(), *host_states));
    ASSERT_TRUE(loaded.has_value());
    const StateRef host_staged = loaded->staged;
    EXPECT_EQ(revision_state_address(*host_staged), *staged);

    auto entry = run(find_link_entry(host_staged, *host_states, linked_id, ext));
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(entry->signature, revision);
    EXPECT_EQ(entry->branch, id_of(0x21));
    const Node link = run(read_node_in_state(host_staged, *host_states, ext)).value();
    EXPECT_EQ(link.address, (base::AddressWithId{entry->signature, linked_id}));
    EXPECT_TRUE(link.flags & node_flags::Staged);
    EXPECT_TRUE(run(read_node_in_state(host_staged, *host_states, libs)).value().flags & node_flags::Staged);

    auto linked_states = repository_states(linked_repository());
    StateRef linked = run(deserialize_state(entry->signature, *linked_states)).value();
    EXPECT_EQ(state_parent(*linked), revision);
    EXPECT_EQ(state_revision_number(*linked), 0u);
    for (const auto& [path, flags] : c.expected) {
      EXPECT_TRUE(has_all(flags_at(linked, *linked_states, path), flags)) << path;
    }
    // Nothing of the linked repository lands in the host's own tree.
    EXPECT_EQ(flags_at(host_staged, *host_states, "src"), NodeFlags(0xFFFF));
  }
}

TEST_F(StageLink, StagingAgainBuildsOnTheStagedLinkedState) {
  write("libs/ext/src/new.c");
  ASSERT_TRUE(stage({"libs/ext/src/new.c"}).has_value());
  write("libs/ext/docs/readme.md");
  auto staged = stage({"libs/ext/docs/readme.md"});
  ASSERT_TRUE(staged.has_value()) << error_set::traced_to_string(staged.error());

  auto host_states = repository_states(host());
  StateRef host_staged = run(load_link_states(host(), *host_states)).value().staged;
  auto entry = run(find_link_entry(host_staged, *host_states, linked_id, ext)).value();
  auto linked_states = repository_states(linked_repository());
  StateRef linked = run(deserialize_state(entry.signature, *linked_states)).value();
  // Both files are staged and the linked state still sits on the link's committed revision.
  EXPECT_TRUE(has_all(flags_at(linked, *linked_states, "src/new.c"), node_flags::StagedAdd));
  EXPECT_TRUE(has_all(flags_at(linked, *linked_states, "docs/readme.md"), node_flags::StagedAdd));
  EXPECT_EQ(state_parent(*linked), revision);
}

TEST_F(StageLink, UnstagingAPathInsideTheLinkStoresTheLinkedStateWithoutIt) {
  write("libs/ext/src/new.c");
  std::filesystem::remove(in_tree("libs/ext/src/lib.c"));
  ASSERT_TRUE(stage({"libs/ext/src/new.c", "libs/ext/src/lib.c"}).has_value());
  auto host_states = repository_states(host());
  const base::Address staged_pin =
      run(find_link_entry(run(load_link_states(host(), *host_states)).value().staged, *host_states, linked_id, ext))
          .value()
          .signature;

  auto unstaged = run(unstage_paths(host(), {in_tree("libs/ext/src/new.c").string()}, UnstageOptions{}, false));
  ASSERT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());

  StateRef host_staged = run(load_link_states(host(), *host_states)).value().staged;
  auto entry = run(find_link_entry(host_staged, *host_states, linked_id, ext)).value();
  EXPECT_NE(entry.signature, staged_pin);
  EXPECT_EQ(run(read_node_in_state(host_staged, *host_states, ext)).value().address,
            (base::AddressWithId{entry.signature, linked_id}));
  auto linked_states = repository_states(linked_repository());
  StateRef linked = run(deserialize_state(entry.signature, *linked_states)).value();
  EXPECT_EQ(state_parent(*linked), revision);
  // The addition is a working-tree change again; the other staged change is kept.
  const NodeFlags added = flags_at(linked, *linked_states, "src/new.c");
  EXPECT_FALSE(added & node_flags::Staged);
  EXPECT_TRUE(has_all(added, node_flags::DirtyAdd));
  EXPECT_TRUE(has_all(flags_at(linked, *linked_states, "src/lib.c"), node_flags::StagedDelete));
}

// A link staged as an addition (libs/new, in a directory that is new as well) whose addition is
// undone: by unstaging the link path, or by a file reset of a path above it.
class UnstageAddedLink : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    std::filesystem::remove_all(in_tree("libs"));
    revision = store_linked_revision();
    auto states = repository_states(host());
    StateRef current = new_empty_state();
    add(current, *states, directory_node("keep"), "keep", kRootNode);
    const base::Address current_address = store_host_state(current, {});
    anchor_current(current_address);
    StateRef staged = run(deserialize_state(current_address, *states)).value();
    libs = add(staged, *states, directory_node("libs"), "libs", kRootNode);
    added = add(staged, *states, link_node("new", linked_id, revision, kRootNode), "new", libs);
    for (NodeId node : {libs, added}) {
      ASSERT_TRUE(run(set_node_staged_flags(staged, *states, node, node_flags::StagedAdd, false)).has_value());
    }
    anchor_staged(store_host_state(staged, {LinkEntry{linked_id, id_of(0x21), revision, added, 0, 0}}));
    std::filesystem::create_directories(in_tree("libs/new/src"));
    std::ofstream(in_tree("libs/new/src/lib.c")) << "lib";
    std::filesystem::create_directories(in_tree("keep"));
  }

  base::Address revision;
  NodeId libs = kNoNode, added = kNoNode;
};

TEST_F(UnstageAddedLink, TheLinkEntryDirectoryAndNodeGo) {
  struct Case {
    std::string name;
    bool reset;            // through a file reset rather than unstaging
    std::string path;
  };
  const std::vector<Case> cases{{"unstaging the link path", false, "libs/new"}, {"resetting its directory", true, "libs"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string given = in_tree(c.path).string();
    if (c.reset) {
      auto reset = run(reset_paths(host(), FileResetRequest{{given}, {}, false, false, {}}));
      ASSERT_TRUE(reset.has_value()) << error_set::traced_to_string(reset.error());
    } else {
      auto unstaged = run(unstage_paths(host(), {given}, UnstageOptions{}, false));
      ASSERT_TRUE(unstaged.has_value()) << error_set::traced_to_string(unstaged.error());
    }
    EXPECT_FALSE(std::filesystem::exists(in_tree("libs/new")));
    EXPECT_FALSE(std::filesystem::exists(in_tree("libs")));  // emptied by the removal
    EXPECT_TRUE(std::filesystem::exists(in_tree("keep")));
    auto states = repository_states(host());
    StateRef staged = run(load_link_states(host(), *states)).value().staged;
    EXPECT_TRUE(run(load_link_list(staged, *states)).value().empty());
    auto found = run(find_node_link(staged, *states, "libs/new"));
    EXPECT_TRUE(!found || found->node == kNoNode);
  }
}

}  // namespace
}  // namespace vesk::revision::testing
