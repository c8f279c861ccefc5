// How a clone selects what it writes: sibling chains that cross node blocks, broken chains, links
// met on the way (reachable, unreachable, without access, empty) and the dependencies followed
// from the requested root files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "clone_fixture.h"
#include "revision/dependency/file_dependencies.h"
#include "revision/state/node_blocks.h"

namespace vesk::revision::clone_testing {
namespace {

using revision::testing::display;
using revision::testing::read_file;


// A connection to a linked repository whose storage service turns every session away.
class RefusingConnection final : public revision::testing::FakeRevisionConnection {
 public:
  using FakeRevisionConnection::FakeRevisionConnection;
  // The connection itself opens normally; the refusal comes back as the result of asking for a
  // storage session. That keeps this case apart from the one where the opener returns an error and
  // there is no connection at all.
  storage::Task<storage::TransportResult<storage::StorageSession>> start_session(std::string, base::Id16) override {
    co_return std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::NotAuthorized{}));
  }
};

// Each test builds a state in memory, stores and publishes it, then clones and looks at the files
// below root(). Edits to a state, its dependencies included, therefore have to come before
// publish(store(state)).
class CloneWalkTest : public CloneTest {
 protected:
  // A linked repository whose pinned state has `lib/a.txt` (or only an empty `lib`); the link
  // node at `ext` mounts `lib`.
  Node link_to_library(bool with_file) {
    RepositoryRef linked = source_repository(linked_id);
    StateRepositoryRef linked_states = repository_states(linked);
    StateRef linked_state = new_empty_state();
    Node lib;
    lib.name_hash = hash_name_casefolded("lib");
    const NodeId lib_id = add_node(linked_state, linked_states, lib, "lib", 0);
    if (with_file) add_node(linked_state, linked_states, stored_file(linked, "a.txt", "linked text"), "a.txt", lib_id);
    // The linked state has to be stored before the link is built, because the link pins the
    // address that storing returns. The helper returns a value, so it cannot use ASSERT; on
    // failure the test is marked failed and goes on with a zero address.
    auto pinned = run(store_revision_state(linked_state, linked_states));
    EXPECT_TRUE(pinned) << display(pinned);
    Node link;
    link.flags = node_flags::Link;
    link.name_hash = hash_name_casefolded("ext");
    link.address = base::AddressWithId{pinned.value_or(base::Address{}), linked_id};
    // This id belongs to the linked state, not to the state the link is added to. It makes `ext`
    // show the contents of `lib`, so lib/a.txt appears as vendor/ext/a.txt.
    link.child = lib_id;
    return link;
  }

  // Connections for the linked repository come from `linked_opener`; the cloned one keeps the
  // fixture's connection.
  void open_linked_with(std::function<ConnectOutcome()> linked_opener) {
    // A local copy lets the lambda capture the shared pointer by value instead of `this`, so the
    // opener does not depend on the fixture object.
    auto connection = this->connection;
    const base::Id16 linked = linked_id;
    set_connection_opener([connection, linked, linked_opener](ConnectionTarget,
                                                              base::Id16 id) -> storage::Task<ConnectOutcome> {
      // The captures live in the closure and not in the coroutine's frame, so the closure has to
      // outlive the task it returns.
      if (id == linked) co_return linked_opener();
      co_return ConnectOutcome(RemoteConnectionRef(connection));
    });
  }

  // A failed ASSERT here returns from this helper only; the calling test is marked failed but
  // carries on.
  void set_dependencies(const StateRef& state, NodeId node, DependencyList list) {
    auto written = run(write_file_dependencies(source, state, node, std::string(kDependenciesKey), std::move(list)));
    ASSERT_TRUE(written) << display(written);
  }

  // Has to differ from the cloned repository's id, since the opener tells the two apart by this
  // value alone.
  base::Id16 linked_id = id_filled(0x7B);
};

TEST_F(CloneWalkTest, SiblingChainsThatCrossNodeBlocksAreWrittenCompletely) {
  // More entries than one node block holds, in the root and in a directory, so that chains are
  // handed from block to block.
  StateRef state = new_empty_state();
  const NodeId many = add_dir(state, "many", 0);
  constexpr int kFiles = 300;
  // Root and `many` get their files in turn, so the entries of the two chains are interleaved and
  // both span the blocks. Only m000, m100 and m200 have text, which leaves the other files to
  // cover empty content.
  for (int i = 0; i < kFiles; ++i) {
    add_file(state, fmt::format("r{:03}", i), "", 0);
    add_file(state, fmt::format("m{:03}", i), i % 100 == 0 ? fmt::format("text {}", i) : "", many);
  }
  add_dir(state, "last-empty", many);
  publish(store(state));

  auto cloned = clone(request());
  ASSERT_TRUE(cloned) << display(cloned);
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(fs::is_regular_file(root() / fmt::format("r{:03}", i))) << i;
    EXPECT_TRUE(fs::is_regular_file(root() / "many" / fmt::format("m{:03}", i))) << i;
  }
  EXPECT_EQ(read_file(root() / "many/m200"), "text 200");
  EXPECT_TRUE(fs::is_directory(root() / "many/last-empty"));
  const CloneEventLog log = events();
  ASSERT_EQ(log.ends.size(), 1u);
  // Files alone are counted: 300 in the root and 300 in `many` give 600, without the two
  // directories.
  EXPECT_EQ(log.ends[0].progress.files_found, uint64_t{2 * kFiles});
  EXPECT_EQ(log.ends[0].progress.files_done, uint64_t{2 * kFiles});
}

TEST_F(CloneWalkTest, ASiblingChainThatLoopsFailsInsteadOfRunningForever) {
  // Two empty directories whose sibling fields point at each other.
  StateRef state = new_empty_state();
  const NodeId first = add_dir(state, "first", 0);
  const NodeId second = add_dir(state, "second", 0);
  // The single block change below edits both nodes, so it is only valid when they share a block.
  ASSERT_EQ(node_block_of(first), node_block_of(second));
  auto block = run(get_node_block(state, *states, node_block_of(first)));
  ASSERT_TRUE(block) << display(block);
  change_node_block(*state, *block, node_block_of(first), [&](NodeBlockData& data) {
    // The nodes are copies, so the new sibling values take effect only through set_node. The chain
    // then runs first, second, first and so on without an end.
    Node a = data.node(node_slot_of(first));
    Node b = data.node(node_slot_of(second));
    a.sibling = second;
    b.sibling = first;
    data.set_node(node_slot_of(first), a);
    data.set_node(node_slot_of(second), b);
  });
  publish(store(state));

  auto cloned = clone(request());
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().inner.kind(), error_set::ErrorKind::InvalidNodeHierarchy) << display(cloned);
  EXPECT_TRUE(revision::testing::trace_has(cloned.error(), "invalid node hierarchy in revision state"));
}

TEST_F(CloneWalkTest, LinksMetOnTheWay) {
  struct Case {
    const char* name;
    bool with_file;
    int opener;  // 0: the fixture's connection, 1: sessions refused, 2: no connection
    bool link_directory;
  };
  // `link_directory` says whether vendor/ext itself should exist. An empty mounted directory still
  // gives one, while a link that cannot be reached must not even leave an empty directory behind.
  const Case cases[] = {
      {"linked file written", true, 0, true},
      {"mounted directory empty", false, 0, true},
      {"no access to the linked storage", true, 1, false},
      {"linked repository unreachable", true, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, vendor/ext from an earlier case would still be there when a later case expects
    // it to be absent.
    fs::remove_all(root());
    StateRef state = new_empty_state();
    add_file(state, "top.txt", "top", 0);
    const NodeId vendor = add_dir(state, "vendor", 0);
    add_node(state, states, link_to_library(c.with_file), "ext", vendor);
    publish(store(state));
    auto refusing = std::make_shared<RefusingConnection>(revision_service);
    // The loop does not put the fixture's opener back afterwards, so cases with opener 0 have to
    // stand before those that replace it.
    if (c.opener == 1) open_linked_with([refusing] { return ConnectOutcome(RemoteConnectionRef(refusing)); });
    if (c.opener == 2) {
      open_linked_with([] {
        return ConnectOutcome(std::unexpected(error_set::new_traced<error_set::TransportError>(error_set::Disconnected{})));
      });
    }

    // A link the clone cannot reach is left out; the rest of the tree is still written.
    auto cloned = clone(request());
    ASSERT_TRUE(cloned.has_value()) << display(cloned);
    EXPECT_EQ(fs::is_directory(root() / "vendor/ext"), c.link_directory);
    EXPECT_EQ(read_file(root() / "top.txt"), "top");
    EXPECT_EQ(fs::exists(root() / "vendor/ext/a.txt"), c.link_directory && c.with_file);
    if (c.with_file && c.link_directory) {
      EXPECT_EQ(read_file(root() / "vendor/ext/a.txt"), "linked text");
    }
  }
}

TEST_F(CloneWalkTest, ADirectoryWhoseEntriesTheViewLeavesOutIsStillCreated) {
  StateRef state = new_empty_state();
  const NodeId docs = add_dir(state, "docs", 0);
  add_file(state, "secret.md", "hidden", docs);
  add_file(state, "kept.txt", "kept", 0);
  publish(store(state));
  const fs::path view = dir.path() / "the-view";
  // The temporary stream is closed at the end of this statement, so the rule is on disk before the
  // clone reads the view.
  std::ofstream(view) << "docs/secret.md\n";
  CloneRepositoryRequest viewed = request();
  viewed.view = view;
  auto cloned = clone(std::move(viewed));
  ASSERT_TRUE(cloned) << display(cloned);
  EXPECT_EQ(read_file(root() / "kept.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(root() / "docs"));
  EXPECT_FALSE(fs::exists(root() / "docs/secret.md"));
}

TEST_F(CloneWalkTest, RootFilesFollowTheirDependenciesAsTheOptionsSay) {
  // app -> lib [build], app -> guide [doc], guide -> lib [doc], lib -> base [build].
  StateRef state = new_empty_state();
  const NodeId src = add_dir(state, "src", 0);
  const NodeId app = add_file(state, "app.c", "app", src);
  const NodeId lib = add_file(state, "lib.c", "lib", src);
  const NodeId guide = add_file(state, "guide.md", "guide", 0);
  const NodeId base_file = add_file(state, "base.h", "base", 0);
  add_file(state, "unrelated.txt", "unrelated", 0);
  set_dependencies(state, app, {{lib, {"build"}}, {guide, {"doc"}}});
  set_dependencies(state, guide, {{lib, {"doc"}}});
  set_dependencies(state, lib, {{base_file, {"build"}}});
  publish(store(state));

  struct Case {
    const char* name;
    std::vector<std::string> tags;
    bool recursive;
    uint32_t depth_limit;
    std::vector<std::string> written;
    std::vector<std::string> reported;
  };
  // A depth limit of 0 sets no limit: base.h, two steps from app.c, is still written. With limit 1
  // the walk ends at lib.c and guide.md. The edge guide.md -> lib.c is absent from the full
  // recursive list, as lib.c is already selected through app.c.
  const Case cases[] = {
      {"direct dependencies only", {}, false, 0, {"src/app.c", "src/lib.c", "guide.md"},
       {"src/app.c -> src/lib.c [build]", "src/app.c -> guide.md [doc]"}},
      {"recursive, every tag", {}, true, 0, {"src/app.c", "src/lib.c", "guide.md", "base.h"},
       {"src/app.c -> src/lib.c [build]", "src/app.c -> guide.md [doc]", "src/lib.c -> base.h [build]"}},
      {"recursive, one tag", {"build"}, true, 0, {"src/app.c", "src/lib.c", "base.h"},
       {"src/app.c -> src/lib.c [build]", "src/lib.c -> base.h [build]"}},
      {"recursive to depth one", {}, true, 1, {"src/app.c", "src/lib.c", "guide.md"},
       {"src/app.c -> src/lib.c [build]", "src/app.c -> guide.md [doc]"}},
  };
  const std::vector<std::string> all = {"src/app.c", "src/lib.c", "guide.md", "base.h", "unrelated.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    {
      // The log is shared between the cases, so old dependencies would add to the new ones. The
      // block releases the lock before the clone runs.
      std::lock_guard guard(CloneEventLog::lock());
      CloneEventLog::current() = {};
    }
    CloneRepositoryRequest limited = request();
    limited.root_files = {"src/app.c"};
    limited.dependency_tags = c.tags;
    limited.dependency_recursive = c.recursive;
    limited.dependency_depth_limit = c.depth_limit;
    auto cloned = clone(std::move(limited));
    ASSERT_TRUE(cloned) << display(cloned);
    for (const std::string& path : all) {
      // Checking the full list also catches files written by mistake, such as unrelated.txt, which
      // no case selects.
      const bool wanted = std::find(c.written.begin(), c.written.end(), path) != c.written.end();
      EXPECT_EQ(fs::exists(root() / path), wanted) << path;
    }
    const CloneEventLog log = events();
    std::vector<std::string> reported = log.dependencies;
    std::vector<std::string> expected = c.reported;
    // Both lists are sorted because the order of the reports is not part of the check.
    std::sort(reported.begin(), reported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);
    // Exactly two counts are expected: 1 for the single root file, then the size of the final
    // selection, for example 4 in the case that follows every tag.
    EXPECT_EQ(log.counts, (std::vector<uint64_t>{1, c.written.size()}));
  }
}

}  // namespace
}  // namespace vesk::revision::clone_testing
