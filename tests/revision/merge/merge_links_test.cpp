// Merge start on a working copy whose current revision mounts a linked repository at libs/ext: the
// source branch is merged inside the linked repository first, then in the host, and the link is
// moved to the linked repository's merge, its new files written below the link path. Links that
// do not follow the branch are passed over with a skip event. A conflicting link merge leaves the
// host unmerged with the link's conflicts in the working tree and the merged links recorded, and a
// later merge start goes on from there. A dry run records nothing. A merge of the one link at a
// path merges inside that linked repository only and leaves the host's own content unmerged.
#include "revision/merge/merge_start.h"

#include "revision/merge/conflict_resolution.h"
#include "revision/merge/merge_abort_links.h"
#include "revision/stage/merge_resolution.h"

#include <gtest/gtest.h>

#include "revision/branch/branch_diff.h"
#include "revision/branch/branch_heads.h"
#include "revision/repository/remote_connect.h"
#include "revision/metadata/metadata_blob.h"
#include "revision/metadata/metadata_storage.h"
#include "support/event_payload.h"
#include "../link/link_update_fixture.h"
#include "branch_revision.h"
#include "../util/result_text.h"

#include "../util/trace_check.h"

namespace vesk::revision::testing {
namespace {

const base::Id16 kSource = id_of(0x43);

// A connection whose revision service answers per repository.
class PerRepositoryConnection : public FakeRevisionConnection {
 public:
  PerRepositoryConnection() : FakeRevisionConnection(nullptr) {}
  storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16 repository_id) override {
    if (unreachable_after_first == repository_id && asked[repository_id]++ > 0) {
      co_return std::unexpected(
          error_set::new_traced<error_set::TransportError>(error_set::Disconnected{}));
    }
    auto& client = clients[repository_id];
    if (!client) client = std::make_shared<FakeRevisionClient>();
    co_return RevisionClientRef(client);
  }
  std::map<base::Id16, std::shared_ptr<FakeRevisionClient>> clients;
  // The repository whose revision service answers the first request only.
  std::optional<base::Id16> unreachable_after_first;
  std::map<base::Id16, int> asked;
};

struct SeenEvent {
  uint32_t type = 0;
  std::string path;
  uint8_t status = 0xFF;
};
inline std::vector<SeenEvent> g_events;

void record_event(const VeskEvent& event, std::shared_ptr<const void>) {
  if (event.type != VESK_EVENT_LINK_MERGE_LAST && event.type != VESK_EVENT_BRANCH_MERGE_CONFLICT) return;
  SeenEvent seen;
  seen.type = event.type;
  VeskCString text{};
  std::memcpy(&text, event.data.bytes, sizeof text);
  if (text.ptr) seen.path.assign(text.ptr, text.len);
  if (event.type == VESK_EVENT_LINK_MERGE_LAST) seen.status = event.data.bytes[32];
  g_events.push_back(std::move(seen));
}

class MergeLinks : public LinkUpdateScene {
 protected:
  void SetUp() override {
    g_events.clear();
    base::set_call_event_sender(&record_event);
    install_engine_three_way_diff();
    set_connection_opener([this](ConnectionTarget, base::Id16) -> storage::Task<ConnectOutcome> {
      co_return ConnectOutcome(std::shared_ptr<RemoteConnection>(per_repository));
    });
  }
  void TearDown() override {
    install_three_way_diff(nullptr);
    set_connection_opener(nullptr);
    base::set_call_event_sender(nullptr);
  }

  RepositoryRef working(bool online = true) {
    if (!online) return host();
    RepositoryContext context = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                       connection_state::Connected{per_repository},
                                                       std::make_shared<FilterPair>(), true);
    if (!token) token = run(acquire_write_token(token_dir.path()));
    return std::make_shared<RepositoryContext>(with_write_token(std::move(context), token));
  }

  // A linked revision: src/ with `files` (name, text), in src/deep/ when `nested`.
  base::Address linked_revision(const LinkedFiles& files, uint64_t number, base::Address parent,
                                const base::Id16& branch) {
    RepositoryRef linked = linked_repository();
    auto states = repository_states(linked);
    StateRef state = new_empty_state();
    const uint8_t mark = uint8_t(number + (branch == kSource ? 8 : 0));
    Node src = directory_node("src");
    src.address.address = address_of(uint8_t(0xD0 + mark));
    src_node = add(state, *states, src, "src", kRootNode);
    NodeId holder = src_node;
    if (nested) {
      Node deep = directory_node("deep");
      deep.address.address = address_of(uint8_t(0xE0 + mark));
      holder = add(state, *states, deep, "deep", src_node);
    }
    for (const auto& [name, text] : files) add(state, *states, content_file(linked, name, text), name, holder);
    return store_branch_revision(linked, state, number, parent, branch);
  }

  // The host: libs/ext mounting `pin`'s src/, notes/a.txt, and `extra` in notes/ when given.
  base::Address host_revision(const base::Address& pin, uint64_t number, base::Address parent,
                              const base::Id16& branch, uint32_t link_flags, std::optional<std::string> extra) {
    RepositoryRef repository = host();
    auto states = repository_states(repository);
    StateRef state = new_empty_state();
    const NodeId libs = add(state, *states, directory_node("libs"), "libs", kRootNode);
    ext = add(state, *states, link_node("ext", linked_id, pin, mount_root ? kRootNode : src_node), "ext", libs);
    Node notes_dir = directory_node("notes");
    notes_dir.address.address = address_of(uint8_t(0xA0 + number));
    const NodeId notes = add(state, *states, notes_dir, "notes", kRootNode);
    add(state, *states, content_file(repository, "a.txt", "a\n"), "a.txt", notes);
    if (extra) add(state, *states, content_file(repository, *extra, "b\n"), *extra, notes);
    put_link_list(*state, {LinkEntry{linked_id, base::Id16{}, pin, ext, link_flags, 0}});
    return store_branch_revision(repository, state, number, parent, branch);
  }

  void head(const RepositoryRef& repository, const base::Id16& id, const base::Address& latest) {
    ASSERT_TRUE(run(store_branch_head(repository, kSource, latest, true)).has_value());
    client(id)->by_id[kSource] = RemoteBranchInfo{kSource, latest, base::Address{}, false};
  }
  std::shared_ptr<FakeRevisionClient> client(const base::Id16& id) {
    auto& made = per_repository->clients[id];
    if (!made) made = std::make_shared<FakeRevisionClient>();
    return made;
  }

  // Linked: base L0 (lib.c) on the current branch; the source branch adds new.c (or, with
  // `conflicting`, changes lib.c while the pinned revision changes it too). Host: H0 mounting the
  // pin, the source branch adding notes/b.txt. The working tree shows H0.
  void build(uint32_t link_flags = 0, bool conflicting = false) {
    l0 = linked_revision({{"lib.c", "int x;\n"}}, 1, {}, current_branch);
    if (conflicting) {
      pin = linked_revision({{"lib.c", "int mine;\n"}}, 2, l0, current_branch);
      l1 = linked_revision({{"lib.c", "int theirs;\n"}}, 2, l0, kSource);
    } else {
      pin = l0;
      l1 = linked_revision({{"lib.c", "int x;\n"}, {"new.c", "new\n"}}, 2, l0, kSource);
    }
    pin_src = src_node;
    h0 = host_revision(pin, 1, {}, current_branch, link_flags, std::nullopt);
    h1 = host_revision(pin, 2, h0, kSource, link_flags, "b.txt");
    anchor_current(h0);
    ASSERT_TRUE(run(store_branch_head(host(), current_branch, h0, true)).has_value());
    ASSERT_TRUE(run(store_branch_head(linked_repository(), current_branch, pin, true)).has_value());
    client(repository_id)->by_id[current_branch] = RemoteBranchInfo{current_branch, h0, base::Address{}, false};
    client(linked_id)->by_id[current_branch] = RemoteBranchInfo{current_branch, pin, base::Address{}, false};
    head(host(), repository_id, h1);
    head(linked_repository(), linked_id, l1);
    tree.write(linked_file("lib.c"), conflicting ? "int mine;\n" : "int x;\n");
    tree.write("notes/a.txt", "a\n");
  }

  MergeResult<PreparedMerge> merge(bool no_commit = true, bool dry_run = false, bool online = true) {
    return run(start_merge(working(online), MergeStartRequest{kSource, "merge", no_commit, {}, dry_run}));
  }

  // The staged anchor of the host, or of the linked repository as the host reaches it.
  std::optional<base::Address> anchored_staged(RepositoryRef repository) {
    if (repository->repository_id() == linked_id) repository = run(connect_repository_remote(working(), linked_id));
    auto anchor = run(load_staged_anchor(repository));
    EXPECT_TRUE(anchor.has_value());
    return anchor ? *anchor : std::nullopt;
  }
  LinkEntry staged_link(const StateRef& staged) {
    auto links = run(load_link_list(staged, *repository_states(host()))).value();
    EXPECT_EQ(links.size(), 1u);
    return links.empty() ? LinkEntry{} : links[0];
  }
  std::vector<LinkMergeRecord> merged_links(const StateRef& staged) {
    return run(load_link_merge_state(staged, *repository_states(host()))).value();
  }
  std::vector<uint8_t> skip_statuses() const {
    std::vector<uint8_t> statuses;
    for (const SeenEvent& e : g_events) {
      if (e.type == VESK_EVENT_LINK_MERGE_LAST) statuses.push_back(e.status);
    }
    return statuses;
  }
  std::vector<std::string> conflict_paths() const {
    std::vector<std::string> paths;
    for (const SeenEvent& e : g_events) {
      if (e.type == VESK_EVENT_BRANCH_MERGE_CONFLICT) paths.push_back(e.path);
    }
    return paths;
  }

  // Where a file of the linked src/ (or src/deep/) lies in the working tree.
  std::string linked_file(std::string_view name) const {
    return (mount_root ? "libs/ext/src/" : "libs/ext/") + std::string(nested ? "deep/" : "") + std::string(name);
  }

  std::shared_ptr<PerRepositoryConnection> per_repository = std::make_shared<PerRepositoryConnection>();
  bool mount_root = false;  // the link mounts the linked repository's root rather than its src/
  bool nested = false;      // the linked files lie in src/deep/
  base::Address l0, l1, pin, h0, h1;
  NodeId pin_src = kNoNode;
};

TEST_F(MergeLinks, TheLinkIsMergedInsideItsRepositoryAndMovedInTheHostsMerge) {
  build();
  auto merged = merge();
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  EXPECT_FALSE(merged->conflicts);
  EXPECT_TRUE(skip_statuses().empty());

  const std::optional<base::Address> linked_merge = anchored_staged(linked_repository());
  ASSERT_TRUE(linked_merge.has_value()) << "the linked repository keeps its merge staged";
  EXPECT_EQ(anchored_staged(host()), merged->staged_address);
  EXPECT_TRUE(state_has_merge_in_progress(*merged->staged));
  EXPECT_EQ(state_merge_parent(*merged->staged), h1);
  const LinkEntry link = staged_link(merged->staged);
  EXPECT_EQ(link.signature, *linked_merge);
  EXPECT_EQ(link.local_node, ext);
  const std::vector<LinkMergeRecord> recorded = merged_links(merged->staged);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].local_node, ext);
  EXPECT_EQ(recorded[0].link.signature, pin) << "the entry as it stood before the merge";

  EXPECT_EQ(tree_text("libs/ext/new.c"), "new\n");
  EXPECT_EQ(tree_text("notes/b.txt"), "b\n");
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);
}

// The linked server answered when the link was classified but cannot be asked for the source head:
// the merge fails rather than merging the local head, which may be older than the server's.
TEST_F(MergeLinks, ALinkedServerThatCannotBeAskedForTheSourceHeadFailsTheMerge) {
  build();
  per_repository->unreachable_after_first = linked_id;
  auto merged = merge();
  ASSERT_FALSE(merged.has_value());
  EXPECT_TRUE(trace_has(merged.error(), "loading remote branch latest"))
      << error_set::traced_debug_string(merged.error());
  EXPECT_FALSE(anchored_staged(linked_repository()).has_value());
}

// A link that does not follow the source branch: its skip event, then the host's merge alone.
class MergeLinksSkip : public MergeLinks {
 protected:
  void expect_skipped(uint32_t link_flags, bool online, bool pin_at_source, uint8_t status) {
    build(link_flags);
    if (pin_at_source) head(linked_repository(), linked_id, pin);
    auto merged = merge(true, false, online);
    ASSERT_TRUE(merged.has_value()) << describe(merged);
    EXPECT_EQ(skip_statuses(), std::vector<uint8_t>{status});
    EXPECT_EQ(staged_link(merged->staged).signature, pin);
    EXPECT_TRUE(merged_links(merged->staged).empty());
    EXPECT_EQ(state_merge_parent(*merged->staged), h1);
    EXPECT_EQ(tree_text("notes/b.txt"), "b\n");
    EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/new.c")));
    EXPECT_FALSE(anchored_staged(linked_repository()).has_value());
  }
};

TEST_F(MergeLinksSkip, AutoFollowDisabled) { expect_skipped(kLinkDisableAutoFollow, true, false, 0); }
TEST_F(MergeLinksSkip, Offline) { expect_skipped(0, false, false, 1); }
TEST_F(MergeLinksSkip, PinAlreadyAtTheSourceHead) { expect_skipped(0, true, true, 2); }

TEST_F(MergeLinks, AConflictingLinkLeavesTheHostUnmergedAndALaterStartGoesOn) {
  build(0, true);
  auto merged = merge();
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  EXPECT_TRUE(merged->conflicts);
  EXPECT_EQ(anchored_staged(host()), merged->staged_address);
  StateRef conflict = merged->staged;
  EXPECT_TRUE(state_has_conflicts(*conflict));
  EXPECT_TRUE(state_has_merge_in_progress(*conflict));
  EXPECT_EQ(state_parent(*conflict), h0);
  EXPECT_EQ(state_merge_parent(*conflict), base::Address{}) << "the host itself is not merged";
  const std::optional<base::Address> linked_merge = anchored_staged(linked_repository());
  ASSERT_TRUE(linked_merge.has_value());
  EXPECT_EQ(staged_link(conflict).signature, *linked_merge);
  ASSERT_EQ(merged_links(conflict).size(), 1u);
  EXPECT_EQ(conflict_paths(), std::vector<std::string>{"libs/ext/lib.c"});
  const std::string working = tree_text("libs/ext/lib.c");
  EXPECT_NE(working.find("<<<<<<<"), std::string::npos) << working;
  EXPECT_FALSE(std::filesystem::exists(in_tree("notes/b.txt")));

  g_events.clear();
  auto resumed = merge();
  ASSERT_TRUE(resumed.has_value()) << describe(resumed);
  EXPECT_TRUE(skip_statuses().empty()) << "an already merged link sends no event";
  EXPECT_EQ(state_merge_parent(*resumed->staged), h1) << "now the host is merged";
  EXPECT_EQ(staged_link(resumed->staged).signature, *linked_merge);
  EXPECT_EQ(merged_links(resumed->staged).size(), 1u);
  EXPECT_EQ(tree_text("notes/b.txt"), "b\n");
}

TEST_F(MergeLinks, AbortMovesAConflictingLinkBackWithItsFiles) {
  build(0, true);
  ASSERT_TRUE(merge().has_value());
  ASSERT_NE(tree_text("libs/ext/lib.c"), "int mine;\n");

  auto aborted = run(abort_merge_with_links(working(), std::nullopt, false, false));
  ASSERT_TRUE(aborted.has_value()) << describe(aborted);
  EXPECT_EQ(tree_text("libs/ext/lib.c"), "int mine;\n");
  auto states = repository_states(host());
  const std::optional<base::Address> staged = anchored_staged(host());
  StateRef after = run(deserialize_state(staged.value_or(h0), *states)).value();
  EXPECT_FALSE(state_has_merge_in_progress(*after));
  EXPECT_EQ(state_link_merge_address(*after), base::Address{});
  EXPECT_EQ(staged_link(after).signature, pin);
  EXPECT_EQ(run(read_node_in_state(after, *states, ext)).value().address.address, pin);
}

// Abandoning the merge without restoring the linked repositories one by one: the host's merge ends
// and the link is pinned where it stood; a second abort finds no merge.
TEST_F(MergeLinks, AbortIgnoringLinksEndsTheMergeAndRestoresThePin) {
  build(0, true);
  ASSERT_TRUE(merge().has_value());

  auto aborted = run(abort_merge_with_links(working(), std::nullopt, true, false));
  ASSERT_TRUE(aborted.has_value()) << describe(aborted);
  auto states = repository_states(host());
  const std::optional<base::Address> staged = anchored_staged(host());
  StateRef after = run(deserialize_state(staged.value_or(h0), *states)).value();
  EXPECT_FALSE(state_has_merge_in_progress(*after));
  EXPECT_EQ(staged_link(after).signature, pin);

  auto again = run(abort_merge_with_links(working(), std::nullopt, true, false));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(display(again), "No merge is in progress");
}

// Abandoning the merge of one link: that link is pinned where it stood with its files, and the
// host's merge stays pending; a path that is no merged link is refused with nothing changed.
TEST_F(MergeLinks, AbortOfOneLinkRestoresItAndKeepsTheHostsMerge) {
  build(0, true);
  ASSERT_TRUE(merge().has_value());
  const std::optional<base::Address> before = anchored_staged(host());

  const std::string notes = in_tree("notes").string();
  auto refused = run(abort_merge_with_links(working(), notes, false, false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused), "link not found: " + notes);
  EXPECT_EQ(anchored_staged(host()), before);

  auto aborted = run(abort_merge_with_links(working(), in_tree("libs/ext").string(), false, false));
  ASSERT_TRUE(aborted.has_value()) << describe(aborted);
  auto states = repository_states(host());
  StateRef after = run(deserialize_state(anchored_staged(host()).value_or(h0), *states)).value();
  EXPECT_TRUE(state_has_merge_in_progress(*after));
  EXPECT_EQ(staged_link(after).signature, pin);
  EXPECT_EQ(run(read_node_in_state(after, *states, ext)).value().address.address, pin);
}

TEST_F(MergeLinks, ADryRunRecordsNothing) {
  build();
  auto dry = merge(false, true);
  ASSERT_TRUE(dry.has_value()) << describe(dry);
  EXPECT_FALSE(anchored_staged(linked_repository()).has_value());
  EXPECT_FALSE(anchored_staged(host()).has_value());
  EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/new.c")));
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);
}

// Merging only the link at libs/ext: the linked repository merges the source branch, the host moves
// the link to that merge and records it, and the host's own files stay as they were.
class MergeOneLink : public MergeLinks {
 protected:
  MergeResult<PreparedMerge> merge_link(std::string link, bool no_commit = true, bool dry_run = false,
                                        bool online = true) {
    MergeStartRequest request{kSource, "merge", no_commit, {LinkMergeMode::Kind::Link, std::move(link)}, dry_run};
    return run(start_merge(working(online), std::move(request)));
  }
};

TEST_F(MergeOneLink, TheLinkMovesToItsMergeAndTheHostIsNotMerged) {
  build();
  auto merged = merge_link("libs/ext");
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  EXPECT_FALSE(merged->conflicts);
  EXPECT_TRUE(skip_statuses().empty());
  EXPECT_FALSE(merged->committed.has_value());

  const std::optional<base::Address> linked_merge = anchored_staged(linked_repository());
  ASSERT_TRUE(linked_merge.has_value()) << "the linked repository keeps its merge staged";
  EXPECT_EQ(anchored_staged(host()), merged->staged_address);
  EXPECT_EQ(staged_link(merged->staged).signature, *linked_merge);
  EXPECT_EQ(state_parent(*merged->staged), h0);
  EXPECT_EQ(state_merge_parent(*merged->staged), base::Address{}) << "only the link is merged";
  const std::vector<LinkMergeRecord> recorded = merged_links(merged->staged);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].local_node, ext);
  EXPECT_EQ(recorded[0].link.signature, pin);

  EXPECT_EQ(tree_text("libs/ext/new.c"), "new\n");
  EXPECT_FALSE(std::filesystem::exists(in_tree("notes/b.txt")));
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);
}

TEST_F(MergeOneLink, AConflictingLinkMergeIsWrittenBelowTheLinkAndMarkedInTheHost) {
  build(0, true);
  auto merged = merge_link("libs/ext", false);
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  EXPECT_TRUE(merged->conflicts);
  EXPECT_FALSE(merged->committed.has_value()) << "a conflicting merge is never committed";
  EXPECT_TRUE(state_has_conflicts(*merged->staged));
  EXPECT_TRUE(state_has_merge_in_progress(*merged->staged));
  EXPECT_EQ(staged_link(merged->staged).signature, anchored_staged(linked_repository()).value_or(base::Address{}));
  EXPECT_EQ(conflict_paths(), std::vector<std::string>{"libs/ext/lib.c"});
  const std::string text = tree_text("libs/ext/lib.c");
  EXPECT_NE(text.find("<<<<<<<"), std::string::npos) << text;
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);
}

// Links passed over end successfully with one skip event, staging nothing anywhere.
TEST_F(MergeOneLink, ALinkThatCannotTakePartIsPassedOverWithItsReason) {
  const struct {
    const char* name;
    bool online;
    bool pin_at_source;
    uint8_t status;
  } cases[] = {
      {"linked repository unreachable", false, false, 1},
      {"no divergence between source and current", true, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    if (c.pin_at_source) head(linked_repository(), linked_id, pin);
    g_events.clear();
    auto merged = merge_link("libs/ext", true, false, c.online);
    ASSERT_TRUE(merged.has_value()) << describe(merged);
    EXPECT_EQ(skip_statuses(), std::vector<uint8_t>{c.status});
    EXPECT_FALSE(anchored_staged(host()).has_value());
    EXPECT_FALSE(anchored_staged(linked_repository()).has_value());
    EXPECT_FALSE(std::filesystem::exists(in_tree("libs/ext/new.c")));
  }
}

TEST_F(MergeOneLink, RefusedRequestsStageNothing) {
  const struct {
    const char* link;
    uint32_t link_flags;
    error_set::ErrorKind kind;
    const char* message;  // the display text, when the kind alone does not tell
    const char* context;  // the newest frame's message, when the link lookup failed
  } cases[] = {
      {"libs/ext", kLinkDisableAutoFollow, error_set::ErrorKind::Internal, "Link libs/ext has auto-follow disabled",
       ""},
      {"notes", 0, error_set::ErrorKind::NotALink, "", "notes"},
      {"../outside", 0, error_set::ErrorKind::InvalidPath, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    build(c.link_flags);
    auto refused = merge_link(c.link);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().inner.kind(), c.kind) << describe(refused);
    if (*c.message != '\0') { EXPECT_EQ(display(refused), c.message); }
    if (*c.context != '\0') { EXPECT_EQ(refused.error().trace.locations.back().context.view(), c.context); }
    EXPECT_FALSE(anchored_staged(host()).has_value());
    EXPECT_FALSE(anchored_staged(linked_repository()).has_value());
  }
}

TEST_F(MergeOneLink, ACleanMergeIsCommittedUnlessADryRun) {
  build();
  auto dry = merge_link("libs/ext", false, true);
  ASSERT_TRUE(dry.has_value()) << describe(dry);
  EXPECT_FALSE(anchored_staged(host()).has_value()) << "a dry run stages nothing in the host";
  EXPECT_FALSE(dry->committed.has_value());

  auto merged = merge_link("libs/ext", false);
  ASSERT_TRUE(merged.has_value()) << describe(merged);
  ASSERT_TRUE(merged->committed.has_value());
  const auto current = run(load_current_anchor(host())).value();
  EXPECT_EQ(current.address, *merged->committed);
  StateRef committed = run(deserialize_state(current.address, *repository_states(host()))).value();
  EXPECT_NE(staged_link(committed).signature, pin);
  EXPECT_EQ(tree_text("libs/ext/new.c"), "new\n");
}

// A conflict the link's merge left below the link, resolved with the local side, the merged side
// or the text the user wrote, with the link mounting the linked repository's root or its src/: the
// file holds the chosen content, the linked repository's staged merge carries the resolution on the
// file, and the host's link entry and link node both pin that staged state.
struct InsideLinkResolution {
  const char* name;
  std::optional<ResolveSide> side;  // none: the user's merged text is taken as it is
  const char* written;              // what the user leaves in the file first
  const char* expected;
  NodeFlags merge_bits;             // the file's merge marks once resolved
  NodeFlags action;                 // action bits the file must carry as well
};

class ResolveInsideLink : public MergeOneLink,
                          public ::testing::WithParamInterface<std::tuple<bool, InsideLinkResolution>> {};

TEST_P(ResolveInsideLink, TheChoiceReachesTheLinkedStagedStateAndTheLinkIsRepinned) {
  const auto& [root_mount, c] = GetParam();
  mount_root = root_mount;
  build(0, true);
  auto merged = merge_link("libs/ext");
  ASSERT_TRUE(merged.has_value() && merged->conflicts) << describe(merged);
  const base::Address unresolved = staged_link(merged->staged).signature;
  tree.write(linked_file("lib.c"), c.written);

  const std::vector<std::string> paths{in_tree(linked_file("lib.c")).string()};
  if (c.side) {
    auto resolved = run(stage_merge_resolution(working(), paths, *c.side));
    ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  } else {
    auto resolved = run(resolve_merge_conflicts(working(), paths, PendingMergeKind::Merge));
    ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  }
  EXPECT_EQ(tree_text(linked_file("lib.c")), c.expected);

  auto states = repository_states(host());
  StateRef staged = run(deserialize_state(anchored_staged(host()).value_or(base::Address{}), *states)).value();
  const LinkEntry link = staged_link(staged);
  EXPECT_EQ(link.local_node, ext);
  EXPECT_NE(link.signature, unresolved) << "the link is re-pinned to the resolved linked state";
  const Node link_node = run(read_node_in_state(staged, *states, ext)).value();
  EXPECT_EQ(link_node.address, (base::AddressWithId{link.signature, linked_id}));
  EXPECT_TRUE(link_node.flags & node_flags::Staged);
  EXPECT_TRUE(state_has_merge_in_progress(*staged));
  EXPECT_EQ(run(load_current_anchor(host())).value().address, h0);

  auto linked_states = repository_states(linked_repository());
  StateRef linked = run(deserialize_state(link.signature, *linked_states)).value();
  EXPECT_EQ(state_parent(*linked), pin);
  EXPECT_EQ(state_merge_parent(*linked), l1) << "the linked merge stays pending";
  auto found = run(find_node_link(linked, *linked_states, "src/lib.c"));
  ASSERT_TRUE(found.has_value() && found->node != kNoNode);
  const NodeFlags flags = run(read_node_in_state(linked, *linked_states, found->node)).value().flags;
  EXPECT_EQ(NodeFlags(flags & node_flags::StagedMergeBits), c.merge_bits) << std::hex << flags;
  EXPECT_TRUE(has_all(flags, c.action)) << std::hex << flags;
}

INSTANTIATE_TEST_SUITE_P(
    Sides, ResolveInsideLink,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            InsideLinkResolution{"mine", ResolveSide::Parent, "edited\n", "int mine;\n",
                                 NodeFlags(node_flags::StagedMergeResolved | node_flags::StagedMergeMine),
                                 node_flags::Staged},
            InsideLinkResolution{"theirs", ResolveSide::MergeParent, "edited\n", "int theirs;\n",
                                 NodeFlags(node_flags::StagedMergeResolved | node_flags::StagedMergeTheirs),
                                 node_flags::StagedModify},
            InsideLinkResolution{"merged text", std::nullopt, "int both;\n", "int both;\n",
                                 node_flags::StagedMergeResolved, node_flags::Staged})),
    [](const auto& info) {
      std::string name = std::string(std::get<0>(info.param) ? "root_mount_" : "src_mount_") +
                         std::get<1>(info.param).name;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

// A merged text resolved by naming the directory inside the link that holds it: the conflicts
// below that directory are found and marked in the linked staged state, whichever directory of the
// linked repository the link mounts.
class ResolveDirectoryInsideLink : public MergeOneLink, public ::testing::WithParamInterface<bool> {};

TEST_P(ResolveDirectoryInsideLink, TheConflictsBelowItAreMarkedResolved) {
  mount_root = GetParam();
  nested = true;
  build(0, true);
  auto merged = merge_link("libs/ext");
  ASSERT_TRUE(merged.has_value() && merged->conflicts) << describe(merged);
  tree.write(linked_file("lib.c"), "int both;\n");

  const std::vector<std::string> paths{in_tree(mount_root ? "libs/ext/src/deep" : "libs/ext/deep").string()};
  auto resolved = run(resolve_merge_conflicts(working(), paths, PendingMergeKind::Merge));
  ASSERT_TRUE(resolved.has_value()) << describe(resolved);
  EXPECT_EQ(tree_text(linked_file("lib.c")), "int both;\n");

  auto states = repository_states(host());
  StateRef staged = run(deserialize_state(anchored_staged(host()).value_or(base::Address{}), *states)).value();
  auto linked_states = repository_states(linked_repository());
  StateRef linked = run(deserialize_state(staged_link(staged).signature, *linked_states)).value();
  auto found = run(find_node_link(linked, *linked_states, "src/deep/lib.c"));
  ASSERT_TRUE(found.has_value() && found->node != kNoNode);
  const NodeFlags flags = run(read_node_in_state(linked, *linked_states, found->node)).value().flags;
  EXPECT_EQ(NodeFlags(flags & node_flags::StagedMergeBits), node_flags::StagedMergeResolved) << std::hex << flags;
}

INSTANTIATE_TEST_SUITE_P(Mounts, ResolveDirectoryInsideLink, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "root_mount" : "src_mount"); });

}  // namespace
}  // namespace vesk::revision::testing
