// Repository status through a repository context over real stores and a temporary working tree:
// the revision event, the size, the staged and working-tree changes, the summary, the paths that are
// not there, and the staged state written back when looking changed it.
#include "revision/status/repository_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/call_event.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_load.h"
#include "revision/state/store_state.h"
#include "revision/status/status_revision.h"
#include "../branch/branch_fixture.h"
#include "../state/state_fixture.h"
#include "../util/temp_dir.h"
#include "support/event_payload.h"

namespace vesk::revision::testing {
namespace {

// One record serves all the event types: `type` tells which members were filled, and the others
// keep their defaults. Texts are copied into strings during delivery, and the tests read those
// instead of the pointers inside the copied event data.
struct SeenEvent {
  uint32_t type = 0;
  std::string path;
  std::optional<std::string> from_path;
  VeskRepositoryStatusChangeEventData change{};
  VeskRepositoryStatusRevisionEventData revision{};
  std::string branch_name;
  VeskRepositoryStatusSizeEventData size{};
  VeskRepositoryStatusSummaryEventData summary{};
};

// Lets events arrive from several threads. The helpers that read g_events do not take the lock, so
// they belong after a status call has returned, not beside one.
std::mutex g_lock;
std::vector<SeenEvent> g_events;

// A null pointer gives an empty string. The length comes from `len`, so the text need not end in a
// zero byte.
std::string text_of(const VeskCString& text) { return text.ptr ? std::string(text.ptr, text.len) : std::string(); }

void record(const VeskEvent& event, std::shared_ptr<const void>) {
  SeenEvent seen;
  seen.type = event.type;
  switch (event.type) {
    case VESK_EVENT_REPOSITORY_STATUS_REVISION:
      // The payload comes as raw bytes. Copying it into a typed member avoids reading it through a
      // cast pointer, which would depend on its alignment.
      std::memcpy(&seen.revision, event.data.bytes, sizeof seen.revision);
      seen.branch_name = text_of(seen.revision.branch_name);
      break;
    case VESK_EVENT_REPOSITORY_STATUS_CHANGES:
      std::memcpy(&seen.change, event.data.bytes, sizeof seen.change);
      seen.path = text_of(seen.change.path);
      // A missing source path stays nullopt, so it can be told apart from one that is present but
      // empty.
      if (seen.change.from_path.ptr) seen.from_path = text_of(seen.change.from_path);
      break;
    case VESK_EVENT_REPOSITORY_STATUS_SIZE: std::memcpy(&seen.size, event.data.bytes, sizeof seen.size); break;
    case VESK_EVENT_REPOSITORY_STATUS_SUMMARY:
      std::memcpy(&seen.summary, event.data.bytes, sizeof seen.summary);
      break;
    case VESK_EVENT_PATH_CHANGED: {
      auto data = vesk_test::event_payload<VeskPathEventData>(event);
      seen.path = text_of(data.path);
      break;
    }
    // Other event types are dropped before they reach the list. The tests compare whole sequences
    // of types, and an unrelated event would break them.
    default: return;
  }
  std::lock_guard guard(g_lock);
  g_events.push_back(std::move(seen));
}

std::vector<uint32_t> types_seen() {
  std::vector<uint32_t> types;
  for (const SeenEvent& e : g_events) types.push_back(e.type);
  return types;
}

// Gives the first change event for the path, or null. The pointer leads into g_events and ends
// with the next clear or the next recorded event.
const SeenEvent* change_at(std::string_view path) {
  for (const SeenEvent& e : g_events) {
    if (e.type == VESK_EVENT_REPOSITORY_STATUS_CHANGES && e.path == path) return &e;
  }
  return nullptr;
}

class RepositoryStatus : public BranchTest {
 protected:
  void SetUp() override {
    // The list is global and outlives each fixture, so it is emptied before the sender is
    // installed; otherwise events of an earlier test would count in this one.
    g_events.clear();
    base::set_call_event_sender(&record);
    writable = context(true);
    // The branch needs stored metadata before the anchor names it: loading that metadata is part
    // of every status call, and a branch without it makes the call fail.
    ASSERT_TRUE(run(store_branch_metadata(writable, kBranch, branch_blob("main"))));
    states = repository_states(writable);
    ASSERT_TRUE(run(store_current_anchor_branch(writable, kBranch)));
  }
  void TearDown() override { base::set_call_event_sender(nullptr); }

  static MetadataBlob branch_blob(std::string_view name) {
    MetadataBlob blob;
    populate_branch_metadata(blob, kBranch, name, "personal", "someone", 1, {});
    return blob;
  }

  // A context over the test's stores with the temporary directory as its working tree.
  RepositoryRef context(bool with_token, Remote remote = Remote::Offline) {
    ConnectionState state = connection_state::Offline{};
    if (remote == Remote::Connected) state = connection_state::Connected{connection};
    RepositoryContext built = new_repository_context(tree.path(), content, mutable_store, repository_id, id_of(0x11),
                                                     std::move(state), std::make_shared<FilterPair>(), true);
    if (with_token) {
      // The token is acquired at the first request and shared by later contexts that ask for one,
      // so building a second writable context does not acquire it again.
      if (!token) token = run(acquire_write_token(token_dir.path()));
      built = with_write_token(std::move(built), token);
    }
    return std::make_shared<RepositoryContext>(std::move(built));
  }

  void write_file(std::string_view path, std::string_view text) {
    // An output stream does not create missing directories, so the parents are made first.
    std::filesystem::create_directories((tree.path() / path).parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a scan can look at it.
    std::ofstream(tree.path() / path) << text;
  }

  // Stores `state` and makes it the current anchor.
  base::Address make_current(const StateRef& state) {
    // Storing comes first because it yields the address that the anchor must point to. The address
    // is also returned, so a test can compare it with what the events report.
    auto address = run(store_revision_state(state, states));
    EXPECT_TRUE(address.has_value());
    EXPECT_TRUE(run(store_current_anchor(writable, *address)));
    return address.value_or(base::Address{});
  }

  StatusResult<void> status(RepositoryStatusOptions options, std::optional<std::vector<RepoPath>> paths = std::nullopt,
                            RepositoryRef on = nullptr) {
    // Without an explicit context the writable one is used. A failure is recorded with its trace
    // but still returned, so the caller's ASSERT decides whether the test goes on. Tests that
    // expect a failure call repository_status directly.
    auto result = run(repository_status(on ? on : writable, std::move(paths), options));
    if (!result) ADD_FAILURE() << error_set::traced_debug_string(result.error());
    return result;
  }

  static inline const base::Id16 kBranch = id_of(0x42);
  TempDir tree;
  RepositoryRef writable;
  StateRepositoryRef states;
};

NodeId add_status_node(const StateRef& state, StateRepository& repository, Node record, std::string_view name, NodeId parent,
                NodeFlags flags = 0) {
  // Adds the marks to those the record already has, so a staged node can be built from an ordinary
  // file record.
  record.flags |= flags;
  auto id = run(create_node(state, repository, record, name, parent));
  EXPECT_TRUE(id.has_value()) << name;
  return id.value_or(kNoNode);
}

TEST_F(RepositoryStatus, WithoutOptionsOnlyTheRevisionIsReported) {
  auto state = new_empty_state();
  // The file exists only in the stored state and not in the working tree. A scan would report it
  // as deleted, so the single event also shows that nothing was scanned.
  add_status_node(state, *states, file_record("a.txt", 3), "a.txt", kRootNode);
  const base::Address current = make_current(state);

  ASSERT_TRUE(status({}).has_value());
  ASSERT_EQ(types_seen(), std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION});
  const SeenEvent& seen = g_events[0];
  EXPECT_EQ(std::memcmp(seen.revision.repository.bytes, repository_id.bytes.data(), 16), 0);
  EXPECT_EQ(std::memcmp(seen.revision.branch.bytes, kBranch.bytes.data(), 16), 0);
  EXPECT_EQ(seen.branch_name, "main");
  EXPECT_EQ(std::memcmp(seen.revision.revision.bytes, current.bytes.data(), 32), 0);
  const uint8_t zero[32] = {};
  // No staged anchor was stored and the context is offline, so both addresses are reported as zero
  // instead of being left out of the event.
  EXPECT_EQ(std::memcmp(seen.revision.revision_staged.bytes, zero, 32), 0);
  EXPECT_EQ(std::memcmp(seen.revision.revision_remote.bytes, zero, 32), 0);
  EXPECT_EQ(seen.revision.remote_available + seen.revision.remote_authorized + seen.revision.remote_branch_exist, 0);
  EXPECT_EQ(seen.revision.is_local_ahead + seen.revision.is_remote_ahead, 0);
}

TEST_F(RepositoryStatus, RevisionOnlyStopsAfterTheSize) {
  auto state = new_empty_state();
  const NodeId dir = add_status_node(state, *states, directory_record("d"), "d", kRootNode);
  add_status_node(state, *states, file_record("a.txt", 3), "a.txt", dir);
  add_status_node(state, *states, file_record("b.txt", 3), "b.txt", kRootNode);
  make_current(state);
  // This file would be reported as added if the scan ran. revision_only has to win over both
  // `scan` and `staged`, while the count asked for is still sent.
  write_file("untracked.txt", "x");

  RepositoryStatusOptions options;
  options.revision_only = true;
  options.count = true;
  options.scan = true;
  options.staged = true;
  ASSERT_TRUE(status(options).has_value());
  ASSERT_EQ(types_seen(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION, VESK_EVENT_REPOSITORY_STATUS_SIZE}));
  // The root is not counted as a directory, and the two files include the one inside `d`.
  EXPECT_EQ(g_events[1].size.directories, 1u);
  EXPECT_EQ(g_events[1].size.files, 2u);
}

TEST_F(RepositoryStatus, ScanReportsTheWorkingTreeAndStoresWhatItFoundAsAChildOfTheCurrentRevision) {
  auto state = new_empty_state();
  add_status_node(state, *states, file_record("gone.txt", 5), "gone.txt", kRootNode);
  const base::Address current = make_current(state);
  write_file("new.txt", "four");

  RepositoryStatusOptions options;
  options.scan = true;
  options.staged = true;
  ASSERT_TRUE(status(options).has_value());
  ASSERT_FALSE(g_events.empty());
  ASSERT_EQ(g_events.front().type, uint32_t(VESK_EVENT_REPOSITORY_STATUS_REVISION));
  // Changes are looked up by path, so the test does not depend on the order in which the two are
  // sent. Only the revision at the front and the summary at the back have a fixed place.
  const SeenEvent* added = change_at("new.txt");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->change.action, uint32_t(NodeChangeAction::Add));
  EXPECT_EQ(added->change.size, 4u);
  EXPECT_EQ(added->change.kind, VESK_STATUS_KIND_FILE);
  EXPECT_EQ(added->change.staged, 0);
  EXPECT_EQ(added->from_path, std::nullopt);
  const SeenEvent* deleted = change_at("gone.txt");
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->change.action, uint32_t(NodeChangeAction::Delete));
  // A deleted file reports size 0, not the 5 recorded in the state, whereas the added one reports
  // the 4 bytes found on disk.
  EXPECT_EQ(deleted->change.size, 0u);
  ASSERT_EQ(g_events.back().type, uint32_t(VESK_EVENT_REPOSITORY_STATUS_SUMMARY));
  EXPECT_EQ(g_events.back().summary.added, 1u);
  EXPECT_EQ(g_events.back().summary.deleted, 1u);
  EXPECT_EQ(g_events.back().summary.modified, 0u);

  auto staged_anchor = run(load_staged_anchor(writable));
  ASSERT_TRUE(staged_anchor.has_value());
  // Two layers are checked: the outer one says that loading worked, the inner one whether a staged
  // anchor exists. After a successful load the inner one may still be empty, which is what the
  // checks after the reset expect.
  ASSERT_TRUE(staged_anchor->has_value());
  auto staged = run(deserialize_state(**staged_anchor, *states));
  ASSERT_TRUE(staged.has_value());
  // The stored result is not a revision of its own yet: its number stays 0, and only its parent
  // ties it to the current revision.
  EXPECT_EQ(state_revision_number(**staged), 0u);
  EXPECT_EQ(state_parent(**staged), current);

  // Reset drops the staged state; without a write token nothing found is kept.
  g_events.clear();
  RepositoryStatusOptions reset;
  reset.reset = true;
  reset.staged = true;
  ASSERT_TRUE(status(reset).has_value());
  // `staged` is set as well, yet no change is reported, because the reset has dropped the staged
  // state and no scan was asked for to find the differences again.
  EXPECT_EQ(types_seen(), std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION});
  EXPECT_FALSE(run(load_staged_anchor(writable))->has_value());
  // The same scan as at the start, now through a context without a token. It must still succeed,
  // but the staged anchor has to stay absent.
  ASSERT_TRUE(status(options, std::nullopt, context(false)).has_value());
  EXPECT_FALSE(run(load_staged_anchor(writable))->has_value());
}

TEST_F(RepositoryStatus, StagedChangesAreReportedWithTheirMarksAndSizes) {
  auto current_state = new_empty_state();
  make_current(current_state);
  auto staged_state = new_empty_state();
  add_status_node(staged_state, *states, file_record("added.txt", 7), "added.txt", kRootNode, node_flags::StagedAdd);
  // The working tree holds the staged file: the change is not dirty.
  write_file("added.txt", "seven b");
  auto staged_address = run(store_revision_state(staged_state, states));
  ASSERT_TRUE(staged_address.has_value());
  // The staged state is put in place by hand, so the reported change comes from the stored marks
  // and not from a scan.
  ASSERT_TRUE(run(store_staged_anchor(writable, *staged_address)));

  RepositoryStatusOptions options;
  options.staged = true;
  ASSERT_TRUE(status(options).has_value());
  // Neither a scan nor a dirty check was asked for, so no summary follows the change.
  ASSERT_EQ(types_seen(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION, VESK_EVENT_REPOSITORY_STATUS_CHANGES}));
  EXPECT_EQ(std::memcmp(g_events[0].revision.revision_staged.bytes, staged_address->bytes.data(), 32), 0);
  const SeenEvent& change = g_events[1];
  EXPECT_EQ(change.path, "added.txt");
  EXPECT_EQ(change.change.action, uint32_t(NodeChangeAction::Add));
  EXPECT_EQ(change.change.staged, 1);
  EXPECT_EQ(change.change.dirty, 0);
  EXPECT_EQ(change.change.size, 7u);
}

TEST_F(RepositoryStatus, PathsThatAreNowhereAreReportedAndNotScanned) {
  make_current(new_empty_state());
  write_file("here.txt", "x");
  RepositoryStatusOptions options;
  options.scan = true;
  // The missing path is given first but reported after the change to `here.txt` and ahead of the
  // summary. It does not make the call fail.
  ASSERT_TRUE(status(options, std::vector<RepoPath>{repo_path_from_str("nowhere"), repo_path_from_str("here.txt")})
                  .has_value());
  ASSERT_EQ(types_seen(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION,
                                                 VESK_EVENT_REPOSITORY_STATUS_CHANGES, VESK_EVENT_PATH_CHANGED,
                                                 VESK_EVENT_REPOSITORY_STATUS_SUMMARY}));
  EXPECT_EQ(g_events[1].path, "here.txt");
  EXPECT_EQ(g_events[2].path, "nowhere");
}

TEST_F(RepositoryStatus, TheDirtyCheckAloneSendsAnEmptySummary) {
  make_current(new_empty_state());
  RepositoryStatusOptions options;
  options.check_dirty = true;
  ASSERT_TRUE(status(options).has_value());
  // The dirty check is enough to bring the summary even when there is nothing to count, and no
  // change event comes with it.
  ASSERT_EQ(types_seen(), (std::vector<uint32_t>{VESK_EVENT_REPOSITORY_STATUS_REVISION, VESK_EVENT_REPOSITORY_STATUS_SUMMARY}));
  const auto& summary = g_events[1].summary;
  EXPECT_EQ(summary.added + summary.deleted + summary.modified + summary.moved + summary.copied, 0u);
}

TEST_F(RepositoryStatus, TheServerDecidesTheRemoteFlags) {
  make_current(new_empty_state());
  RemoteBranchInfo known;
  known.latest = address_of(7);
  // The fake server now knows the branch, with a latest revision that differs from the local one,
  // so the address in the event can only have come from the server.
  server->by_id[kBranch] = known;
  ASSERT_TRUE(status({}, std::nullopt, context(true, Remote::Connected)).has_value());
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].revision.remote_available, 1);
  EXPECT_EQ(g_events[0].revision.remote_authorized, 1);
  EXPECT_EQ(g_events[0].revision.remote_branch_exist, 1);
  EXPECT_EQ(g_events[0].revision.revision_remote.bytes[0], address_of(7).bytes[0]);

  // With the branch gone the server still answers: authorization stays 1 and only the branch flag
  // falls to 0. An unknown remote branch is therefore a normal result and not an error.
  server->by_id.clear();
  g_events.clear();
  ASSERT_TRUE(status({}, std::nullopt, context(true, Remote::Connected)).has_value());
  ASSERT_EQ(g_events.size(), 1u);
  EXPECT_EQ(g_events[0].revision.remote_authorized, 1);
  EXPECT_EQ(g_events[0].revision.remote_branch_exist, 0);
}

// With a scan asked for, the scan runs beside the revision and finds a change: when the revision
// fails, the failure still comes back as it is, nothing is sent and nothing the scan found is kept.
TEST_F(RepositoryStatus, AnUnknownBranchFailsBeforeAnythingIsSent) {
  auto state = new_empty_state();
  add_status_node(state, *states, file_record("kept.txt", 4), "kept.txt", kRootNode);
  make_current(state);
  write_file("kept.txt", "kept");
  write_file("new.txt", "four");
  // Points the anchor at a branch for which no metadata was stored. SetUp stored it for kBranch
  // only, so the lookup has to fail.
  ASSERT_TRUE(run(store_current_anchor_branch(writable, id_of(0x77))));
  RepositoryStatusOptions scanning;
  scanning.scan = true;
  scanning.staged = true;
  const std::pair<const char*, RepositoryStatusOptions> cases[] = {{"no phase", {}}, {"scan", scanning}};
  for (const auto& [label, options] : cases) {
    SCOPED_TRACE(label);
    // The cases share one event list and one set of stores, so each starts from an empty list, and
    // the first must leave no staged anchor behind for the second.
    g_events.clear();
    auto failed = run(repository_status(writable, std::nullopt, options));
    ASSERT_FALSE(failed.has_value());
    // The trace must name the step that failed, which shows that the scan running beside it did
    // not replace the error.
    EXPECT_TRUE(trace_has(failed.error(), "loading branch metadata"));
    EXPECT_TRUE(g_events.empty());
    EXPECT_FALSE(run(load_staged_anchor(writable))->has_value());
  }
}

TEST(StatusPaths, NormalizingKeepsOnlyTheTopmostPaths) {
  auto texts = [](std::optional<std::vector<std::string_view>> input) {
    std::optional<std::vector<RepoPath>> paths;
    if (input) {
      paths.emplace();
      for (std::string_view p : *input) paths->push_back(repo_path_from_str(p));
    }
    std::vector<std::string> out;
    // An empty StatusPath stands for the whole repository and is shown as "<all>", so it cannot be
    // mistaken for a path.
    for (const StatusPath& p : normalize_status_paths(std::move(paths))) out.push_back(p ? std::string(p->text()) : "<all>");
    return out;
  };
  // "a/b" goes because "a" covers it. "ab" stays: it shares a first letter with "a" but is not
  // below it, so the comparison has to work on whole path segments.
  EXPECT_EQ(texts(std::vector<std::string_view>{"a/b", "a", "ab"}), (std::vector<std::string>{"a", "ab"}));
  // An empty path means the root and swallows every other path. An empty list and no list at all
  // give the same result in the two checks below.
  EXPECT_EQ(texts(std::vector<std::string_view>{"x", ""}), std::vector<std::string>{"<all>"});
  EXPECT_EQ(texts(std::vector<std::string_view>{}), std::vector<std::string>{"<all>"});
  EXPECT_EQ(texts(std::nullopt), std::vector<std::string>{"<all>"});
}

TEST(StatusDivergence, TheHeadsAndTheHeadStatusGiveTheLabel) {
  const base::Address l = address_of(1), r = address_of(2), sync = address_of(3);
  struct Case {
    base::Address local, remote;
    bool loaded, head_status;
    uint64_t nl, nr;
    base::Address last_sync;
    std::string_view label;
  };
  // The rows change one input at a time. With the head status off, 5 against 9 gives "remote
  // ahead" and 9 against 5 "synchronized". With it on, the last sync decides: equal to the remote
  // head it gives "local ahead", otherwise "divergent", whether the numbers are 9 and 5, 5 and 5
  // or 4 and 5.
  const Case cases[] = {
      {l, l, true, true, 5, 9, sync, "synchronized"},    // equal heads, whatever the numbers
      {l, r, false, true, 5, 9, sync, "synchronized"},   // nothing known of the remote state
      {l, r, true, false, 5, 9, sync, "remote ahead"},
      {l, r, true, false, 9, 5, sync, "synchronized"},
      {l, r, true, true, 9, 5, r, "local ahead"},        // the remote head is the last sync
      {l, r, true, true, 9, 5, sync, "divergent"},
      {l, r, true, true, 5, 5, sync, "divergent"},
      {l, r, true, true, 4, 5, sync, "divergent"},
  };
  for (const Case& c : cases) {
    // The arguments are not in the order of the members of Case: last_sync comes third, ahead of
    // the two bools. The addresses share one type, so the compiler would not notice a swap among
    // them.
    const BranchDivergence d = branch_divergence(c.local, c.remote, c.last_sync, c.loaded, c.head_status, c.nl, c.nr);
    EXPECT_EQ(divergence_label(d), c.label) << c.nl << " " << c.nr;
  }
}

}  // namespace
}  // namespace vesk::revision::testing
