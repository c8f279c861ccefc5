// The four lock operations through their C exports, on a repository on disk whose remote is the
// lock service double: what each sends to the service, the events and the result the caller sees,
// the command records, and the repository without a remote.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

#include "api/log/log_sink.h"
#include "base/runtime/runtime.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/open_repository.h"
#include "api/support/detached_call.h"
#include "revision/repository/write_token.h"
#include "revision/state/store_state.h"
#include "revision/state/state_fixture.h"
#include "revision/util/temp_dir.h"
#include "lock_file_host.h"

namespace vesk::api::testing::lock_file {
namespace {

using revision::testing::run;

// Two ids made from different fills differ in every byte, so a test that mixes up two ids cannot
// pass by a partial match.
base::Id16 lock_id_of(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

// SetUp writes these bytes raw, not as hex text, into `.vesk/id`.
const base::Id16 kRepository = lock_id_of(0x42);
// commit_files records this as the current branch, and the tests expect it back in the acquire and
// status requests. The operations must therefore take it from the repository, since those calls
// name no branch.
const base::Id16 kBranch = lock_id_of(0x61);

// Each test gets a new tree, opener and host. Members are destroyed in reverse order of
// declaration, so the host and the opener are gone before the tree is.
class LockFileOperations : public ::testing::Test {
 protected:
  // Writes the id, instance and configuration files only. No state or branch is recorded here,
  // which is why each test calls commit_files, if only with an empty list, before it runs an
  // operation.
  void SetUp() override {
    configure_logging(nullptr);
    write_file(tree.path() / ".vesk" / "id", std::string(kRepository.bytes.begin(), kRepository.bytes.end()));
    write_file(tree.path() / ".vesk" / "instance", std::string(16, '\x17'));
    write_file(tree.path() / ".vesk" / "config.toml", "remote_url = \"grpc://locks.example\"\n");
    // Kept as a member because the records built by common() hold a view into this string, which
    // has to stay valid through the exported call.
    root = tree.path().string();
  }

  // Makes the working copy stand on a state holding `files` (on `kBranch`).
  void commit_files(const std::vector<std::string>& files) {
    // The token comes first because opening with write access takes it as an argument. As the
    // earlier local it also outlives the opened repository when the function ends.
    const auto token = run(revision::acquire_write_token(tree.path()));
    auto opened = vesk::api::testing::run_in_detached_call(revision::open_repository(token, tree.path(), revision::RepositoryAccess::Write));
    // A failed ASSERT returns from this helper only; the test that called it goes on running.
    ASSERT_TRUE(opened.has_value());
    const revision::RepositoryRef repository = *opened;
    const auto states = revision::repository_states(repository);
    auto state = revision::new_empty_state();
    // Every file becomes a direct child of the root node under its own name, so names passed here
    // are plain file names without directories.
    for (const std::string& file : files) {
      ASSERT_TRUE(run(revision::create_node(state, *states, revision::testing::file_record(file, 1), file,
                                            revision::kRootNode)).has_value());
    }
    // The state has to be stored before the anchor, because the anchor is written from the address
    // this call returns.
    auto address = run(revision::store_revision_state(state, states));
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(run(revision::store_current_anchor(repository, *address)));
    ASSERT_TRUE(run(revision::store_current_anchor_branch(repository, kBranch)));
    // The exported calls receive only the path of the repository, not this handle, so both stores
    // are flushed before the helper ends.
    ASSERT_TRUE(run(repository->immutable_store()->flush(true)));
    ASSERT_TRUE(run(repository->mutable_store()->flush(true)));
  }

  // Value initialisation leaves every field not set here at zero. The `force` argument ends up in
  // `skip_filters`. The record borrows `root`, so it must not outlive the fixture.
  VeskCommonArgs common(bool force = false, bool dry_run = false) {
    VeskCommonArgs record{};
    record.repository_path = view(root);
    record.skip_filters = force ? 1 : 0;
    record.dry_run = dry_run ? 1 : 0;
    return record;
  }

  // Gives the path as a host would pass it, below the temporary directory. The service is expected
  // to see the same file relative to the repository: `in_tree("a.txt")` goes in and `a.txt` is
  // sent.
  std::string in_tree(std::string_view path) const { return (tree.path() / path).string(); }

  revision::testing::TempDir tree;
  std::string root;
  // `opener.service` is the double itself: tests load it with answers, holders or failures before
  // a call and read the recorded requests from it afterwards.
  LockServiceOpener opener;
  LockHost host;
};

// The paths go in as b, a and the file events come out as a, b, so the report does not follow the
// order of the arguments.
TEST_F(LockFileOperations, AcquireLocksTheGivenFilesAndReportsThem) {
  commit_files({"b.txt", "a.txt"});
  const std::vector<std::string> paths{in_tree("b.txt"), in_tree("a.txt")};
  // `items` holds views into `paths`, and `args.paths` refers to `items`; both vectors must stay
  // alive and unchanged until the call returns.
  const auto items = views(paths);
  VeskLockFileAcquireArgs args{};
  args.paths = array_of(items);
  const VeskCommonArgs record = common();
  EXPECT_EQ(vesk_lock_file_acquire(&record, &args, &host, &LockHost::callback), 0) << host.result().text;

  EXPECT_EQ(revision::testing::FakeLockClient::paths_of(opener.service->lock_requests),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  // The branch was never passed in the arguments; it is the one commit_files recorded as current.
  EXPECT_EQ(opener.service->lock_requests.at(0).at(0).branch, kBranch);
  const auto events = host.data_events();
  // One opening event carrying the count, then one for each file: 1 + 2 = 3. ASSERT keeps the
  // indexing below within range.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST);
  EXPECT_EQ(events[0].count, 2u);
  EXPECT_EQ(events[0].flag, 0);
  EXPECT_EQ(events[1].text, "a.txt");
  EXPECT_EQ(events[2].text, "b.txt");
}

// An empty path list is a success, not an argument error: the call returns 0, explains itself in
// the log, sends no data event and makes no lock request.
TEST_F(LockFileOperations, AcquireWithoutPathsSucceedsWithoutTheServer) {
  commit_files({});
  VeskLockFileAcquireArgs args{};
  const VeskCommonArgs record = common();
  EXPECT_EQ(vesk_lock_file_acquire(&record, &args, &host, &LockHost::callback), 0) << host.result().text;
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::acquire", "Inspecting 0 path(s)"));
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::acquire", "No paths to acquire lock on"));
  EXPECT_TRUE(host.data_events().empty());
  EXPECT_TRUE(opener.service->lock_requests.empty());
}

TEST_F(LockFileOperations, ReleaseAndAcquireWithoutARemoteFailAsOffline) {
  // Replaces the configuration from SetUp with an empty one, so no remote URL is left. This has to
  // happen before the operations read the file.
  write_file(tree.path() / ".vesk" / "config.toml", "");
  commit_files({"a.txt"});
  const std::vector<std::string> paths{in_tree("a.txt")};
  const auto items = views(paths);
  const VeskCommonArgs record = common();

  VeskLockFileAcquireArgs acquire{};
  acquire.paths = array_of(items);
  // A path is passed here because an acquire with none ends successfully without needing the
  // service. The result message names the general cause, while the trace names the operation that
  // was refused.
  EXPECT_EQ(vesk_lock_file_acquire(&record, &acquire, &host, &LockHost::callback), 14);
  EXPECT_EQ(host.result().text, "No remote configured");
  EXPECT_TRUE(host.result_trace_has("Unable to acquire lock while offline"));

  VeskLockFileReleaseArgs release{};
  release.paths = array_of(items);
  EXPECT_EQ(vesk_lock_file_release(&record, &release, &host, &LockHost::callback), 14);
  EXPECT_TRUE(host.result_trace_has("Unable to release lock while offline"));

  // Status and query are called with zeroed arguments and still end with 14, so a missing remote
  // is an error even when no path was given.
  VeskLockFileStatusArgs status{};
  EXPECT_EQ(vesk_lock_file_status(&record, &status, &host, &LockHost::callback), 14);
  EXPECT_TRUE(host.result_trace_has("Unable to check lock status while offline"));

  VeskLockFileQueryArgs query{};
  EXPECT_EQ(vesk_lock_file_query(&record, &query, &host, &LockHost::callback), 14);
  EXPECT_TRUE(host.result_trace_has("Unable to check lock status while offline"));
}

TEST_F(LockFileOperations, ReleaseReportsTheReleasedFiles) {
  commit_files({"a.txt"});
  const std::vector<std::string> paths{in_tree("a.txt")};
  const auto items = views(paths);
  VeskLockFileReleaseArgs args{};
  args.paths = array_of(items);
  const VeskCommonArgs record = common();
  EXPECT_EQ(vesk_lock_file_release(&record, &args, &host, &LockHost::callback), 0) << host.result().text;
  // One released file gives exactly two events, the opening one and one for the file, so index 1
  // below exists.
  ASSERT_EQ(host.data_types(), (std::vector<uint32_t>{VESK_EVENT_LOCK_FILE_RELEASE_FIRST, VESK_EVENT_LOCK_FILE_RELEASE_LAST}));
  EXPECT_EQ(host.data_events()[1].text, "a.txt");
}

// The filter is only passed on to the service. The answer holds a lock of bob's although the
// filter names ann, and it is still reported: the operation does not filter the answer again.
TEST_F(LockFileOperations, QuerySendsTheFilterAndReportsTheLocksSortedByPath) {
  commit_files({});
  // Given in descending path order, so the ascending order of the events below can only come from
  // the operation's own sorting.
  opener.service->query_answer = {revision::LockRecord{"a/b", kBranch, {}, "ann", 1500},
                                  revision::LockRecord{"a", lock_id_of(0x62), {}, "bob", 0}};
  const std::string owner = "ann";
  const std::string path = in_tree("docs/readme.md");
  VeskLockFileQueryArgs args{};
  args.owner = view(owner);
  args.path = view(path);
  const VeskCommonArgs record = common();
  ASSERT_EQ(vesk_lock_file_query(&record, &args, &host, &LockHost::callback), 0) << host.result().text;

  ASSERT_EQ(opener.service->queries.size(), 1u);
  const auto& query = opener.service->queries[0];
  // A filter the caller left out stays unset in the request, and the current branch is not filled
  // in for it.
  EXPECT_EQ(query.branch, std::nullopt);
  // The owner goes to the service as an id, not as the name the caller gave. The path is made
  // relative to the repository and need not exist there, as the committed state is empty.
  EXPECT_EQ(query.owner, std::optional<std::string>("id-of-ann"));
  EXPECT_EQ(query.path, std::optional<std::string>("docs/readme.md"));

  const auto events = host.data_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, VESK_EVENT_LOCK_FILE_QUERY_BEGIN);
  EXPECT_EQ(events[0].count, 2u);
  EXPECT_EQ(events[1].text, "a");
  EXPECT_EQ(events[1].second, "bob");
  EXPECT_EQ(events[1].locked_at, 0u);
  EXPECT_EQ(events[1].branch, lock_id_of(0x62).bytes);
  EXPECT_EQ(events[2].text, "a/b");
  EXPECT_EQ(events[2].locked_at, 1500u);
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::query", "Received 2 path(s)"));
}

TEST_F(LockFileOperations, QueryRefusals) {
  commit_files({});
  // A sibling of the temporary tree, so it has no path relative to the repository. Nothing is
  // created there.
  const std::string outside = (tree.path().parent_path() / "elsewhere").string();
  const std::string unknown = "no-such-branch";
  struct Case {
    const char* name;
    // Holds views into `outside` and `unknown`, so those strings must outlive the table.
    VeskLockFileQueryArgs args;
    int32_t code;
    std::string message_start;
    std::string trace;
  };
  VeskLockFileQueryArgs outside_args{};
  outside_args.path = view(outside);
  VeskLockFileQueryArgs branch_args{};
  branch_args.branch = view(unknown);
  const std::vector<Case> cases{
      {"outside", outside_args, 31, "invalid path: ", "Invalid path: " + outside},
      {"unknown branch", branch_args, -1, "Invalid branch: ", "Invalid branch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A host for each case keeps the result and trace of one refusal from satisfying the checks of
    // the next.
    LockHost seen;
    const VeskCommonArgs record = common();
    EXPECT_EQ(vesk_lock_file_query(&record, &c.args, &seen, &LockHost::callback), c.code);
    // Searching backwards from position 0 can match only at the very start: the result is 0 when
    // the text begins with the prefix and npos otherwise.
    EXPECT_EQ(seen.result().text.rfind(c.message_start, 0), 0u) << seen.result().text;
    EXPECT_TRUE(seen.result_trace_has(c.trace));
    EXPECT_TRUE(seen.data_events().empty());
  }
  // The service is shared by both cases, so one check after the loop shows that neither refusal
  // came after a query was sent.
  EXPECT_TRUE(opener.service->queries.empty());
}

TEST_F(LockFileOperations, StatusAsksAboutTheHeldPathsAndReportsTheOthers) {
  commit_files({"a.txt", "b.txt"});
  opener.service->holders = {{"b.txt", "ann"}};
  // Four paths lead to two questions: `gone.txt` is not in the state and is dropped, and the last
  // path names the same file as the first. Of the two files asked about only `b.txt` has a holder,
  // so one entry is reported.
  const std::vector<std::string> paths{in_tree("b.txt"), in_tree("gone.txt"), in_tree("a.txt"), "b.txt"};
  const auto items = views(paths);
  VeskLockFileStatusArgs args{};
  args.paths = array_of(items);
  const VeskCommonArgs record = common();
  // The last path is relative to the current directory: the same file as the first.
  const auto previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is restored right after the call.
  // The check in between is an EXPECT because a failing ASSERT would leave the test before the
  // restore.
  std::filesystem::current_path(tree.path());
  EXPECT_EQ(vesk_lock_file_status(&record, &args, &host, &LockHost::callback), 0) << host.result().text;
  std::filesystem::current_path(previous);

  EXPECT_EQ(revision::testing::FakeLockClient::paths_of(opener.service->status_requests),
            (std::vector<std::string>{"a.txt", "b.txt"}));
  for (const auto& resource : opener.service->status_requests.at(0)) EXPECT_EQ(resource.branch, kBranch);
  const auto events = host.data_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, VESK_EVENT_PATH_CHANGED);
  // The dropped path is reported as the caller wrote it, and before the status events, whereas the
  // held file appears relative to the repository.
  EXPECT_EQ(events[0].text, in_tree("gone.txt"));
  EXPECT_EQ(events[1].type, VESK_EVENT_LOCK_FILE_STATUS_BEGIN);
  EXPECT_EQ(events[1].count, 1u);
  EXPECT_EQ(events[2].type, VESK_EVENT_LOCK_FILE_STATUS_ENTRY);
  EXPECT_EQ(events[2].text, "b.txt");
  EXPECT_EQ(events[2].second, "ann");
  EXPECT_EQ(events[2].locked_at, 9u);
  // This counts the arguments as given, including the duplicate and the missing one.
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::status", "Inspecting 4 path(s)"));
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::status",
                          "Ignoring invalid path, not found in repository: " + in_tree("gone.txt")));
  EXPECT_TRUE(host.logged(2, "vesk_revision::lock::file::status", "Received 1 path(s)"));
}

TEST_F(LockFileOperations, StatusInBatchesFailsWhenOneFails) {
  std::vector<std::string> files;
  // Three digits with leading zeros, `f000` to `f249`, make the alphabetical order of the names
  // the same as the numeric one.
  for (int i = 0; i < 250; ++i) files.push_back(fmt::format("f{:03}", i));
  commit_files(files);
  opener.service->failing = {"f100"};
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(in_tree(file));
  // The views are taken only once `paths` is complete, since a growing vector may move its strings
  // and leave earlier views dangling.
  const auto items = views(paths);
  VeskLockFileStatusArgs args{};
  args.paths = array_of(items);
  const VeskCommonArgs record = common();
  // One failing file fails the whole call. The answers of the two other batches are discarded, as
  // no data event is sent.
  EXPECT_EQ(vesk_lock_file_status(&record, &args, &host, &LockHost::callback), -1);
  EXPECT_EQ(host.result().text, "Failed to fetch lock status");
  EXPECT_TRUE(host.logged(5, "vesk_revision::lock::file::status", "Failed to status 1 batch(es) out of 3"));
  std::vector<size_t> sizes;
  for (const auto& request : opener.service->status_requests) sizes.push_back(request.size());
  // The batch sizes are compared without regard to the order in which the requests arrived. 250
  // paths make 100 + 100 + 50, and all three requests were sent despite the failure.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 100, 100}));
  EXPECT_TRUE(host.data_events().empty());
}

}  // namespace
}  // namespace vesk::api::testing::lock_file
