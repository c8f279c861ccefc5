/*
 * Looks up branches on a scripted server and checks the record or error that comes back. Both
 * fetch_remote_branch and ensure_remote_branch_exists first get a service client from the
 * connection and then ask the server, which answers from by_id or fails as its failure field says.
 * A failed lookup keeps its kind in the fetch but becomes BranchNotFound in the ensure, while
 * failing to get the client keeps its kind in both.
 */
#include "revision/branch/remote_branch.h"

#include <gtest/gtest.h>

#include "branch_fixture.h"

namespace vesk::revision::testing {
namespace {

using error_set::ErrorKind;

constexpr std::string_view kConnectContext = "Failed to connect to remote revision service";

class RemoteBranch : public BranchTest {};

TEST_F(RemoteBranch, FetchReturnsTheServersRecordUnderTheRequestedId) {
  // The record's own id is left zero, so the id 1 expected in the result can only come from the
  // request.
  server->by_id[id_of(1)] = RemoteBranchInfo{base::Id16{}, address_of(2), address_of(3), true};
  auto fetched = run(fetch_remote_branch(connection, repository_id, id_of(1)));
  ASSERT_TRUE(fetched) << failure_of(fetched).second;
  EXPECT_EQ(*fetched, (ResolvedBranch{false, true, id_of(1), address_of(2), address_of(3)}));
  EXPECT_EQ(connection->requested_for, repository_id);
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0].id, id_of(1));
}

TEST_F(RemoteBranch, FetchFailuresMapByKind) {
  const struct {
    std::optional<ErrorKind> server_failure;  // none: the server does not know the branch
    ErrorKind kind;
    std::string text;
    size_t messages;
  } cases[] = {
      {std::nullopt, ErrorKind::BranchNotFound, base::id16_to_hex_string(id_of(0xEE)), 0},
      {ErrorKind::Disconnected, ErrorKind::Disconnected, "", 2},
      {ErrorKind::Internal, ErrorKind::Internal, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // An empty failure lets the server answer normally, and as by_id holds nothing in this test,
    // the branch is simply unknown.
    server->failure = c.server_failure;
    auto fetched = run(fetch_remote_branch(connection, repository_id, id_of(0xEE)));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().inner.kind(), c.kind);
    // The text is compared only where it carries the branch id; the other rows leave it empty and
    // unchecked.
    if (c.kind == ErrorKind::BranchNotFound) {
      EXPECT_EQ(fetched.error().inner.text(), c.text);
    }
    EXPECT_EQ(trace_count(fetched.error(), kFailedToGetInformationFromRemote), c.messages);
  }
}

TEST_F(RemoteBranch, EnsureGivesTheServersHeadAndTurnsEveryLookupFailureIntoBranchNotFound) {
  server->by_id[id_of(1)] = RemoteBranchInfo{id_of(1), address_of(7), address_of(8), false};
  EXPECT_EQ(run(ensure_remote_branch_exists(connection, repository_id, id_of(1))), address_of(7));

  for (std::optional<ErrorKind> failure : {std::optional<ErrorKind>(), std::optional(ErrorKind::Disconnected),
                                           std::optional(ErrorKind::Internal)}) {
    server->failure = failure;
    auto ensured = run(ensure_remote_branch_exists(connection, repository_id, id_of(2)));
    // The cause is dropped on purpose of the contract checked here: a caller of the ensure cannot
    // tell a lost connection from an absent branch.
    EXPECT_EQ(failure_of(ensured), std::pair(ErrorKind::BranchNotFound, base::id16_to_hex_string(id_of(2))));
  }
}

TEST_F(RemoteBranch, OnlyAFailureToMakeTheServiceClientKeepsItsKind) {
  connection->no_service = true;
  auto fetched = run(fetch_remote_branch(connection, repository_id, id_of(1)));
  auto ensured = run(ensure_remote_branch_exists(connection, repository_id, id_of(1)));
  for (const auto* error : {&fetched.error(), &ensured.error()}) {
    EXPECT_EQ(error->inner.kind(), ErrorKind::NotSupported);
    EXPECT_TRUE(trace_has(*error, kConnectContext));
  }
  // No request was recorded by either call, so the error arises before any lookup, which is why
  // the ensure does not turn it into BranchNotFound.
  EXPECT_TRUE(server->requests.empty());
}

}  // namespace
}  // namespace vesk::revision::testing
