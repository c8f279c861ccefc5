// Taking locks: the resources sent (repository paths on the settled branch, hashed, one per path),
// the batches, the events of the locked and the unlocked paths, the dry run, the paths that are
// refused or filtered, the rollback of a partial acquisition and the missing connection.
#include "revision/lock/acquire_file_locks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/filter/filter.h"
#include "storage/fragment/content_address.h"
#include "lock_fixture.h"

namespace vesk::revision::testing {
namespace {

// Acquisition reports through two event types: the FIRST one opens a list and carries a count and
// an unaffected flag, the LAST one carries a single path. So kPath comes once for each path of the
// list, not once at the end.
constexpr uint32_t kBegin = VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST;
constexpr uint32_t kPath = VESK_EVENT_LOCK_FILE_ACQUIRE_LAST;

class AcquireFileLocks : public LockTest {
 protected:
  // Each call builds a fresh repository context over the same stores, filters and connection, so
  // states and exclusions set up earlier in a test are seen. An empty branch stands for the
  // working copy's current branch, and the owner is always left unset.
  Result<void, error_set::LockFileError> acquire(std::vector<std::string> paths, std::string branch = {},
                                                 LockCallFlags flags = {}, bool connected = true) {
    return run(acquire_file_locks(repo(connected), std::move(paths), std::move(branch), std::nullopt, flags));
  }

  // The three padded digits make byte order equal numeric order, which the dry run test relies on:
  // 250 files run from f000 to f249. Above 1000 files that would stop holding.
  std::vector<std::string> many_files(size_t count) {
    std::vector<std::string> files;
    for (size_t i = 0; i < count; ++i) files.push_back(fmt::format("dir/f{:03}.bin", i));
    return files;
  }
  std::vector<std::string> in_tree_all(const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(in_tree(file));
    return paths;
  }
};

TEST_F(AcquireFileLocks, LocksEachPathOnceAsAHashedResourceOfTheWorkingCopysBranch) {
  make_current({"b.txt", "art/A.png"});
  // b.txt is given twice on purpose: the log counts the 3 inputs, while the request, the list
  // event and the final log count the 2 distinct paths.
  const auto result = acquire({in_tree("b.txt"), in_tree("art/A.png"), in_tree("b.txt")});
  ASSERT_TRUE(result.has_value()) << display_of(result);

  ASSERT_EQ(service->lock_requests.size(), 1u);
  auto sent = service->lock_requests[0];
  // The order of resources within a request is not part of what is tested, so the copy is sorted
  // before it is indexed.
  std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "art/A.png");
  EXPECT_EQ(sent[0].branch, kBranch);
  const std::string text = "art/A.png";
  // The hash covers the bytes of the repository path's text, without a terminator; the file's
  // content plays no part in it.
  EXPECT_EQ(sent[0].hash, storage::content_address(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  EXPECT_EQ(service->owners[0], std::nullopt);
  EXPECT_EQ(lock_connection->requested_for, repository_id);

  // b.txt was given first, yet art/A.png is reported first: events follow path order, not input
  // order.
  const std::vector<SeenLockEvent> expected{list_event(kBegin, 2, 0), path_event(kPath, "art/A.png"),
                                            path_event(kPath, "b.txt")};
  EXPECT_EQ(sinks.events(), expected);
  EXPECT_TRUE(sinks.logged_under(kLockAcquireLogTarget, "Inspecting 3 path(s)"));
  EXPECT_TRUE(sinks.logged_under(kLockAcquireLogTarget, "Locked 2 path(s)"));
}

TEST_F(AcquireFileLocks, PathsTheServiceDidNotLockFollowInASecondList) {
  make_current({"a", "b", "c"});
  // The double answers the request successfully but leaves b out of the records, so this is a path
  // not locked rather than a failed batch.
  service->refused = {"b"};
  const auto result = acquire({in_tree("c"), in_tree("b"), in_tree("a")});
  ASSERT_TRUE(result.has_value()) << display_of(result);
  // Two lists come from one call: count 2 with the flag 0 and its paths a and c, then count 1 with
  // the flag 1 and its path b.
  const std::vector<SeenLockEvent> expected{list_event(kBegin, 2, 0), path_event(kPath, "a"), path_event(kPath, "c"),
                                            list_event(kBegin, 1, 1), path_event(kPath, "b")};
  EXPECT_EQ(sinks.events(), expected);
}

TEST_F(AcquireFileLocks, ANamedBranchIsResolvedAndAStagedFileIsFound) {
  make_current({"old.txt"});
  // new.txt exists only in the staged state, so the lookup would fail if just the current state
  // were searched.
  make_staged({"old.txt", "new.txt"});
  const auto result = acquire({in_tree("new.txt")}, "feature");
  ASSERT_TRUE(result.has_value()) << display_of(result);
  ASSERT_EQ(service->lock_requests.size(), 1u);
  EXPECT_EQ(service->lock_requests[0].at(0).path, "new.txt");
  EXPECT_EQ(service->lock_requests[0].at(0).branch, kFeature);
}

TEST_F(AcquireFileLocks, NothingToLockSucceedsWithoutTheServer) {
  make_current({"ignored.log"});
  ASSERT_TRUE(add_filter_exclusion(filters->ignore, "*.log").has_value());
  // Both an empty input and one whose only path is filtered must end in success. The repository is
  // offline, which would be an error as soon as one path remained to be locked.
  for (const auto& paths : {std::vector<std::string>{}, std::vector<std::string>{in_tree("ignored.log")}}) {
    const auto result = acquire(paths, {}, {}, /*connected=*/false);
    EXPECT_TRUE(result.has_value()) << display_of(result);
  }
  EXPECT_TRUE(sinks.logged(2, "No paths to acquire lock on"));
  EXPECT_TRUE(sinks.logged(2, "Inspecting 0 path(s)"));
  EXPECT_EQ(lock_connection->client_requests, 0);
  // The two calls together emit this one event, so no list event with a count of 0 is sent for
  // either of them.
  const std::vector<SeenLockEvent> expected{path_event(VESK_EVENT_PATH_FILTERED, "ignored.log")};
  EXPECT_EQ(sinks.events(), expected);
}

TEST_F(AcquireFileLocks, ForceLocksAFilteredPath) {
  make_current({"ignored.log"});
  ASSERT_TRUE(add_filter_exclusion(filters->ignore, "*.log").has_value());
  // The first flag is force and the second is dry run. With force the exclusion added above no
  // longer removes the path, and it reaches the service.
  ASSERT_TRUE(acquire({in_tree("ignored.log")}, {}, LockCallFlags{true, false}).has_value());
  EXPECT_EQ(FakeLockClient::paths_of(service->lock_requests), std::vector<std::string>{"ignored.log"});
}

TEST_F(AcquireFileLocks, DryRunListsThePathsInByteOrderAndAsksNoServer) {
  const auto files = many_files(250);
  make_current(files);
  auto paths = in_tree_all(files);
  // Reversed input shows that the sorted event order is produced by the call and not inherited
  // from the caller.
  std::reverse(paths.begin(), paths.end());
  const auto result = acquire(paths, {}, LockCallFlags{false, true}, /*connected=*/false);
  ASSERT_TRUE(result.has_value()) << display_of(result);
  const auto events = sinks.events();
  // One list event and 250 path events make 251, so the paths occupy indexes 1 to 250.
  ASSERT_EQ(events.size(), 251u);
  EXPECT_EQ(events[0], list_event(kBegin, 250, 0));
  EXPECT_EQ(events[1].path, "dir/f000.bin");
  EXPECT_EQ(events[250].path, "dir/f249.bin");
  EXPECT_EQ(lock_connection->client_requests, 0);
}

TEST_F(AcquireFileLocks, RefusedPathsFailBeforeAnyLockIsAsked) {
  make_current({"here.txt"});
  struct Case {
    std::string path;
    error_set::ErrorKind kind;
  };
  const std::string outside = (tree.path().parent_path() / "elsewhere.txt").string();
  // The cases are a name that is not in the state, a path that goes on below a file, and a path
  // next to the working tree instead of inside it.
  const std::vector<Case> cases{
      {in_tree("missing.txt"), error_set::ErrorKind::NodeNotFound},
      {in_tree("here.txt/below"), error_set::ErrorKind::NodeNotFound},
      {outside, error_set::ErrorKind::InvalidPath},
  };
  for (const Case& c : cases) {
    // A good path accompanies each bad one, so the request count checked at the end also proves
    // that the good path is not locked on its own.
    const auto result = acquire({in_tree("here.txt"), c.path});
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error().inner.kind(), c.kind) << c.path;
    EXPECT_TRUE(trace_has(result.error(), "Invalid path: " + c.path)) << display_of(result);
  }
  // The root of the working tree is no node of its own.
  const auto root = acquire({tree.path().string()});
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(display_of(root), "Invalid path: " + tree.path().string());
  EXPECT_TRUE(service->lock_requests.empty());
}

TEST_F(AcquireFileLocks, WithoutAConnectionTheCallFailsAfterThePathsWereChecked) {
  make_current({"a.txt"});
  const auto result = acquire({in_tree("a.txt")}, {}, {}, /*connected=*/false);
  ASSERT_FALSE(result.has_value());
  // a.txt exists and is not filtered, so there is something to lock and the missing connection
  // matters. The displayed text is the inner error; the message about being offline is found only
  // in the trace.
  EXPECT_EQ(result.error().inner.code(), 14);
  EXPECT_EQ(display_of(result), "No remote configured");
  EXPECT_TRUE(trace_has(result.error(), "Unable to acquire lock while offline"));
}

TEST_F(AcquireFileLocks, AFailedBatchOfThreeReleasesEveryGivenPathAndFails) {
  const auto files = many_files(250);
  make_current(files);
  // The path sits in exactly one batch, so one of the three requests fails and the other two
  // succeed.
  service->failing = {"dir/f123.bin"};
  const auto result = acquire(in_tree_all(files));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().inner.code(), -1);
  EXPECT_EQ(display_of(result), "Failed to acquire the lock");

  std::vector<size_t> sizes;
  for (const auto& request : service->lock_requests) sizes.push_back(request.size());
  // Sorted because the batches' order of arrival is not fixed here; 250 paths split into 100, 100
  // and 50.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{50, 100, 100}));
  EXPECT_TRUE(sinks.logged(5, "Failed to lock-acquire 1 batch(es) out of 3"));
  EXPECT_TRUE(sinks.logged(2, "Attempting releasing partial acquired locks."));
  // The rollback releases every given path, the failed batch's included.
  EXPECT_EQ(FakeLockClient::paths_of(service->unlock_requests), FakeLockClient::paths_of(service->lock_requests));
  // A failed acquisition must not announce any list, not even for the two batches that were locked
  // for a while.
  for (const auto& event : sinks.events()) EXPECT_NE(event.type, kBegin);
}

TEST_F(AcquireFileLocks, WhenEveryBatchFailsNothingIsReleased) {
  make_current({"a.txt"});
  service->failing = {"a.txt"};
  const auto result = acquire({in_tree("a.txt")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_of(result), "Failed to acquire the lock");
  EXPECT_TRUE(sinks.logged(5, "Failed to lock-acquire 1 batch(es) out of 1"));
  // With one batch in total and that one failed, no lock was obtained, so the rollback seen with
  // three batches must not run.
  EXPECT_TRUE(service->unlock_requests.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
