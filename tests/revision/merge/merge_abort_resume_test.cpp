// A merge abort that is interrupted and started again, on a working copy that mounts two linked
// repositories: libs/ext (repository A) and libs/ext2 (repository B). The source branch changes
// src/lib.c in both where their pins changed it too, so both link merges conflict and both are
// recorded in the host's link merge state, A first. The abort restores the links from the last to
// the first and stores a checkpoint after each; when A's files cannot be written the abort fails
// with B restored and only A left in the link merge state. Started again, it restores A alone,
// leaving B's working files as the user has them, and ends the host's merge.
#include "revision/merge/merge_abort_links.h"
#include "revision/merge/merge_start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "../link/link_update_fixture.h"
#include "branch_revision.h"
#include "../util/result_text.h"
#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kResumeSource = id_of(0x44);

// A revision service per repository id, each created on first use.
class ResumeConnection : public FakeRevisionConnection {
 public:
  ResumeConnection() : FakeRevisionConnection(nullptr) {}
  storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16 repository_id) override {
    co_return RevisionClientRef(client(repository_id));
  }
  std::shared_ptr<FakeRevisionClient> client(const base::Id16& id) {
    auto& made = clients[id];
    if (!made) made = std::make_shared<FakeRevisionClient>();
    return made;
  }
  std::map<base::Id16, std::shared_ptr<FakeRevisionClient>> clients;
};

class ResumedMergeAbort : public LinkUpdateScene {
 protected:
  void SetUp() override {
    install_engine_three_way_diff();
    set_connection_opener([this](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(std::shared_ptr<RemoteConnection>(services));
    });
  }
  void TearDown() override {
    install_three_way_diff(nullptr);
    set_connection_opener(nullptr);
  }

  RepositoryRef working() {
    RepositoryContext context = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{services},
                                                       std::make_shared<FilterPair>(), true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }
  RepositoryRef repository_of(const base::Id16& id) {
    RepositoryContext context = new_repository_context(std::nullopt, content, mutable_store, id, id_of(0x12),
                                                       connection_state::Offline{}, nullptr, true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // A revision of a linked repository: src/ { lib.c holding `text` }; `src` receives src/'s node.
  base::Address linked_revision(const base::Id16& id, const std::string& text, uint64_t number, base::Address parent,
                                const base::Id16& branch, NodeId& src) {
    RepositoryRef linked = repository_of(id);
    auto states = repository_states(linked);
    StateRef state = new_empty_state();
    Node directory = directory_node("src");
    directory.address.address = address_of(uint8_t(0xC0 + number + (branch == kResumeSource ? 8 : 0)));
    src = add(state, *states, directory, "src", kRootNode);
    add(state, *states, content_file(linked, "lib.c", text), "lib.c", src);
    return store_branch_revision(linked, state, number, parent, branch);
  }

  // The host: libs/ { ext -> A's src/ at `pin_a`, ext2 -> B's src/ at `pin_b` }, notes/a.txt.
  base::Address host_revision(uint64_t number, base::Address parent, const base::Id16& branch) {
    RepositoryRef repository = host();
    auto states = repository_states(repository);
    StateRef state = new_empty_state();
    const NodeId libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, pin_a, src_a), "ext", libs);
    ext2 = add(state, *states, link_node("ext2", linked_b, pin_b, src_b), "ext2", libs);
    Node notes_dir = directory_node("notes");
    notes_dir.address.address = address_of(uint8_t(0xA0 + number));
    const NodeId notes = add(state, *states, notes_dir, "notes", kRootNode);
    add(state, *states, content_file(repository, "a.txt", "a\n"), "a.txt", notes);
    put_link_list(*state, {LinkEntry{linked_id, base::Id16{}, pin_a, ext, 0, 0},
                           LinkEntry{linked_b, base::Id16{}, pin_b, ext2, 0, 0}});
    return store_branch_revision(repository, state, number, parent, branch);
  }

  void heads(const RepositoryRef& repository, const base::Address& current, const base::Address& source) {
    const base::Id16 id = repository->repository_id();
    ASSERT_TRUE(run(store_branch_head(repository, current_branch, current, true)).has_value());
    ASSERT_TRUE(run(store_branch_head(repository, kResumeSource, source, true)).has_value());
    services->client(id)->by_id[current_branch] = RemoteBranchInfo{current_branch, current, base::Address{}, false};
    services->client(id)->by_id[kResumeSource] = RemoteBranchInfo{kResumeSource, source, base::Address{}, false};
  }

  // Both linked repositories: base lib.c "int x;", the pin "int mine;", the source "int theirs;".
  void build() {
    for (const base::Id16& id : {linked_id, linked_b}) {
      NodeId& src = id == linked_id ? src_a : src_b;
      base::Address& pin = id == linked_id ? pin_a : pin_b;
      const base::Address base = linked_revision(id, "int x;\n", 1, {}, current_branch, src);
      pin = linked_revision(id, "int mine;\n", 2, base, current_branch, src);
      const base::Address theirs = linked_revision(id, "int theirs;\n", 2, base, kResumeSource, src);
      heads(repository_of(id), pin, theirs);
    }
    h0 = host_revision(1, {}, current_branch);
    const base::Address h1 = host_revision(2, h0, kResumeSource);
    anchor_current(h0);
    heads(host(), h0, h1);
    tree.write("libs/ext/lib.c", "int mine;\n");
    tree.write("libs/ext2/lib.c", "int mine;\n");
    tree.write("notes/a.txt", "a\n");
  }

  MergeResult<void> abort() { return run(abort_merge_with_links(working(), std::nullopt, false, false)); }

  StateRef staged_now() {
    auto anchor = run(load_staged_anchor(host()));
    EXPECT_TRUE(anchor.has_value() && anchor->has_value());
    const base::Address address = anchor && *anchor ? **anchor : h0;
    return run(deserialize_state(address, *repository_states(host()))).value();
  }
  std::vector<LinkMergeRecord> recorded(const StateRef& staged) {
    return run(load_link_merge_state(staged, *repository_states(host()))).value();
  }
  // The pin of the link at `node`, as its link-list entry and its node hold it.
  std::pair<base::Address, base::Address> pins(const StateRef& staged, NodeId node) {
    auto states = repository_states(host());
    base::Address listed;
    const std::vector<LinkEntry> links = run(load_link_list(staged, *states)).value();
    for (const LinkEntry& entry : links) {
      if (entry.local_node == node) listed = entry.signature;
    }
    return {listed, run(read_node_in_state(staged, *states, node)).value().address.address};
  }

  const base::Id16 linked_b = id_of(0x6C);
  std::shared_ptr<ResumeConnection> services = std::make_shared<ResumeConnection>();
  NodeId ext2 = kNoNode, src_a = kNoNode, src_b = kNoNode;
  base::Address pin_a, pin_b, h0;
};

TEST_F(ResumedMergeAbort, AnInterruptedAbortGoesOnWithTheLinksLeftAndEndsTheMerge) {
  build();
  auto merged = run(start_merge(working(), MergeStartRequest{kResumeSource, "merge", true, {}, false}));
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  ASSERT_TRUE(merged->conflicts);
  const std::vector<LinkMergeRecord> before = recorded(merged->staged);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].local_node, ext);
  ASSERT_EQ(before[1].local_node, ext2);
  const base::Address merged_a = pins(merged->staged, ext).first;
  ASSERT_NE(merged_a, pin_a);
  ASSERT_NE(tree_text("libs/ext/lib.c"), "int mine;\n");
  ASSERT_NE(tree_text("libs/ext2/lib.c"), "int mine;\n");

  // A's conflicted file cannot be written back: a directory with content stands at its path.
  std::filesystem::remove(in_tree("libs/ext/lib.c"));
  tree.write("libs/ext/lib.c/in-the-way", "x");
  auto interrupted = abort();
  ASSERT_FALSE(interrupted.has_value()) << "the abort had to fail at A";
  EXPECT_TRUE(trace_has(interrupted.error(), "restoring link paths for libs/ext"))
      << error_set::traced_debug_string(interrupted.error());

  // The checkpoint after B: B restored with its files, A still merged and still listed.
  StateRef checkpoint = staged_now();
  EXPECT_TRUE(state_has_merge_in_progress(*checkpoint));
  const std::vector<LinkMergeRecord> left = recorded(checkpoint);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].local_node, ext);
  EXPECT_EQ(left[0].link.signature, pin_a);
  EXPECT_EQ(pins(checkpoint, ext2), std::pair(pin_b, pin_b));
  EXPECT_EQ(pins(checkpoint, ext).first, merged_a);
  EXPECT_EQ(tree_text("libs/ext2/lib.c"), "int mine;\n");

  // The user clears the way and goes on working in B before starting the abort again.
  std::filesystem::remove_all(in_tree("libs/ext/lib.c"));
  tree.write("libs/ext2/lib.c", "int edited;\n");
  auto resumed = abort();
  ASSERT_TRUE(resumed.has_value()) << describe(resumed);

  auto anchor = run(load_staged_anchor(host()));
  ASSERT_TRUE(anchor.has_value());
  StateRef after = run(deserialize_state(anchor->value_or(h0), *repository_states(host()))).value();
  EXPECT_FALSE(state_has_merge_in_progress(*after));
  EXPECT_EQ(state_link_merge_address(*after), base::Address{});
  EXPECT_EQ(pins(after, ext), std::pair(pin_a, pin_a));
  EXPECT_EQ(pins(after, ext2), std::pair(pin_b, pin_b));
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int mine;\n");
  EXPECT_EQ(tree_text("libs/ext2/lib.c"), "int edited;\n") << "a link restored before the interruption is not redone";
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);
}

// The abort that leaves the links' own restoring out: the host's abort undoes every change of the
// staged state, links followed, so the files below both links show their pins again and the pins
// go back with the files left as they are.
TEST_F(ResumedMergeAbort, IgnoringLinksTheHostsAbortPutsTheLinkedFilesBackWithThePins) {
  build();
  auto merged = run(start_merge(working(), MergeStartRequest{kResumeSource, "merge", true, {}, false}));
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  ASSERT_NE(tree_text("libs/ext/lib.c"), "int mine;\n");

  auto aborted = run(abort_merge_with_links(working(), std::nullopt, true, false));
  ASSERT_TRUE(aborted.has_value()) << describe(aborted);
  auto anchor = run(load_staged_anchor(host()));
  ASSERT_TRUE(anchor.has_value());
  StateRef after = run(deserialize_state(anchor->value_or(h0), *repository_states(host()))).value();
  EXPECT_FALSE(state_has_merge_in_progress(*after));
  EXPECT_EQ(pins(after, ext), std::pair(pin_a, pin_a));
  EXPECT_EQ(pins(after, ext2), std::pair(pin_b, pin_b));
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int mine;\n");
  EXPECT_EQ(tree_text("libs/ext2/lib.c"), "int mine;\n");
}

}  // namespace
}  // namespace vesk::revision::testing
