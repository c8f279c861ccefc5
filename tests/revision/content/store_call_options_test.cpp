/*
 * Checks how a repository's switches and the settings of the running call become options for the
 * store, and how a session source deals with sessions. Options are worked out anew on each
 * request, so a change of call settings shows in the next one. A source starts its session on
 * first use, shares it until it is reset, and then starts another; the fake connection counts
 * sessions and clearings.
 */
#include <gtest/gtest.h>

#include "revision/content/remote_session_source.h"
#include "revision/content/store_call_options.h"
#include "content_fixture.h"

namespace vesk::revision {
namespace {

using testing::CallSettingsScope;
using testing::run;

class StoreCallOptionsTest : public testing::ContentTest {};

// Compares field by field, so a new option goes unnoticed by the defaults test until it is added
// here.
bool same_options(const storage::StoreOptions& a, const storage::StoreOptions& b) {
  return a.max_size == b.max_size && a.exact_match == b.exact_match && a.decompress == b.decompress &&
         a.verify == b.verify && a.use_local == b.use_local && a.use_remote == b.use_remote &&
         a.local_cache == b.local_cache && a.direct_write == b.direct_write && a.direct_io == b.direct_io &&
         a.sync_writes == b.sync_writes && a.alternate_get == b.alternate_get;
}

TEST_F(StoreCallOptionsTest, ARepositoryAsOpenedGivesTheDefaults) {
  auto repo = repository(true);
  EXPECT_TRUE(same_options(make_store_options(*repo), storage::StoreOptions{}));
  EXPECT_EQ(store_write_options(repo).remote, 0);
}

TEST_F(StoreCallOptionsTest, EachSwitchReachesItsOption) {
  testing::ContextFlags flags{false, false, true, true};
  auto repo = repository(true, flags);
  storage::StoreOptions options = make_store_options(*repo);
  EXPECT_TRUE(options.local_cache);
  EXPECT_TRUE(options.direct_write);
  EXPECT_TRUE(options.direct_io);
  // Flushing does not follow from the repository's switches; it comes from the call settings, and
  // none are active here.
  EXPECT_FALSE(options.sync_writes);
  EXPECT_EQ(store_write_options(repo).remote, 1);
}

TEST_F(StoreCallOptionsTest, TheRunningCallDecidesTheFlush) {
  auto repo = repository(false);
  EXPECT_FALSE(make_store_options(*repo).sync_writes);
  {
    // The setting holds only while this object lives: options made inside the block ask for synced
    // writes, those made before and after it do not.
    CallSettingsScope call({"call-1", true});
    EXPECT_TRUE(make_store_options(*repo).sync_writes);
  }
  EXPECT_FALSE(make_store_options(*repo).sync_writes);
}

TEST_F(StoreCallOptionsTest, ASourceStartsOneSessionForAllItsUsersAndOnlyWhenAsked) {
  CallSettingsScope call({"call-7", false});
  auto repo = repository(true);
  storage::RemoteSource source = make_remote_session_source(repo);
  // Creating the source costs no session; the first request for one starts it, and the second
  // request gets the same.
  EXPECT_EQ(connection->sessions.load(), 0);
  auto first = run(source->get_or_populate_session());
  auto second = run(source->get_or_populate_session());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(connection->sessions.load(), 1);
  EXPECT_EQ(connection->last_call_id(), "call-7");
  // After the reset the source has no session, so the next request raises the count from 1 to 2.
  source->reset_session();
  ASSERT_TRUE(run(source->get_or_populate_session()));
  EXPECT_EQ(connection->sessions.load(), 2);
  // A second source starts its own session on the repository's one connection.
  ASSERT_TRUE(run(make_remote_session_source(repo)->get_or_populate_session()));
  EXPECT_EQ(connection->sessions.load(), 3);
}

TEST_F(StoreCallOptionsTest, AResetOfAStartedSessionEmptiesTheConnectionsSessionTable) {
  CallSettingsScope call({"call-8", false});
  auto repo = repository(true);
  storage::RemoteSource source = make_remote_session_source(repo);
  source->reset_session();
  EXPECT_EQ(connection->cleared.load(), 0) << "nothing was started, so nothing is dropped";
  ASSERT_TRUE(run(source->get_or_populate_session()));
  source->reset_session();
  EXPECT_EQ(connection->cleared.load(), 1);
  // The second reset in a row finds no session and must leave the connection's table alone.
  source->reset_session();
  EXPECT_EQ(connection->cleared.load(), 1) << "the session was already dropped";
  ASSERT_TRUE(run(source->get_or_populate_session()));
  EXPECT_EQ(connection->sessions.load(), 2);
}

TEST_F(StoreCallOptionsTest, ARepositoryWithoutRemoteAnswersNoRemote) {
  auto repo = repository(false);
  // The source can be made without a remote; the error appears only when a session is asked for.
  auto session = run(make_remote_session_source(repo)->get_or_populate_session());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().inner.kind(), error_set::ErrorKind::NoRemote);
}

}  // namespace
}  // namespace vesk::revision
