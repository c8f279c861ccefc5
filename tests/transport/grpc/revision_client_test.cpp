/*
 * Each revision client operation is run against a loopback server to check what it sends, how it
 * converts the answer and how it reacts to failures. The fixture connects a client for each test;
 * a test then installs handlers or queues statuses on the server, runs the operation to its end
 * and inspects the recorded calls. Resending and reconnecting are told apart by three traces: the
 * number of calls, the channel's generation and how often the operation's log line appears. Two
 * conversion helpers are tested directly, without a server.
 */
#include "transport/grpc/revision_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/runtime/join_set.h"
#include "base/runtime/runtime.h"
#include "revision/util/log_capture.h"
#include "transport/grpc/loopback_revision_repository.h"
#include "transport/grpc/revision_wire.h"
#include "transport/support/failure_text.h"

namespace vesk::transport::grpc {
namespace {

using revision::testing::LogCapture;
using testing::FixedAuthorizer;
using testing::LoopbackRevisionRepository;
using transport::testing::failure_text;
namespace rev = vesk::revision::v1;

// client_lines keeps only records with exactly this target. If the client logged under another
// one, the expected lines would be missing.
constexpr std::string_view kTarget = "vesk_transport::grpc::revision_client";
// The ends differ, so a reversed or shortened id does not compare equal. Its hex form is spelled
// out in the branch query test.
const RepositoryId kRevisionRepository = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

// Bytes count up from the seed: id16(1) is 01, 02 and so on up to 10 in hex. A shifted or partly
// copied id therefore differs from the expected one, and different seeds give different ids.
base::Id16 id16(uint8_t seed) {
  base::Id16 id;
  for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(seed + i);
  return id;
}
// Same counting pattern over 32 bytes, so address(2) starts 02 03 and ends with 21 in hex.
base::Address address(uint8_t seed) {
  base::Address out;
  for (size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = static_cast<uint8_t>(seed + i);
  return out;
}
std::string wire(const base::Id16& id) { return base::id16_to_shared_bytes(id); }
std::string wire(const base::Address& a) { return base::address32_to_shared_bytes(a); }
std::string hex(const base::Id16& id) { return base::id16_to_hex_string(id); }
std::string hex(const base::Address& a) { return base::address32_to_hex_string(a); }

std::optional<std::string> header(const testing::ReceivedCall& call, const char* key) {
  auto found = call.headers.find(key);
  return found == call.headers.end() ? std::nullopt : std::optional(found->second);
}

// The client's own log lines, in order.
std::vector<std::string> client_lines(LogCapture& log) {
  std::vector<std::string> out;
  for (auto& record : log.take()) {
    if (record.target == kTarget) out.push_back(std::move(record.message));
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so recorded calls, queued statuses and the
// channel's generation start fresh every time.
class RevisionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = base::block_on(get_grpc_channel(server.url(), {}, false));
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // with a null client.
    ASSERT_TRUE(holder) << failure_text(holder);
    channel = *holder;
    // The tokens have different texts, so a header of "Bearer repo" shows that the repository
    // token was chosen and not the user's.
    authorizer = std::make_shared<FixedAuthorizer>(AuthorizedTokens{"user", "repo", "me"});
    AuthorizationInputs inputs{authorizer, "", "", kRevisionRepository, std::chrono::hours(1)};
    client = base::block_on(connect_revision_client(channel, inputs));
  }

  // Blocks the test thread until the operation is done. The awaitable is moved along because it
  // cannot be copied and can be awaited only once.
  template <class T>
  T run(asio::awaitable<T> work) {
    return base::block_on(std::move(work));
  }

  // Members are destroyed in reverse order, so the fixture lets go of the client and the channel
  // before the server they talk to is torn down.
  LoopbackRevisionRepository server;
  SharedGrpcChannel channel;
  std::shared_ptr<FixedAuthorizer> authorizer;
  SharedRevisionClient client;
};

TEST_F(RevisionClientTest, BranchCreateSendsTheBranchWithTheRepositoryDecoration) {
  server.revision.branch_create = [](auto&, const rev::BranchCreateRequest&, rev::BranchCreateResponse& r) {
    // Four surplus bytes follow the 32-byte address. The client must read the leading 32 and
    // ignore the rest, which the comparison with address(9) proves.
    r.mutable_branch()->set_latest(wire(address(9)) + "tail");
    return ::grpc::Status::OK;
  };
  LogCapture log;
  // A BranchPoint takes the revision first and the branch second, while the log line names the
  // branch first. Four different seeds show any mix-up between the two points.
  const std::vector<BranchPoint> stack = {{address(3), id16(4)}, {address(5), id16(6)}};
  auto latest = run(client->branch_create(id16(1), "feature", "task", "", stack));
  ASSERT_TRUE(latest) << failure_text(latest);
  EXPECT_EQ(*latest, address(9));

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto request = calls[0].parsed<rev::BranchCreateRequest>();
  EXPECT_EQ(request.id(), wire(id16(1)));
  EXPECT_EQ(request.name(), "feature");
  EXPECT_EQ(request.category(), "task");
  EXPECT_TRUE(request.has_creator());  // written even when empty
  ASSERT_EQ(request.stack_size(), 2);
  EXPECT_EQ(request.stack(0).branch_id(), wire(id16(4)));
  EXPECT_EQ(request.stack(0).revision_signature(), wire(address(3)));
  EXPECT_EQ(request.stack(1).branch_id(), wire(id16(6)));

  // The size is passed because the id contains zero bytes; reading it as a C string would stop
  // after the first byte.
  const std::string repository(reinterpret_cast<const char*>(kRevisionRepository.data()), kRevisionRepository.size());
  EXPECT_EQ(header(calls[0], "authorization"), "Bearer repo");
  EXPECT_EQ(header(calls[0], "vesk-partition-bin"), repository);
  EXPECT_EQ(header(calls[0], "zub-repository-id-bin"), repository);

  // Doubled braces are how fmt writes a literal brace, so the line reads "BranchPoint { branch:
  // ..., revision: ... }". The points appear in stack order.
  EXPECT_THAT(client_lines(log),
              ::testing::ElementsAre(fmt::format(
                  "Creating remote branch feature ({}) with stack [BranchPoint {{ branch: {}, revision: {} }}, "
                  "BranchPoint {{ branch: {}, revision: {} }}]",
                  hex(id16(1)), hex(id16(4)), hex(address(3)), hex(id16(6)), hex(address(5)))));
}

TEST_F(RevisionClientTest, AnswersWithoutTheirBranchFailWithInternal) {
  // No handler is installed, so the answer arrives without a branch. A successful status is not
  // enough: the client turns the gap into an Internal error that names the operation.
  auto created = run(client->branch_create(id16(1), "feature", "", "me", {}));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(created.error()), "BranchCreate response missing branch");

  auto found = run(client->branch_get(id16(1), std::nullopt));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_EQ(error_set::traced_to_string(found.error()), "BranchGet response missing branch");
}

TEST_F(RevisionClientTest, BranchGetPrefersTheIdAndFillsInTheRequestedIdWhenTheServerSendsNone) {
  server.revision.branch_get = [](auto&, const rev::BranchGetRequest&, rev::BranchGetResponse& r) {
    // The handler leaves the id unset on purpose, so the id in the result can only come from the
    // client.
    r.mutable_branch()->set_latest(wire(address(2)));
    r.mutable_branch()->set_metadata(wire(address(3)));
    r.mutable_branch()->set_deleted(true);
    return ::grpc::Status::OK;
  };
  struct Case {
    std::optional<base::Id16> id;
    std::optional<std::string> name;
    rev::BranchGetRequest::LookupCase sent;
    std::string sent_value;
    base::Id16 answered_id;
  };
  // With both given, the id is sent and the name is not, as the lookup is a oneof. With neither
  // given, the request is still a name lookup, with an empty name. Only the first row has a
  // requested id to fill in; the others end with the zero id.
  const Case cases[] = {
      {id16(1), "main", rev::BranchGetRequest::kId, wire(id16(1)), id16(1)},
      {std::nullopt, "main", rev::BranchGetRequest::kName, "main", base::Id16{}},
      {std::nullopt, std::nullopt, rev::BranchGetRequest::kName, "", base::Id16{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent_value);
    auto info = run(client->branch_get(c.id, c.name));
    ASSERT_TRUE(info) << failure_text(info);
    EXPECT_EQ(*info, (RemoteBranchInfo{c.answered_id, address(2), address(3), true}));
    const auto request = server.calls().back().parsed<rev::BranchGetRequest>();
    // Checked before the value because reading the unset member of a oneof gives an empty string.
    // In the last row that would match the expected value even if the wrong member had been sent.
    ASSERT_EQ(request.lookup_case(), c.sent);
    EXPECT_EQ(c.sent == rev::BranchGetRequest::kId ? request.id() : request.name(), c.sent_value);
  }
}

TEST_F(RevisionClientTest, BranchGetReadsFixedSizeFieldsFromTheirLeadingBytes) {
  server.revision.branch_get = [](auto&, const rev::BranchGetRequest&, rev::BranchGetResponse& r) {
    // Ten of 16 bytes and 31 of 32 are too short, and such a field becomes all zero instead of
    // partly filled. The metadata has 40 bytes, of which the first 32 are used.
    r.mutable_branch()->set_id(wire(id16(1)).substr(0, 10));
    r.mutable_branch()->set_latest(wire(address(2)).substr(0, 31));
    r.mutable_branch()->set_metadata(wire(address(3)) + "12345678");
    return ::grpc::Status::OK;
  };
  LogCapture log;
  auto info = run(client->branch_get(std::nullopt, "main"));
  ASSERT_TRUE(info) << failure_text(info);
  EXPECT_EQ(*info, (RemoteBranchInfo{base::Id16{}, base::Address{}, address(3), false}));
  const std::string query = fmt::format("Query branch: id[none] / name[\"main\"] in repository {}",
                                        "07000000000000000000000000000009");
  // The second line repeats the query and adds the converted values, so the two short fields are
  // printed as zeros and not as the bytes received.
  EXPECT_THAT(client_lines(log), ::testing::ElementsAre(query, fmt::format("{} complete: ID {} latest {} metadata {}",
                                                                           query, hex(base::Id16{}),
                                                                           hex(base::Address{}), hex(address(3)))));
}

TEST_F(RevisionClientTest, BranchPushSendsItsSwitchesAndAnswersWhatTheServerSent) {
  int pushes = 0;
  // The handler stays installed in the fixture after the test body returns, so no call may reach
  // it once the captured counter is gone.
  server.revision.branch_push = [&pushes](auto&, const rev::BranchPushRequest&, rev::BranchPushResponse& r) {
    r.set_revision_signature(wire(address(4)));
    r.set_revision_number(12);
    r.set_fast_forward_merged(true);
    // Only the first answer carries a message. The second one shows that an unset field becomes
    // nullopt and not an empty string.
    if (++pushes == 1) r.set_message("merged");
    return ::grpc::Status::OK;
  };
  auto first = run(client->branch_push(id16(1), address(2), true, false));
  ASSERT_TRUE(first) << failure_text(first);
  EXPECT_EQ(first->revision_signature, address(4));
  EXPECT_EQ(first->revision_number, 12u);
  EXPECT_TRUE(first->fast_forward_merged);
  EXPECT_EQ(first->message, "merged");
  const auto request = server.calls().back().parsed<rev::BranchPushRequest>();
  EXPECT_EQ(request.branch_id(), wire(id16(1)));
  EXPECT_EQ(request.revision_signature(), wire(address(2)));
  EXPECT_TRUE(request.force());
  EXPECT_FALSE(request.fast_forward_merge());

  auto second = run(client->branch_push(id16(1), address(2), false, true));
  ASSERT_TRUE(second) << failure_text(second);
  EXPECT_EQ(second->message, std::nullopt);
}

TEST_F(RevisionClientTest, StatusesOtherThanOverloadAndDisconnectEndTheCallAtOnce) {
  // A queued status answers the next call in place of a handler. The single recorded call below
  // shows that NOT_FOUND is neither resent nor followed by a reconnect.
  server.script({::grpc::Status(::grpc::StatusCode::NOT_FOUND, "no branch")});
  auto pushed = run(client->branch_push(id16(1), address(2), false, false));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().inner.kind(), error_set::ErrorKind::NotFound);
  EXPECT_EQ(server.calls().size(), 1u);
}

rev::BranchListResponse listed(const std::string& name) {
  rev::BranchListResponse response;
  response.mutable_branch()->set_name(name);
  return response;
}

std::vector<std::string> names(const std::vector<RemoteBranch>& branches) {
  std::vector<std::string> out;
  for (const auto& branch : branches) out.push_back(branch.name);
  return out;
}

TEST_F(RevisionClientTest, BranchListKeepsTheServersOrderAndSkipsMessagesWithoutABranch) {
  server.revision.branch_list = [](const rev::BranchListRequest&, ::grpc::ServerWriter<rev::BranchListResponse>& w) {
    w.Write(listed("main"));
    // A default message has no branch set, which differs from a branch with an empty name. The
    // client skips it, so the result has three names for four messages.
    w.Write(rev::BranchListResponse());
    w.Write(listed("dev"));
    w.Write(listed("fix"));
    return ::grpc::Status::OK;
  };
  auto branches = run(client->branch_list());
  ASSERT_TRUE(branches) << failure_text(branches);
  EXPECT_EQ(names(*branches), (std::vector<std::string>{"main", "dev", "fix"}));
  const auto request = server.calls().back().parsed<rev::BranchListRequest>();
  // A request without any field set serializes to zero bytes, so this covers every field of the
  // message at once.
  EXPECT_EQ(request.ByteSizeLong(), 0u);
}

TEST_F(RevisionClientTest, BranchListAfterAnOverloadMidStreamListsAgainFromTheStart) {
  int listings = 0;
  server.revision.branch_list = [&listings](const rev::BranchListRequest&,
                                            ::grpc::ServerWriter<rev::BranchListResponse>& w) {
    // Both listings send these two before the first one fails. If the client kept what it had
    // read, the result would be main, dev, main, dev, fix.
    w.Write(listed("main"));
    w.Write(listed("dev"));
    if (++listings == 1) return ::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy");
    w.Write(listed("fix"));
    return ::grpc::Status::OK;
  };
  LogCapture log;
  auto branches = run(client->branch_list());
  ASSERT_TRUE(branches) << failure_text(branches);
  EXPECT_EQ(names(*branches), (std::vector<std::string>{"main", "dev", "fix"}));
  EXPECT_EQ(listings, 2);
  // An overload retry stays within its pass: the line is written once.
  EXPECT_THAT(client_lines(log), ::testing::ElementsAre("List branches"));
}

TEST_F(RevisionClientTest, BranchListEndsWithInternalWhenAMessageFailsToDecode) {
  server.revision.branch_list = [](const rev::BranchListRequest&, ::grpc::ServerWriter<rev::BranchListResponse>& w) {
    w.Write(listed("main"));
    w.Write(listed("\xFF"));  // not UTF-8: the client's decoder refuses it
    w.Write(listed("dev"));
    return ::grpc::Status::OK;
  };
  // One undecodable message fails the whole listing: "main", already received, is not handed out
  // as a partial result. The call count below shows that this failure is not resent either.
  auto branches = run(client->branch_list());
  ASSERT_FALSE(branches);
  EXPECT_EQ(branches.error().inner.kind(), error_set::ErrorKind::Internal);
  EXPECT_THAT(error_set::traced_to_string(branches.error()), ::testing::HasSubstr("not UTF-8"));
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST_F(RevisionClientTest, RevisionListSendsItsStartAndReturnsThePageAsSent) {
  server.revision.revision_list = [](::grpc::ServerContext& context, const rev::RevisionListRequest& q,
                                     rev::RevisionListResponse& r) {
    // One handler serves both halves of the test: a start by branch number gets an empty page
    // without the header, a start by signature gets the filled one.
    if (q.start_case() == rev::RevisionListRequest::kSignature) {
      // The strategy travels as initial metadata, which the handler must add before returning,
      // since it goes out ahead of the response.
      context.AddInitialMetadata("x-vesk-revision-list-strategy", "walk back");
      auto* item = r.add_items();
      item->set_number(7);
      item->set_signature(wire(address(1)));
      item->set_metadata(wire(address(2)));
      // The length is needed because the state begins with a zero byte; without it the string
      // would be built empty.
      item->set_state(std::string("\x00\x01\x02", 3));
      // With 31 bytes the signature is too short and reads as the zero address, yet the item still
      // counts as part of the page.
      r.add_items()->set_signature(wire(address(3)).substr(0, 31));
      r.set_signature_backward(wire(address(4)));
    }
    return ::grpc::Status::OK;
  };
  LogCapture log;
  auto empty = run(client->revision_list(ByBranchNumber{id16(5), 3}));
  ASSERT_TRUE(empty) << failure_text(empty);
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->signature_forward, base::Address{});
  EXPECT_EQ(empty->signature_backward, base::Address{});
  const auto by_number = server.calls().back().parsed<rev::RevisionListRequest>();
  ASSERT_EQ(by_number.start_case(), rev::RevisionListRequest::kBranch);
  EXPECT_EQ(by_number.branch().branch_id(), wire(id16(5)));
  EXPECT_EQ(by_number.branch().number(), 3u);
  // No strategy header, no line about it.
  EXPECT_TRUE(client_lines(log).empty());

  auto page = run(client->revision_list(BySignature{address(6)}));
  ASSERT_TRUE(page) << failure_text(page);
  EXPECT_EQ(server.calls().back().parsed<rev::RevisionListRequest>().signature(), wire(address(6)));
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[0].number, 7u);
  EXPECT_EQ(page->items[0].signature, address(1));
  EXPECT_EQ(page->items[0].metadata, address(2));
  EXPECT_EQ(page->items[0].state, (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(page->items[1].signature, base::Address{});
  // The server never set the forward signature, and an unset field reads as the zero address.
  // Callers get no separate sign for a missing link.
  EXPECT_EQ(page->signature_forward, base::Address{});
  EXPECT_EQ(page->signature_backward, address(4));
  EXPECT_THAT(client_lines(log), ::testing::ElementsAre("Revision list strategy: walk back"));
}

TEST(RevisionListStrategy, OnlyHeaderTextIsLoggedAsIs) {
  EXPECT_EQ(revision_list_strategy_text("by-number"), "by-number");
  EXPECT_EQ(revision_list_strategy_text("a\tb c"), "a\tb c");
  // One unsuitable byte replaces the whole text by "unknown"; nothing is cut out or escaped. A tab
  // passes, but a newline, DEL and bytes from 0x80 up do not.
  EXPECT_EQ(revision_list_strategy_text("fast\x80"), "unknown");
  EXPECT_EQ(revision_list_strategy_text("line\n"), "unknown");
  EXPECT_EQ(revision_list_strategy_text("\x7f"), "unknown");
}

TEST(BranchFromWire, MovesTheTextsAndReadsFixedSizeFieldsFromTheirLeadingBytes) {
  vesk::common::v1::Branch branch;
  branch.set_name("main");
  branch.set_category("trunk");
  branch.set_creator("ana");
  branch.set_created(1700);
  // One byte short, so the expected value below has the zero address for it. The deleted flag and
  // the metadata are set as well, but the expected value names neither.
  branch.set_latest(wire(address(2)).substr(0, 31));
  branch.set_deleted(true);
  branch.set_metadata(wire(address(9)));
  auto* point = branch.add_stack();
  // Two bytes too many are ignored. The second point has no signature at all and gets the zero
  // address.
  point->set_branch_id(wire(id16(3)) + "xx");
  point->set_revision_signature(wire(address(4)));
  branch.add_stack()->set_branch_id(wire(id16(5)));

  // The message is moved from, so its texts must not be read after this line.
  const RemoteBranch converted = branch_from_wire(std::move(branch));
  const RemoteBranch expected{"main", "trunk", "ana", {{address(4), id16(3)}, {base::Address{}, id16(5)}},
                              base::Id16{}, base::Address{}, 1700};
  EXPECT_EQ(converted, expected);
}

TEST_F(RevisionClientTest, MetadataSwapReportsWhetherTheNewAddressHolds) {
  // Left empty, it makes the handler send no metadata at all, which the last case needs.
  std::optional<base::Address> answer;
  server.revision.branch_metadata_set = [&answer](auto&, const rev::BranchMetadataSetRequest&,
                                                  rev::BranchMetadataSetResponse& r) {
    if (answer) r.set_metadata(wire(*answer));
    return ::grpc::Status::OK;
  };
  struct Case {
    std::optional<base::Address> answer;
    BranchMetadataSwap expected;
  };
  // Each case asks to replace address(5) by address(2). An answer of address(2) means the swap
  // holds, address(8) means another value is in place and is reported as current, and no answer
  // counts as not updated with a zero address.
  const Case cases[] = {
      {address(2), {true, address(2)}},
      {address(8), {false, address(8)}},
      {std::nullopt, {false, base::Address{}}},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    auto swap = run(client->branch_metadata_set(id16(1), address(5), address(2)));
    ASSERT_TRUE(swap) << failure_text(swap);
    EXPECT_EQ(swap->updated, c.expected.updated);
    EXPECT_EQ(swap->current, c.expected.current);
  }
  const auto request = server.calls().back().parsed<rev::BranchMetadataSetRequest>();
  EXPECT_EQ(request.id(), wire(id16(1)));
  EXPECT_EQ(request.expected_metadata(), wire(address(5)));
  EXPECT_EQ(request.metadata(), wire(address(2)));
}

TEST_F(RevisionClientTest, MetadataGetOfAShortAnswerIsTheZeroAddress) {
  server.revision.branch_metadata_get = [](auto&, const rev::BranchMetadataGetRequest& q,
                                           rev::BranchMetadataGetResponse& r) {
    // Only the first id gets an answer. For the other the field stays empty, and the client
    // reports success with the zero address, so callers must compare with zero to notice it.
    if (q.id() == wire(id16(1))) r.set_metadata(wire(address(3)));
    return ::grpc::Status::OK;
  };
  auto known = run(client->branch_metadata_get(id16(1)));
  ASSERT_TRUE(known) << failure_text(known);
  EXPECT_EQ(*known, address(3));
  auto unknown = run(client->branch_metadata_get(id16(2)));
  ASSERT_TRUE(unknown) << failure_text(unknown);
  EXPECT_EQ(*unknown, base::Address{});
}

TEST_F(RevisionClientTest, DisconnectedCallReconnectsAndRunsTheWholeOperationAgain) {
  // UNAVAILABLE makes the client reconnect and start the operation over, so its log line is
  // written twice. A resend after overload writes it once.
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone")});
  server.revision.branch_delete = [](auto&, const rev::BranchDeleteRequest&, rev::BranchDeleteResponse& r) {
    r.mutable_branch()->set_name("whatever");
    return ::grpc::Status::OK;
  };
  LogCapture log;
  auto deleted = run(client->branch_delete(id16(1)));
  ASSERT_TRUE(deleted) << failure_text(deleted);
  EXPECT_EQ(server.calls().size(), 2u);
  // The generation starts at 1, and one reconnect raises it to 2.
  EXPECT_EQ(channel->generation.load(), 2u);
  // The authorizer was asked just once: the reconnected client goes on with the token it already
  // had, as the header check at the end confirms.
  EXPECT_EQ(authorizer->walks.load(), 1);
  const std::string line = "Deleting remote branch " + hex(id16(1));
  EXPECT_THAT(client_lines(log), ::testing::ElementsAre(line, line));
  EXPECT_EQ(header(server.calls().back(), "authorization"), "Bearer repo");
}

TEST_F(RevisionClientTest, OverloadIsSentAgainWithinOnePass) {
  // RESOURCE_EXHAUSTED is handled below the reconnect level: two calls arrive, but the generation
  // stays at 1 and the line is logged once.
  server.script({::grpc::Status(::grpc::StatusCode::RESOURCE_EXHAUSTED, "busy")});
  LogCapture log;
  auto metadata = run(client->branch_metadata_get(id16(1)));
  ASSERT_TRUE(metadata) << failure_text(metadata);
  EXPECT_EQ(server.calls().size(), 2u);
  EXPECT_EQ(channel->generation.load(), 1u);
  EXPECT_THAT(client_lines(log), ::testing::ElementsAre("Getting branch metadata for " + hex(id16(1))));
}

TEST_F(RevisionClientTest, OperationsDisconnectedTogetherShareOneReconnect) {
  // The first two calls are held until both have arrived, then both end UNAVAILABLE.
  std::mutex lock;
  std::condition_variable arrived;
  int calls = 0;
  server.revision.branch_metadata_get = [&](auto&, const rev::BranchMetadataGetRequest&,
                                            rev::BranchMetadataGetResponse&) {
    // Handlers for the two operations run at the same time, so the counter is only touched under
    // the lock. Waiting releases the lock, which lets the second handler in.
    std::unique_lock guard(lock);
    // Calls three and four are the repeats after the reconnect and are answered at once.
    if (++calls > 2) return ::grpc::Status::OK;
    arrived.notify_all();
    // The time limit keeps the test from hanging if the second call never arrives; the counts at
    // the end would then fail instead.
    arrived.wait_for(guard, std::chrono::seconds(3), [&] { return calls >= 2; });
    return ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone");
  };
  // The client is passed as a parameter, so the coroutine frame holds its own reference for as
  // long as it runs.
  auto both = base::block_on([](SharedRevisionClient c) -> asio::awaitable<int> {
    base::JoinSet<storage::TransportResult<base::Address>> set;
    set.spawn(c->branch_metadata_get(id16(1)));
    set.spawn(c->branch_metadata_get(id16(2)));
    // An operation counts only if both layers hold: the task delivered a result, and that result
    // is a success.
    int succeeded = 0;
    while (auto outcome = co_await set.join_next()) succeeded += (*outcome && **outcome) ? 1 : 0;
    co_return succeeded;
  }(client));
  EXPECT_EQ(both, 2);
  EXPECT_EQ(calls, 4);
  // Two separate reconnects would have left 3 here. Whichever operation comes second has to use
  // the connection the first one renewed.
  EXPECT_EQ(channel->generation.load(), 2u);
}

TEST_F(RevisionClientTest, FailedReconnectIsTheOperationsError) {
  channel->generation.store(0);  // the channel gave up reconnecting for good
  server.script({::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "gone")});
  // The reconnect fails, so the operation ends with Disconnected and is not sent a second time.
  auto listed_branches = run(client->branch_list());
  ASSERT_FALSE(listed_branches);
  EXPECT_EQ(listed_branches.error().inner.kind(), error_set::ErrorKind::Disconnected);
  EXPECT_EQ(server.calls().size(), 1u);
}

}  // namespace
}  // namespace vesk::transport::grpc
