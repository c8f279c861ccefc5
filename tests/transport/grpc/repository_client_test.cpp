/*
 * Exercises the repository client end to end against a loopback server, checking both what goes
 * over the wire and what the caller gets back. The fixture opens a channel, gives the client an
 * authorizer with fixed tokens and keeps handles to all of them. A test installs a handler on the
 * server or scripts a failing status, runs one client coroutine to completion, then compares the
 * typed result with the expected value and parses the recorded calls to check the request. Ids and
 * addresses come from small seeds, so a mixed-up field shows as a mismatch.
 */
#include "transport/grpc/repository_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "transport/grpc/loopback_revision_repository.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using testing::FixedAuthorizer;
using testing::LoopbackRevisionRepository;
using transport::testing::failure_text;
namespace repo = vesk::repository::v1;

// Fills the id with consecutive bytes from the seed: seed 1 gives 1, 2, 3 and so on. Different
// seeds differ at each position, and a seed of 1 or 2 can't be confused with the all-zero default
// id that some tests expect.
base::Id16 seeded_id16(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i);
  return id;
}
// Same pattern as seeded_id16, for the longer address type, so a swapped expected and new address
// is noticed.
base::Address seeded_address(uint8_t seed) {
  base::Address out;
  for (size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<uint8_t>(seed + i);
  return out;
}
std::string wire_bytes(const base::Id16& id) { return base::id16_to_shared_bytes(id); }
std::string wire_bytes(const base::Address& a) { return base::address32_to_shared_bytes(a); }

// A catalogue record as the server sends it, with the fields the client drops filled in too.
vesk::common::v1::Repository record(const std::string& name, std::string id, std::string metadata) {
  // Id and metadata arrive as raw strings instead of typed values, so a test can send fields that
  // are empty, too short or too long.
  vesk::common::v1::Repository repository;
  repository.set_name(name);
  repository.set_id(std::move(id));
  repository.set_metadata(std::move(metadata));
  repository.set_description("kept in the metadata blob");
  repository.set_created(1700);
  return repository;
}

class RepositoryClientTest : public ::testing::Test {
 protected:
  // The order matters: the client is built from the open channel and the authorizer. A fatal
  // assertion here makes GoogleTest skip the test body, so no test runs with a null channel.
  void SetUp() override {
    auto holder = base::block_on(get_grpc_channel(server.url(), {}, false));
    ASSERT_TRUE(holder) << failure_text(holder);
    channel = *holder;
    // The test keeps its own pointer to the authorizer in order to read the number of walks later.
    // The three tokens have different texts, so a header shows which one was sent.
    authorizer = std::make_shared<FixedAuthorizer>(AuthorizedTokens{"user", "repo", "me"});
    AuthorizationInputs inputs{authorizer, "", "", RepositoryId{}, std::chrono::hours(1)};
    client = base::block_on(connect_repository_client(channel, inputs));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Blocks the test thread until the coroutine finishes, so the server's recorded calls can be
    // examined straight afterwards.
    return base::block_on(std::move(work));
  }

  // Declared first and therefore destroyed last: the client and the channel release their
  // references before the server goes away.
  LoopbackRevisionRepository server;
  SharedGrpcChannel channel;
  std::shared_ptr<FixedAuthorizer> authorizer;
  SharedRepositoryClient client;
};

TEST_F(RepositoryClientTest, CreateSendsTheRepositoryWithTheUserTokenAlone) {
  // The handler echoes the name and id it received, so the comparison of the result also covers
  // the trip to the server; only the metadata address is chosen here.
  server.repository.repository_create = [](auto&, const repo::RepositoryCreateRequest& q,
                                           repo::RepositoryCreateResponse& r) {
    *r.mutable_repository() = record(q.name(), q.id(), wire_bytes(seeded_address(3)));
    return ::grpc::Status::OK;
  };
  auto created = run(client->repository_create(seeded_id16(1), "game", "", seeded_id16(2), "main", "", 1700000000000));
  ASSERT_TRUE(created) << failure_text(created);
  EXPECT_EQ(*created, (RemoteRepository{"game", seeded_id16(1), seeded_address(3)}));

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto request = calls[0].parsed<repo::RepositoryCreateRequest>();
  EXPECT_EQ(request.id(), wire_bytes(seeded_id16(1)));
  EXPECT_EQ(request.name(), "game");
  EXPECT_EQ(request.default_branch_id(), wire_bytes(seeded_id16(2)));
  EXPECT_EQ(request.default_branch_name(), "main");
  EXPECT_TRUE(request.has_creator());  // written even when empty
  // The headers are a multimap, and a lookup would return just one entry. Counting first rules out
  // a second authorization header carrying the "repo" token.
  EXPECT_EQ(calls[0].headers.count("authorization"), 1u);
  EXPECT_EQ(calls[0].headers.find("authorization")->second, "Bearer user");
  // Creating a repository is not scoped to an existing one, so neither of these headers may be
  // present.
  EXPECT_EQ(calls[0].headers.count("vesk-partition-bin"), 0u);
  EXPECT_EQ(calls[0].headers.count("zub-repository-id-bin"), 0u);
}

// No create handler is installed, so the call succeeds with a reply that has no repository in it.
// The client must report that as Internal instead of returning an empty record.
TEST_F(RepositoryClientTest, CreateAnsweredWithoutARepositoryFails) {
  auto created = run(client->repository_create(seeded_id16(1), "game", "a game", seeded_id16(2), "main", "ana", 0));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(created.error()), "RepositoryCreate response missing repository");
}

// An id wins when both are given, and a name that is present but empty still counts as a lookup by
// name. Only an absent optional means "not specified".
TEST_F(RepositoryClientTest, GetPrefersTheIdAndCountsAnEmptyNameAsAName) {
  server.repository.repository_get = [](auto&, const repo::RepositoryGetRequest&, repo::RepositoryGetResponse& r) {
    *r.mutable_repository() = record("game", wire_bytes(seeded_id16(1)), wire_bytes(seeded_address(3)));
    return ::grpc::Status::OK;
  };
  struct Case {
    std::optional<base::Id16> id;
    std::optional<std::string> name;
    // The lookup is a oneof, so its case tells a name set to "" from no name at all, which the
    // string value alone could not.
    repo::RepositoryGetRequest::LookupCase sent;
    std::string sent_value;
  };
  const Case cases[] = {
      {seeded_id16(1), "game", repo::RepositoryGetRequest::kId, wire_bytes(seeded_id16(1))},
      {std::nullopt, "game", repo::RepositoryGetRequest::kName, "game"},
      {std::nullopt, "", repo::RepositoryGetRequest::kName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent_value);
    auto found = run(client->repository_get(c.id, c.name));
    ASSERT_TRUE(found) << failure_text(found);
    EXPECT_EQ(*found, (RemoteRepository{"game", seeded_id16(1), seeded_address(3)}));
    // Calls pile up across the loop, so the last one belongs to the current case.
    const auto request = server.calls().back().parsed<repo::RepositoryGetRequest>();
    ASSERT_EQ(request.lookup_case(), c.sent);
    EXPECT_EQ(c.sent == repo::RepositoryGetRequest::kId ? request.id() : request.name(), c.sent_value);
  }
}

// The argument check comes before any network use; the empty call list proves that no request left
// the client.
TEST_F(RepositoryClientTest, GetWithoutIdOrNameFailsWithoutContactingTheServer) {
  auto found = run(client->repository_get(std::nullopt, std::nullopt));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(found.error()), "query: No query parameters specified");
  EXPECT_TRUE(server.calls().empty());
}

// The reply lacks a repository just as in the create test, but for a lookup this means NotFound,
// not Internal.
TEST_F(RepositoryClientTest, GetAnsweredWithoutARepositoryIsNotFound) {
  auto found = run(client->repository_get(seeded_id16(1), std::nullopt));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().inner.kind(), error_set::ErrorKind::NotFound);
}

// Covers fields of the wrong length. The id is cut to 10 bytes, too few for an Id16, and reads as
// the all-zero id. The address has "tail" appended, and those 4 extra bytes are ignored. Neither
// makes the call fail.
TEST_F(RepositoryClientTest, FixedSizeFieldsAreReadFromTheirLeadingBytes) {
  server.repository.repository_get = [](auto&, const repo::RepositoryGetRequest&, repo::RepositoryGetResponse& r) {
    *r.mutable_repository() = record("game", wire_bytes(seeded_id16(1)).substr(0, 10), wire_bytes(seeded_address(3)) + "tail");
    return ::grpc::Status::OK;
  };
  server.repository.repository_metadata_get = [](auto&, const repo::RepositoryMetadataGetRequest& q,
                                                 repo::RepositoryMetadataGetResponse& r) {
    // For any other id the metadata stays unset; the client reads that as the zero address and
    // still reports success, as the lookup with seed 2 shows.
    if (q.id() == wire_bytes(seeded_id16(1))) r.set_metadata(wire_bytes(seeded_address(4)));
    return ::grpc::Status::OK;
  };
  auto found = run(client->repository_get(std::nullopt, "game"));
  ASSERT_TRUE(found) << failure_text(found);
  EXPECT_EQ(*found, (RemoteRepository{"game", base::Id16{}, seeded_address(3)}));

  auto known = run(client->repository_metadata_get(seeded_id16(1)));
  ASSERT_TRUE(known) << failure_text(known);
  EXPECT_EQ(*known, seeded_address(4));
  auto empty = run(client->repository_metadata_get(seeded_id16(2)));
  ASSERT_TRUE(empty) << failure_text(empty);
  EXPECT_EQ(*empty, base::Address{});
}

std::vector<std::string> names(const std::vector<RemoteRepository>& repositories) {
  std::vector<std::string> out;
  for (const auto& repository : repositories) out.push_back(repository.name);
  return out;
}

// The stream carries "game", an empty message and "tools". The empty one adds no entry and doesn't
// end the listing, so "tools" lands at index 1.
TEST_F(RepositoryClientTest, ListKeepsTheServersOrderAndSkipsMessagesWithoutARepository) {
  server.repository.repository_list = [](const repo::RepositoryListRequest&,
                                         ::grpc::ServerWriter<repo::RepositoryListResponse>& w) {
    repo::RepositoryListResponse message;
    *message.mutable_repository() = record("game", wire_bytes(seeded_id16(1)), "");
    w.Write(message);
    w.Write(repo::RepositoryListResponse());
    *message.mutable_repository() = record("tools", wire_bytes(seeded_id16(2)), "");
    w.Write(message);
    return ::grpc::Status::OK;
  };
  auto listed = run(client->repository_list());
  ASSERT_TRUE(listed) << failure_text(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"game", "tools"}));
  EXPECT_EQ((*listed)[1].id, seeded_id16(2));
  EXPECT_EQ(server.calls().back().request, "");  // nothing set in the request
}

// The first listing delivers "old" and "stale" before ending with an overload status; the second
// delivers "game" and ends well. The result must be "game" alone: entries collected before a retry
// are thrown away, or they would be mixed with the new ones.
TEST_F(RepositoryClientTest, ListEndedByAnOverloadIsListedAgainFromScratch) {
  int listings = 0;
  server.repository.repository_list = [&listings](const repo::RepositoryListRequest&,
                                                  ::grpc::ServerWriter<repo::RepositoryListResponse>& w) {
    repo::RepositoryListResponse message;
    // The counter is raised on entry, so only the first listing takes the failing path, and its
    // final value of 2 shows there was exactly one retry.
    const bool first = ++listings == 1;
    for (const char* name : first ? std::vector{"old", "stale"} : std::vector{"game"}) {
      *message.mutable_repository() = record(name, "", "");
      w.Write(message);
    }
    return first ? ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy") : ::grpc::Status::OK;
  };
  auto listed = run(client->repository_list());
  ASSERT_TRUE(listed) << failure_text(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"game"}));
  EXPECT_EQ(listings, 2);
}

// The client decides whether its write took effect by comparing the address in the reply with the
// new one it sent. With new address 2, a reply of 2 means applied, and a reply of 8 means another
// value is current. A reply without metadata means not applied, with the zero address as current.
TEST_F(RepositoryClientTest, MetadataSetReportsWhetherTheNewAddressWasApplied) {
  // Captured by reference, so a single handler serves all the cases as the loop changes this
  // value.
  std::optional<base::Address> answer;
  server.repository.repository_metadata_set = [&answer](auto&, const repo::RepositoryMetadataSetRequest&,
                                                        repo::RepositoryMetadataSetResponse& r) {
    if (answer) r.set_metadata(wire_bytes(*answer));
    return ::grpc::Status::OK;
  };
  struct Case {
    std::optional<base::Address> answer;
    bool applied;
    base::Address current;
  };
  const Case cases[] = {
      {seeded_address(2), true, seeded_address(2)},
      {seeded_address(8), false, seeded_address(8)},
      {std::nullopt, false, base::Address{}},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    auto outcome = run(client->repository_metadata_set(seeded_id16(1), seeded_address(5), seeded_address(2)));
    ASSERT_TRUE(outcome) << failure_text(outcome);
    EXPECT_EQ(outcome->applied, c.applied);
    EXPECT_EQ(outcome->current, c.current);
  }
  // Each case sends the same request, so checking the last is enough. Expected (seed 5) and new
  // (seed 2) differ, which would expose the two fields being swapped.
  const auto request = server.calls().back().parsed<repo::RepositoryMetadataSetRequest>();
  EXPECT_EQ(request.id(), wire_bytes(seeded_id16(1)));
  EXPECT_EQ(request.expected_metadata(), wire_bytes(seeded_address(5)));
  EXPECT_EQ(request.metadata(), wire_bytes(seeded_address(2)));
}

// The script ends only the first call with UNAVAILABLE. The client reconnects, which takes the
// channel from generation 1 to 2, then sends the delete again and reaches the handler.
TEST_F(RepositoryClientTest, DisconnectedDeleteReconnectsAndIsSentAgain) {
  server.repository.repository_delete = [](auto&, const repo::RepositoryDeleteRequest&,
                                           repo::RepositoryDeleteResponse& r) {
    *r.mutable_repository() = record("gone", "", "");
    return ::grpc::Status::OK;
  };
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone")});
  auto deleted = run(client->repository_delete(seeded_id16(1)));
  ASSERT_TRUE(deleted) << failure_text(deleted);
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The resent request must still carry the id, so the message has to survive the first attempt.
  EXPECT_EQ(calls[1].parsed<repo::RepositoryDeleteRequest>().id(), wire_bytes(seeded_id16(1)));
  EXPECT_EQ(channel->generation.load(), 2u);
  // The tokens obtained for the first attempt are reused: a reconnection does not cause another
  // identity walk.
  EXPECT_EQ(authorizer->walks.load(), 1);
}

// The server stays up throughout, so the reconnection fails purely because generation 0 marks the
// channel as given up. The caller gets Disconnected, and the single recorded call shows that the
// delete was not sent again.
TEST_F(RepositoryClientTest, FailedReconnectIsTheOperationsError) {
  channel->generation.store(0);  // the channel gave up reconnecting for good
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone")});
  auto deleted = run(client->repository_delete(seeded_id16(1)));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().inner.kind(), error_set::ErrorKind::Disconnected);
  EXPECT_EQ(server.calls().size(), 1u);
}

}  // namespace
}  // namespace vesk::transport::grpc
