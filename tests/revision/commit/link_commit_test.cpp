// Committing a repository whose staged state carries a changed link: the linked repository's own
// staged changes become a revision of it first, with the commit's metadata (or the link's own
// message), on the link's branch, and the link node and its link-list entry are re-pinned to it.
// The linked repository shares the host's stores, as an offline repository's linked contexts do.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/call_event.h"
#include "revision/branch/branch_heads.h"
#include "revision/link/link_node.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/link_records.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_links.h"
#include "error_set/traced_text.h"
#include "commit_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::CommitError;

// The revision-committed events the running test received.
struct CommittedEvents {
  static std::vector<VeskRevisionCommitEventData>& seen() {
    static std::vector<VeskRevisionCommitEventData> events;
    return events;
  }
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static void sender(const VeskEvent& event, std::shared_ptr<const void>) {
    if (event.type != VESK_EVENT_REVISION_COMMITTED) return;
    VeskRevisionCommitEventData data{};
    std::memcpy(&data, event.data.bytes, sizeof data);
    std::lock_guard guard(lock());
    seen().push_back(data);
  }
};

// How the host's link `ext` is staged: its entry (none, or one naming `entry_branch`, where the
// default is `linked_branch`) and the node it mounts (default src).
struct LinkShape {
  bool entry = true;
  std::optional<base::Id16> entry_branch;
  NodeId mounted = kNoNode;
};

class LinkCommitTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    linked_id.bytes.fill(0x6B);
    linked_branch.bytes.fill(0x4C);
    linked = run(connect_repository_remote(repository, linked_id));
    linked_states = repository_states(linked);
    CommittedEvents::seen().clear();
    base::set_call_event_sender(&CommittedEvents::sender);
    first = store_first_linked_revision();
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  // The linked repository's first revision, number 1 on `linked_branch`: src/ { lib.c }, docs/.
  base::Address store_first_linked_revision() {
    StateRef state = new_empty_state();
    src = linked_add(state, directory_record("src"), "src", kRootNode);
    lib = linked_add(state, stored_file_record("lib.c", "one"), "lib.c", src);
    docs = linked_add(state, directory_record("docs"), "docs", kRootNode);
    set_state_revision_number(*state, 1);
    auto stored = run(store_revision_state(state, linked_states));
    EXPECT_TRUE(stored.has_value());
    EXPECT_TRUE(run(store_branch_head(linked, linked_branch, *stored, true)).has_value());
    return stored.value_or(base::Address{});
  }

  NodeId linked_add(const StateRef& state, const Node& record, std::string_view name, NodeId parent) {
    auto id = run(create_node(state, *linked_states, record, name, parent));
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(kNoNode);
  }

  // A staged state of the linked repository on `first` in which src/lib.c changed to `content`
  // (written below the mount `ext` of the working tree), stored as staging inside a link stores it.
  base::Address store_linked_change(std::string_view content) {
    write_file("ext/lib.c", content);
    auto opened = run(deserialize_state(first, *linked_states));
    EXPECT_TRUE(opened.has_value());
    StateRef state = *opened;
    EXPECT_TRUE(run(load_tree(state, *linked_states)).has_value());
    EXPECT_TRUE(run(set_node_staged_flags(state, *linked_states, lib, node_flags::StagedModify, false)).has_value());
    set_state_parent(*state, first);
    set_state_revision_number(*state, 0);
    set_state_metadata_address(*state, base::Address{});
    auto stored = run(store_revision_state(state, linked_states));
    EXPECT_TRUE(stored.has_value());
    return stored.value_or(base::Address{});
  }

  // A staged host state on the current revision whose link `ext` (made when the current revision
  // has none) pins `address`, staged with `mark`; its link list holds just the shape's entry.
  NodeId stage_link(const base::Address& address, NodeFlags mark, LinkShape shape = {}) {
    StateRef staged = staged_on_current();
    Node record = directory_record("ext");
    record.flags = node_flags::Link;
    record.address = base::AddressWithId{address, linked_id};
    record.child = shape.mounted == kNoNode ? src : shape.mounted;
    NodeId link = find(staged, "ext");
    if (link == kNoNode) {
      link = add_node(staged, record, "ext", kRootNode);
    } else {
      auto block = run(get_node_block(staged, *states, node_block_of(link)));
      EXPECT_TRUE(block.has_value());
      change_node_block(*staged, *block, node_block_of(link), [&](NodeBlockData& data) {
        Node kept = data.node(node_slot_of(link));
        kept.address = record.address;
        kept.child = record.child;
        data.set_node(node_slot_of(link), kept);
      });
    }
    stage(staged, link, mark);
    std::vector<LinkEntry> entries;
    if (shape.entry) entries.push_back(LinkEntry{linked_id, shape.entry_branch.value_or(linked_branch), address, link, 0, 0});
    put_link_list(*staged, std::move(entries));
    mark_state_header_dirty(*staged);
    store_staged(staged);
    return link;
  }

  NodeId find(const StateRef& state, std::string_view path) {
    auto found = run(find_node_link(state, *states, path));
    return found ? found->node : kNoNode;
  }

  StateRef open_linked(const base::Address& address) {
    auto state = run(deserialize_state(address, *linked_states));
    EXPECT_TRUE(state.has_value());
    return state.value_or(new_empty_state());
  }

  std::string message_of(const StateRef& state, StateRepository& store) {
    auto blob = run(load_metadata_blob(store.objects(), state_metadata_address(*state)));
    if (!blob) return "<unreadable>";
    auto text = metadata_blob_get_str(*blob, "message");
    return text ? std::string(*text) : "<none>";
  }

  std::vector<VeskRevisionCommitEventData> linked_events() {
    std::lock_guard guard(CommittedEvents::lock());
    std::vector<VeskRevisionCommitEventData> found;
    for (const auto& event : CommittedEvents::seen()) {
      if (std::memcmp(event.repository.bytes, linked_id.bytes.data(), 16) == 0) found.push_back(event);
    }
    return found;
  }

  CommitResult<base::Address> commit_link(std::string path, CommitSwitches switches = {}) {
    CommitRequest request;
    request.message = "inside only";
    request.repository = repository;
    request.link = std::move(path);
    request.switches = switches;
    return run(commit_with_arrays(std::move(request)));
  }

  // The link ext committed as link add leaves it, then a change inside it staged and pinned.
  base::Address commit_link_then_stage_change() {
    stage_link(first, node_flags::StagedAdd);
    auto added = commit("add the link");
    EXPECT_TRUE(added.has_value());
    const base::Address change = store_linked_change("two");
    StateRef staged = staged_on_current();
    const NodeId link = find(staged, "ext");
    EXPECT_TRUE(run(update_link_node(staged, *states, link, change, linked_id, linked_branch)).has_value());
    stage(staged, link, node_flags::StagedModify);
    store_staged(staged);
    return change;
  }

  CommitResult<base::Address> commit_with(std::string message, LinkMessages messages, CommitSwitches switches = {}) {
    CommitRequest request;
    request.message = std::move(message);
    request.repository = repository;
    request.link_messages = std::move(messages);
    request.switches = switches;
    return run(commit_with_arrays(std::move(request)));
  }

  base::Id16 linked_id;
  base::Id16 linked_branch;
  RepositoryRef linked;
  StateRepositoryRef linked_states;
  base::Address first;
  NodeId src = kNoNode;
  NodeId lib = kNoNode;
  NodeId docs = kNoNode;
};

TEST_F(LinkCommitTest, TheLinkedRepositoryIsCommittedFirstAndTheLinkRepinned) {
  // The link as link add leaves it is committed as it stands.
  stage_link(first, node_flags::StagedAdd);
  auto added = commit("add the link");
  ASSERT_TRUE(added.has_value()) << error_set::traced_to_string(added.error());
  EXPECT_TRUE(linked_events().empty());
  EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), first);

  // A change inside the linked repository, staged there and pinned by the host's link node.
  const base::Address change = store_linked_change("two");
  StateRef staged = staged_on_current();
  const NodeId link = find(staged, "ext");
  ASSERT_TRUE(run(update_link_node(staged, *states, link, change, linked_id, linked_branch)).has_value());
  stage(staged, link, node_flags::StagedModify);
  store_staged(staged);
  auto committed = commit_with("host change", {{"ext", "inside the link"}});
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());

  StateRef host = open(*committed);
  const Node repinned = node_of(host, find(host, "ext"));
  const base::Address second = repinned.address.address;
  EXPECT_NE(second, change);
  EXPECT_NE(second, first);
  EXPECT_EQ(repinned.address.id, linked_id);
  EXPECT_EQ(repinned.child, src);
  EXPECT_EQ(repinned.flags & ~node_flags::Dirty, node_flags::Link);
  const auto links = run(load_link_list(host, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (LinkEntry{linked_id, linked_branch, second, link, 0, 0}));

  StateRef revision = open_linked(second);
  EXPECT_EQ(state_revision_number(*revision), 2u);
  EXPECT_EQ(state_parent(*revision), first);
  EXPECT_EQ(message_of(revision, *linked_states), "inside the link");
  EXPECT_EQ(message_of(host, *states), "host change");
  const Node changed = run(read_node_in_state(revision, *linked_states, lib)).value();
  EXPECT_EQ(changed.size, 3u);
  EXPECT_EQ(changed.flags & node_flags::StagedBits, 0);
  auto delta = run(load_delta_block(revision, *linked_states));
  ASSERT_TRUE(delta.has_value() && *delta);
  bool lib_recorded = false;
  for (const DeltaEntry& entry : decode_delta_entries(**delta)) lib_recorded |= entry.node == lib;
  EXPECT_TRUE(lib_recorded);
  EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), second);

  const auto events = linked_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::memcmp(events[0].branch.bytes, linked_branch.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(events[0].revision.bytes, second.bytes.data(), 32), 0);
  EXPECT_EQ(events[0].revision_number, 2u);
  EXPECT_EQ(std::memcmp(events[0].parent.bytes, first.bytes.data(), 32), 0);
}

TEST_F(LinkCommitTest, BranchMessageAndLocalUpdateOfTheLinkedCommit) {
  const struct {
    const char* name;
    bool entry_names_branch;
    bool own_message;
    bool no_local_update;
  } cases[] = {
      {"entry branch, commit message", true, false, false},
      {"no entry branch: the commit's branch", false, true, false},
      {"no local update: revision stored, head kept", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(run(store_branch_head(linked, linked_branch, first, true)).has_value());
    const base::Address change = store_linked_change(c.name);
    const base::Id16 entry_branch = c.entry_names_branch ? linked_branch : base::Id16{};
    const NodeId link = stage_link(change, node_flags::StagedModify, LinkShape{true, entry_branch});

    LinkMessages messages;
    if (c.own_message) messages["ext"] = "own message";
    CommitSwitches switches;
    switches.no_local_update = c.no_local_update;
    auto committed = commit_with("the commit", messages, switches);
    ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());

    StateRef host = open(*committed);
    const base::Address pinned = node_of(host, link).address.address;
    EXPECT_NE(pinned, change);
    const auto links = run(load_link_list(host, *states)).value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].branch, entry_branch);  // a missing branch is not filled in
    EXPECT_EQ(links[0].signature, pinned);
    StateRef revision = open_linked(pinned);
    EXPECT_EQ(message_of(revision, *linked_states), c.own_message ? "own message" : "the commit");
    const base::Id16 used = c.entry_names_branch ? linked_branch : branch;
    const base::Address expected_head = c.no_local_update ? base::Address{} : pinned;
    if (c.entry_names_branch) {
      EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), c.no_local_update ? first : pinned);
    } else {
      EXPECT_EQ(*run(load_branch_head(linked, used)), expected_head);
      EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), first);
    }
    const auto events = linked_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(std::memcmp(events.back().branch.bytes, used.bytes.data(), 16), 0);
  }
}

TEST_F(LinkCommitTest, ALinkedRepositoryWithNothingStagedKeepsItsPin) {
  const NodeId link = stage_link(first, node_flags::StagedModify);
  auto committed = commit("touch the link");
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());
  StateRef host = open(*committed);
  const Node kept = node_of(host, link);
  EXPECT_EQ(kept.address.address, first);
  EXPECT_EQ(kept.child, src);
  EXPECT_EQ(kept.flags & node_flags::StagedBits, 0);
  const auto links = run(load_link_list(host, *states)).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].signature, first);
  EXPECT_TRUE(linked_events().empty());
  EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), first);
}

TEST_F(LinkCommitTest, ALinkThatCannotBeRepinnedFailsTheCommit) {
  // Two directories named "src" in the linked repository, both with a staged change: the path of
  // either leads to the same one, so a link mounting the other would be re-pinned to another node.
  write_file("ext/lib.c", "three");
  StateRef state = open_linked(first);
  ASSERT_TRUE(run(load_tree(state, *linked_states)).has_value());
  const NodeId twin = linked_add(state, directory_record("src"), "src", kRootNode);
  ASSERT_TRUE(run(set_node_staged_flags(state, *linked_states, twin, node_flags::StagedAdd, false)).has_value());
  ASSERT_TRUE(run(set_node_staged_flags(state, *linked_states, lib, node_flags::StagedModify, false)).has_value());
  set_state_parent(*state, first);
  set_state_revision_number(*state, 0);
  const base::Address twins = run(store_revision_state(state, linked_states)).value();
  const NodeId found_src = run(find_node_link(open_linked(twins), *linked_states, "src")).value().node;
  const NodeId shadowed = found_src == src ? twin : src;

  const struct {
    const char* name;
    base::Address address;
    bool with_entry;
    NodeId mounted;
  } cases[] = {
      {"no link-list entry", first, false, kNoNode},
      {"the link's repository has no revision: a zero head", base::Address{}, true, kRootNode},
      {"the mounted node changed its id", twins, true, shadowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Address current = run(load_current_anchor(repository))->address;
    ASSERT_NE(stage_link(c.address, node_flags::StagedModify, LinkShape{c.with_entry, {}, c.mounted}), kNoNode);
    auto refused = commit("broken link");
    ASSERT_FALSE(refused.has_value());
    const std::string text = error_set::traced_to_string(refused.error());
    if (c.address != first) { EXPECT_NE(text.find("Commit of link node failed"), std::string::npos) << text; }
    EXPECT_EQ(run(load_current_anchor(repository))->address, current);
  }
}

TEST_F(LinkCommitTest, ALinkScopedCommitCommitsTheLinkedRepositoryAndStagesItsNewPin) {
  const base::Address change = commit_link_then_stage_change();
  const base::Address host_current = run(load_current_anchor(repository))->address;

  auto committed = commit_link("ext");
  ASSERT_TRUE(committed.has_value()) << error_set::traced_to_string(committed.error());
  const base::Address second = *committed;
  EXPECT_NE(second, change);
  EXPECT_NE(second, first);
  StateRef revision = open_linked(second);
  EXPECT_EQ(state_parent(*revision), first);
  EXPECT_EQ(message_of(revision, *linked_states), "inside only");
  EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), second);
  ASSERT_EQ(linked_events().size(), 1u);

  // The host's own revision stays; its staged state pins the new revision for the next commit.
  EXPECT_EQ(run(load_current_anchor(repository))->address, host_current);
  StateRef staged = open(run(load_staged_anchor(repository)).value().value());
  const Node pinned = node_of(staged, find(staged, "ext"));
  EXPECT_EQ(pinned.address, (base::AddressWithId{second, linked_id}));
  EXPECT_TRUE(pinned.flags & node_flags::Staged);
  EXPECT_EQ(run(load_link_list(staged, *states)).value().at(0).signature, second);

  auto recorded = commit("record the pin");
  ASSERT_TRUE(recorded.has_value()) << error_set::traced_to_string(recorded.error());
  EXPECT_EQ(node_of(open(*recorded), find(open(*recorded), "ext")).address.address, second);
  EXPECT_EQ(linked_events().size(), 1u);  // nothing more to commit inside the link
}

TEST_F(LinkCommitTest, ALinkScopedCommitRefusesWhatItCannotCommit) {
  commit_link_then_stage_change();
  const base::Address staged_at = run(load_staged_anchor(repository)).value().value();
  const struct {
    const char* name;
    std::string path;
    bool unstage_everything;  // the staged anchor is pointed back at the current revision
    std::string expected;
  } cases[] = {
      {"no link at the path", "elsewhere", false, "Link not found at path: elsewhere"},
      {"nothing staged at all", "ext", true, "Nothing staged for commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Address current = run(load_current_anchor(repository))->address;
    ASSERT_TRUE(run(store_staged_anchor(repository, c.unstage_everything ? current : staged_at)).has_value());
    auto refused = commit_link(c.path, CommitSwitches{.force = true});
    ASSERT_FALSE(refused.has_value());
    const std::string text = error_set::traced_to_string(refused.error());
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    EXPECT_EQ(*run(load_branch_head(linked, linked_branch)), first);
    EXPECT_TRUE(linked_events().empty());
  }
}

TEST_F(LinkCommitTest, ALinkReaddedAtTheSameRevisionWithAnotherMountIsCommitted) {
  stage_link(first, node_flags::StagedAdd);
  auto added = commit("add the link");
  ASSERT_TRUE(added.has_value()) << error_set::traced_to_string(added.error());
  const NodeId link = stage_link(first, node_flags::Staged, LinkShape{true, {}, docs});

  auto remounted = commit("mount docs instead");
  ASSERT_TRUE(remounted.has_value()) << error_set::traced_to_string(remounted.error());
  EXPECT_NE(*remounted, *added);
  const Node record = node_of(open(*remounted), link);
  EXPECT_EQ(record.address.address, first);
  EXPECT_EQ(record.child, docs);
}

}  // namespace
}  // namespace vesk::revision::testing
