// Releasing locks: the resources sent, the events of the released paths, the release that releases
// nothing, partial and complete batch failures, forced releases of deleted files and of every lock a
// query returns, the owner filter, the dry run and the missing connection.
#include "revision/lock/release_file_locks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lock_fixture.h"

namespace vesk::revision::testing {
namespace {

// Drives release_file_locks against the fixture's fake lock service and checks both ends: the
// unlock requests and queries that reach the service, and the events and log lines that reach the
// sinks. A test first builds the current revision with make_current, then sets how the service or
// connection answers, and only then calls release, since the call reads all of that state. A
// release that succeeds reports one opening event with two counts, followed by one event per
// released path. The last test skips the setup because the missing connection decides the result
// first.
constexpr uint32_t kReleaseBegin = VESK_EVENT_LOCK_FILE_RELEASE_FIRST;
constexpr uint32_t kReleasePath = VESK_EVENT_LOCK_FILE_RELEASE_LAST;

class ReleaseFileLocks : public LockTest {
 protected:
  // Runs the call to its end with everything but the paths defaulted. In LockCallFlags the first
  // value is force and the second the dry run. The empty string passed after the paths stays empty
  // in every test, and the resources checked still carry kBranch.
  Result<void, error_set::LockFileError> release(std::vector<std::string> paths, LockCallFlags flags = {},
                                                 std::string owner = {}, std::string owner_id = {},
                                                 bool connected = true) {
    return run(release_file_locks(repo(connected), std::move(paths), std::string(), std::move(owner),
                                  std::move(owner_id), flags));
  }
};

TEST_F(ReleaseFileLocks, ReleasedPathsAreReportedInByteOrder) {
  make_current({"z.txt", "a/b.txt", "a.txt"});
  // Four paths go in unsorted with z.txt twice; the duplicate collapses, so three resources are
  // sent and the counts below are 3.
  const auto result = release({in_tree("z.txt"), in_tree("a/b.txt"), in_tree("a.txt"), in_tree("z.txt")});
  ASSERT_TRUE(result.has_value()) << display_of(result);
  EXPECT_EQ(FakeLockClient::paths_of(service->unlock_requests), (std::vector<std::string>{"a.txt", "a/b.txt", "z.txt"}));
  for (const auto& resource : service->unlock_requests.at(0)) EXPECT_EQ(resource.branch, kBranch);
  const std::vector<SeenLockEvent> expected{list_event(kReleaseBegin, 3, 0), path_event(kReleasePath, "a.txt"),
                                            path_event(kReleasePath, "a/b.txt"), path_event(kReleasePath, "z.txt")};
  EXPECT_EQ(sinks.events(), expected);
  EXPECT_TRUE(sinks.logged_under(kLockReleaseLogTarget, "Unlocking 3 path(s)"));
  EXPECT_TRUE(sinks.logged_under(kLockReleaseLogTarget, "Unlocked 3 path(s)"));
  // Explicit paths are released without asking the service which locks exist.
  EXPECT_TRUE(service->queries.empty());
}

TEST_F(ReleaseFileLocks, AReleaseThatReleasesNothingSaysSo) {
  make_current({"a.txt"});
  // A refused path is an answer from the service, not an error: the call still succeeds and the
  // path moves to the second count of the opening event.
  service->refused = {"a.txt"};
  ASSERT_TRUE(release({in_tree("a.txt")}).has_value());
  EXPECT_EQ(sinks.events(), std::vector<SeenLockEvent>{list_event(kReleaseBegin, 0, 1)});
}

TEST_F(ReleaseFileLocks, OneFailedBatchOfThreeStillSucceedsWithTheOthersPaths) {
  std::vector<std::string> files;
  std::vector<std::string> paths;
  // 250 paths make three batches of 100, 100 and 50.
  for (int i = 0; i < 250; ++i) {
    files.push_back(fmt::format("f{:03}", i));
    paths.push_back(in_tree(files.back()));
  }
  make_current(files);
  // One failing path takes its whole batch down, so its neighbours are not released either.
  service->failing = {"f007"};
  const auto result = release(paths);
  ASSERT_TRUE(result.has_value()) << display_of(result);
  EXPECT_TRUE(sinks.logged(5, "Failed to lock-release 1 batch(es) out of 3"));
  // Batches are cut in the pending set's order: the failed one holds 100 or 50 paths.
  size_t failed_size = 0;
  for (const auto& request : service->unlock_requests) {
    for (const auto& resource : request) {
      if (resource.path == "f007") failed_size = request.size();
    }
  }
  const auto events = sinks.events();
  ASSERT_FALSE(events.empty());
  // With a failed batch of 100 the count is 150 and there are 151 events; with one of 50 it is 200
  // and 201. The lost paths are not added to the second count.
  EXPECT_EQ(events[0], list_event(kReleaseBegin, 250 - failed_size, 0));
  EXPECT_EQ(events.size(), 251 - failed_size);
  for (const auto& event : events) EXPECT_NE(event.path, "f007");
}

TEST_F(ReleaseFileLocks, WhenEveryBatchFailsTheCallFails) {
  make_current({"a.txt"});
  // The only batch fails, so there is no partial success to report and not even the opening event
  // is sent.
  service->failing = {"a.txt"};
  const auto result = release({in_tree("a.txt")});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().inner.code(), -1);
  EXPECT_EQ(display_of(result), "Failed to release the lock");
  EXPECT_TRUE(sinks.events().empty());
}

TEST_F(ReleaseFileLocks, ADeletedFileNeedsForce) {
  make_current({"kept.txt"});
  // The path is absent from the current revision, so the call stops before any request is sent.
  const auto refused = release({in_tree("gone.txt")});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display_of(refused), "Invalid path: " + in_tree("gone.txt"));
  EXPECT_TRUE(sinks.logged(5, "Path not found in repository. Use --force if file was deleted while being locked."));
  EXPECT_TRUE(service->unlock_requests.empty());

  ASSERT_TRUE(release({in_tree("gone.txt")}, LockCallFlags{true, false}).has_value());
  EXPECT_EQ(FakeLockClient::paths_of(service->unlock_requests), std::vector<std::string>{"gone.txt"});
}

TEST_F(ReleaseFileLocks, WithoutPathsOnlyForceReleasesAndThenEveryQueriedLock) {
  make_current({});
  // The first lock lies on another branch than kBranch, which lets the final check show that the
  // unlock takes the call's branch and not the record's.
  service->query_answer = {LockRecord{"x/y", id_of(0x77), {}, "them", 1}, LockRecord{"w", kBranch, {}, "them", 2}};
  // No paths and no force is a success that only logs.
  ASSERT_TRUE(release({}).has_value());
  EXPECT_TRUE(sinks.logged(2, "No paths to release lock on"));
  EXPECT_TRUE(service->queries.empty());

  ASSERT_TRUE(release({}, LockCallFlags{true, false}, "ann").has_value());
  ASSERT_EQ(service->queries.size(), 1u);
  EXPECT_EQ(service->queries[0].branch, kBranch);
  // The owner name is turned into an id before the query is sent.
  EXPECT_EQ(service->queries[0].owner, std::optional<std::string>("id-of-ann"));
  EXPECT_EQ(service->queries[0].path, std::nullopt);
  EXPECT_EQ(FakeLockClient::paths_of(service->unlock_requests), (std::vector<std::string>{"w", "x/y"}));
  for (const auto& resource : service->unlock_requests.at(0)) EXPECT_EQ(resource.branch, kBranch);
}

TEST_F(ReleaseFileLocks, AnOwnerIdWinsOverTheOwnerName) {
  make_current({});
  ASSERT_TRUE(release({}, LockCallFlags{true, false}, "ann", "u-17").has_value());
  ASSERT_EQ(service->queries.size(), 1u);
  EXPECT_EQ(service->queries[0].owner, std::optional<std::string>("u-17"));
  // A given id makes the name lookup unnecessary, so "ann" is never looked up.
  EXPECT_TRUE(lock_connection->looked_up.empty());
}

TEST_F(ReleaseFileLocks, AnOwnerThatCannotBeLookedUpFailsTheCall) {
  make_current({"a.txt"});
  // The owner is resolved even when paths are given, and a failure there stops the call before
  // anything is unlocked.
  lock_connection->fail_user_lookup = true;
  const auto result = release({in_tree("a.txt")}, {}, "ann");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().inner.code(), 12);
  EXPECT_TRUE(trace_has(result.error(), "Failed to resolve user id from user name"));
  EXPECT_TRUE(service->unlock_requests.empty());
}

TEST_F(ReleaseFileLocks, DryRunListsWhatWouldBeReleased) {
  make_current({"b", "a"});
  ASSERT_TRUE(release({in_tree("b"), in_tree("a")}, LockCallFlags{false, true}).has_value());
  // The events match those of a real release, count and order included, so only the empty request
  // list tells the two apart.
  const std::vector<SeenLockEvent> expected{list_event(kReleaseBegin, 2, 0), path_event(kReleasePath, "a"), path_event(kReleasePath, "b")};
  EXPECT_EQ(sinks.events(), expected);
  EXPECT_TRUE(service->unlock_requests.empty());
}

TEST_F(ReleaseFileLocks, WithoutAConnectionNothingElseIsLookedAt) {
  // Empty paths without force would succeed when connected, so the error shows that the connection
  // is checked first, for a dry run too.
  for (const LockCallFlags flags : {LockCallFlags{}, LockCallFlags{false, true}}) {
    const auto result = release({}, flags, {}, {}, /*connected=*/false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().inner.code(), 14);
    EXPECT_TRUE(trace_has(result.error(), "Unable to release lock while offline"));
  }
}

}  // namespace
}  // namespace vesk::revision::testing
