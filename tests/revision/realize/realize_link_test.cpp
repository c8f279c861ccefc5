// Realizing a change list that adds a link: the link's directory is made and filled with the linked
// repository's tree at its pinned revision from the mounted directory down, links inside it
// included; the link node is staged in the host; a linked repository that cannot be reached fails
// the realization with the link's context.
#include "revision/realize/realize_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/realize/realize_progress.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "../link/link_add_fixture.h"

namespace vesk::revision::link_add_testing {
namespace {

// Both tests go through target_state first and realize_link second, because the former fills
// `libs` and `ext` and the latter turns these ids into changes.
class RealizeLink : public LinkAddTest {
 protected:
  // The host state the change list leads to: libs/ { ext -> the linked revision at `mounted` }.
  StateRef target_state(NodeId mounted) {
    auto states = repository_states(host());
    StateRef state = new_empty_state();
    // `libs` has to be added before `ext`, since its id is the parent the link is placed under.
    libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, revision, mounted), "ext", libs);
    return state;
  }

  // Builds one half of a NodeChange. For kNoNode it returns early with no flags or address filled
  // in, as there is no record to read; otherwise both are copied from the node's record in
  // `state`.
  NodeChangeState side(RepositoryRef repository, const StateRef& state, NodeId node) {
    NodeChangeState s{std::move(repository), state, {}, node, 0};
    if (node == kNoNode) return s;
    auto states = repository_states(host());
    const Node record = run(read_node_in_state(state, *states, node)).value();
    s.flags = record.flags;
    s.address = record.address;
    return s;
  }

  // Describes the target as two additions, each with an empty "from" side, and runs them to the
  // end. `staged` is the state the link node is recorded in; the unreachable case passes null.
  RealizeResult<void> realize_link(RepositoryRef repository, const StateRef& target, StateRef staged) {
    std::vector<NodeChange> changes;
    const StateRef before = new_empty_state();
    // The parent directory precedes the link inside it.
    for (const auto& [path, node] : std::vector<std::pair<std::string, NodeId>>{{"libs", libs}, {"libs/ext", ext}}) {
      NodeChange change;
      change.action = NodeChangeAction::Add;
      change.path = repo_path_from_str(path);
      change.from = side(repository, before, kNoNode);
      change.to = side(repository, target, node);
      changes.push_back(std::move(change));
    }
    auto list = std::make_shared<const std::vector<NodeChange>>(std::move(changes));
    std::shared_ptr<const FilesystemProvider> provider = repository->filesystem();
    return run(realize_changes(repository, provider, list, std::move(staged), new_realize_progress(), {}));
  }

  NodeId libs = kNoNode, ext = kNoNode;
};

TEST_F(RealizeLink, TheLinkedTreeFillsTheLinkDirectoryFromTheMountedNode) {
  const struct {
    const char* name;
    bool mount_root;
    std::vector<std::string> files;
    std::vector<std::string> absent;
  } cases[] = {
      {"a directory of the linked revision", false, {"libs/ext/lib.c"}, {"libs/ext/src", "libs/ext/docs"}},
      {"its root, with the link inside it", true, {"libs/ext/src/lib.c"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one working tree. Without this, libs/ext/lib.c from the first case would
    // still lie there when the second one mounts the root.
    std::filesystem::remove_all(in_tree("libs"));
    // The mounted node decides how much of the path survives: from `src_node` the file lands at
    // libs/ext/lib.c, from the root at libs/ext/src/lib.c.
    StateRef target = target_state(c.mount_root ? kRootNode : src_node);
    auto states = repository_states(host());
    // A state object separate from `target`, so the link looked up below was put there by the
    // realization and not by target_state.
    StateRef staged = run(deserialize_state(base::Address{}, *states)).value();
    auto realized = realize_link(connected_host(), target, staged);
    ASSERT_TRUE(realized.has_value()) << error_set::traced_to_string(realized.error());
    for (const std::string& file : c.files) EXPECT_TRUE(std::filesystem::is_regular_file(in_tree(file))) << file;
    for (const std::string& path : c.absent) EXPECT_FALSE(std::filesystem::exists(in_tree(path))) << path;
    if (c.mount_root) {
      EXPECT_TRUE(std::filesystem::is_directory(in_tree("libs/ext/docs")));
      EXPECT_TRUE(std::filesystem::is_directory(in_tree("libs/ext/vendor/inner")));
    }
    const NodeLink staged_link = run(find_node_link(staged, *states, "libs/ext")).value();
    const Node record = run(read_node_in_state(staged, *states, staged_link.node)).value();
    EXPECT_TRUE(has_all(record.flags, node_flags::Link | node_flags::StagedAdd));
    // A link's address is no content hash of its own: the address half holds the pinned revision,
    // the id half the linked repository.
    EXPECT_EQ(record.address, (base::AddressWithId{revision, linked_id}));
  }
}

TEST_F(RealizeLink, AnUnreachableLinkedRepositoryFailsWithTheLinksContext) {
  // Mounting `src_node` would put lib.c directly into libs/ext, which is the path checked for
  // absence at the end.
  StateRef target = target_state(src_node);
  auto realized = realize_link(host(), target, nullptr);  // offline: the linked repository has no connection
  ASSERT_FALSE(realized.has_value());
  const std::string text = error_set::traced_debug_string(realized.error());
  EXPECT_NE(text.find("Failed to connect to link remote"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/lib.c")));
}

}  // namespace
}  // namespace vesk::revision::link_add_testing
