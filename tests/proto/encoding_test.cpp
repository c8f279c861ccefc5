// What the client writes: presence rules (implicit, optional, oneof, empty messages) byte for
// byte, and one filled message per service decoding back to itself.
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marn_zub/auth.pb.h"
#include "proto/message_decoder.h"
#include "proto/resource_name.h"
#include "proto/sample_messages.h"
#include "proto/wire_bytes.h"
#include "vesk/common/v1/common.pb.h"
#include "vesk/environment/v1/environment.pb.h"
#include "vesk/notification/notification.pb.h"
#include "vesk/repository/v1/repository.pb.h"
#include "vesk/revision/v1/revision.pb.h"
#include "vesk/storage/v1/storage.pb.h"
#include "zub/lock/lock.pb.h"
#include "zub/rpc/admin.pb.h"

namespace vesk::proto {
namespace {

using testing::delimited_field;
using testing::hex_bytes;
using testing::varint_field;

const std::string kId(16, '\x11');
// Sixteen zero bytes are not the same as an empty string, and the difference decides whether the
// field is written.
const std::string kZeroId(16, '\0');
const std::string kAddress(32, '\x22');

struct EncodingCase {
  const char* name;
  // Called inside the loop, so a message is built and encoded under the trace with its case name.
  std::function<std::string()> encode;
  std::string expected;
};

TEST(Encoding, PresenceRulesDecideWhatIsWritten) {
  // A plain field at its default value is left out, while a field that tracks presence is written
  // once set, even if empty. The expected bytes spell out which rule applies to each field.
  const std::vector<EncodingCase> cases = {
      {"empty environment request", [] { return environment::v1::EnvironmentGetRequest().SerializeAsString(); }, ""},
      {"all-default branch", [] { return common::v1::Branch().SerializeAsString(); }, ""},
      {"get request with the zero id",
       [] {
         storage::v1::GetRequest request;
         // The zero id has a length of 16, so it is not the field's default and must be sent.
         request.set_context(kZeroId);
         return request.SerializeAsString();
       },
       delimited_field(2, kZeroId)},
      {"verify without heal",
       [] {
         storage::v1::VerifyRequest request;
         request.mutable_address()->set_hash(kAddress);
         return request.SerializeAsString();
       },
       delimited_field(1, delimited_field(1, kAddress))},
      {"default address still written",
       [] {
         zub::rpc::ObliterateRequest request;
         // Merely touching the submessage makes it present. It is written with length zero, as the
         // two bytes 0a 00.
         request.mutable_address();
         return request.SerializeAsString();
       },
       delimited_field(1, "")},
      {"branch create: empty creator written, empty category not",
       [] {
         revision::v1::BranchCreateRequest request;
         request.set_id(kId);
         // Creator and category are both set to the empty string, but only creator tracks
         // presence, so field 3 appears and the category does not.
         request.set_creator("");
         request.set_category("");
         return request.SerializeAsString();
       },
       delimited_field(1, kId) + delimited_field(3, "")},
      {"branch create: stack in order",
       [] {
         revision::v1::BranchCreateRequest request;
         request.set_creator("ann");
         // Every entry is written as a field 5 of its own, in the order added. No id is set, so
         // field 1 is missing from the expected bytes.
         for (char c : std::string("abc")) request.add_stack()->set_branch_id(std::string(16, c));
         return request.SerializeAsString();
       },
       delimited_field(3, "ann") + delimited_field(5, delimited_field(1, std::string(16, 'a'))) +
           delimited_field(5, delimited_field(1, std::string(16, 'b'))) +
           delimited_field(5, delimited_field(1, std::string(16, 'c')))},
      {"branch lookup by the empty name",
       [] {
         revision::v1::BranchGetRequest request;
         // Setting the name is enough to have it written; an empty one must still reach the server
         // as a lookup by name.
         request.set_name("");
         return request.SerializeAsString();
       },
       delimited_field(2, "")},
      {"branch list request", [] { return revision::v1::BranchListRequest().SerializeAsString(); }, ""},
      {"push without flags",
       [] {
         revision::v1::BranchPushRequest request;
         request.set_branch_id(kId);
         request.set_revision_signature(kAddress);
         return request.SerializeAsString();
       },
       delimited_field(1, kId) + delimited_field(2, kAddress)},
      {"revision list from revision 0 of a branch",
       [] {
         revision::v1::RevisionListRequest request;
         // The revision number is left at 0, its default, so only the branch is written.
         request.mutable_branch()->set_branch_id(kId);
         return request.SerializeAsString();
       },
       delimited_field(1, delimited_field(1, kId))},
      {"repository lookup by the empty name",
       [] {
         repository::v1::RepositoryGetRequest request;
         request.set_name("");
         return request.SerializeAsString();
       },
       delimited_field(2, "")},
      {"repository create: no description, creator always",
       [] {
         repository::v1::RepositoryCreateRequest request;
         request.set_name("games");
         // The creator is written though empty, whereas the description, which is not set, leaves
         // no bytes.
         request.set_creator("");
         return request.SerializeAsString();
       },
       delimited_field(2, "games") + delimited_field(6, "")},
      {"repository list request", [] { return repository::v1::RepositoryListRequest().SerializeAsString(); }, ""},
      {"token exchange for one repository",
       [] {
         marn_zub::ExchangeUserTokenForMultiresourceTokenRequest request;
         // The remaining 14 bytes of the id are zero. The name is "zub-" and 32 hex digits, 36
         // characters in all, which is the length byte 0x24 in the expected bytes.
         request.add_resources(repository_resource_name(base::Id16{{0xab, 0x01}}));
         return request.SerializeAsString();
       },
       "\x0a\x24zub-ab010000000000000000000000000000"},
      {"empty resource names are written",
       [] {
         marn_zub::GetUserInfoRequest request;
         // Entries of a repeated field are written even when empty, otherwise the receiver would
         // count fewer of them.
         request.add_user_ids("");
         return request.SerializeAsString();
       },
       delimited_field(2, "")},
      {"resources: description only, in field order",
       [] {
         zub::lock::UnlockRequest request;
         request.add_resources()->set_description("a.txt");
         auto* second = request.add_resources();
         second->set_description("b");
         // The hash is set before the branch on purpose: the bytes follow the field numbers 1, 2,
         // 3 and not the order of the setters.
         second->set_hash(kAddress);
         second->set_branch(kId);
         return request.SerializeAsString();
       },
       delimited_field(1, delimited_field(3, "a.txt")) +
           delimited_field(1, delimited_field(1, kId) + delimited_field(2, kAddress) +
                                  delimited_field(3, "b"))},
      {"lock request for no resources", [] { return zub::lock::LockRequest().SerializeAsString(); }, ""},
      {"lock query: unset filters not written, empty owner written",
       [] {
         zub::lock::QueryRequest request;
         request.set_branch(kId);
         request.set_owner("");
         return request.SerializeAsString();
       },
       delimited_field(1, kId) + delimited_field(2, "")},
      {"subscribe without repository", [] { return notification::SubscribeRequest().SerializeAsString(); }, ""},
      {"queried results are packed",
       [] {
         storage::v1::QueryResponse response;
         response.add_results(1);
         // As a varint 300 takes two bytes: its low seven bits 0x2c with the continuation bit give
         // 0xac, and the rest is 2. Packed with the 1, that makes one field of three bytes instead
         // of two separate fields.
         response.add_results(300);
         return response.SerializeAsString();
       },
       delimited_field(1, "\x01\xac\x02")},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as hex so that a mismatch can be read byte by byte in the failure text.
    EXPECT_EQ(hex_bytes(c.encode()), hex_bytes(c.expected));
  }
}

TEST(Encoding, ExplicitPresenceSurvivesDecoding) {
  auto push = revision::v1::BranchPushResponse();
  // Only field 2 is in the input, so the message text must count as absent and not as empty.
  ASSERT_TRUE(decode_message(varint_field(2, 4), push).has_value());
  EXPECT_FALSE(push.has_message());
  // The same field sent with length zero is present and empty, which a caller can tell from the
  // case before.
  ASSERT_TRUE(decode_message(delimited_field(4, ""), push).has_value());
  EXPECT_TRUE(push.has_message());
  EXPECT_EQ(push.message(), "");

  auto listing = revision::v1::RevisionListResponse();
  ASSERT_TRUE(decode_message(delimited_field(2, ""), listing).has_value());
  EXPECT_TRUE(listing.has_signature_forward());
  EXPECT_FALSE(listing.has_signature_backward());

  auto config = environment::v1::Config();
  // The value 0 is also the default, so only the presence flag shows that the field was sent.
  ASSERT_TRUE(decode_message(varint_field(2, 0), config).has_value());
  EXPECT_TRUE(config.has_compression_mode());
  // Decodes into the same object again. The mode from the previous input must be gone, so decoding
  // replaces the content and does not merge into it.
  ASSERT_TRUE(decode_message(varint_field(1, 64), config).has_value());
  EXPECT_FALSE(config.has_compression_mode());

  auto environment = environment::v1::Environment();
  ASSERT_TRUE(decode_message(delimited_field(1, ""), environment).has_value());
  EXPECT_TRUE(environment.has_endpoint());
  // Empty input is a valid message with no fields, and it clears the endpoint set before.
  ASSERT_TRUE(decode_message("", environment).has_value());
  EXPECT_FALSE(environment.has_endpoint());
  // Reading through an absent submessage gives protobuf's default instance, so the text is empty
  // and no null is involved.
  EXPECT_EQ(environment.endpoint().storage_url(), "");

  auto session = marn_zub::GetAuthSessionResponse();
  ASSERT_TRUE(decode_message("", session).has_value());
  EXPECT_FALSE(session.has_user_token()) << "the login is still pending";
}

TEST(Encoding, FilledMessagesDecodeToThemselves) {
  for (const auto& message : testing::filled_messages()) {
    SCOPED_TRACE(message->GetTypeName());
    const std::string bytes = message->SerializeAsString();
    EXPECT_EQ(bytes.size(), message->ByteSizeLong());
    // New() creates an empty message of the same concrete type and passes ownership to the caller,
    // which lets one loop handle all the types.
    std::unique_ptr<google::protobuf::Message> decoded(message->New());
    auto result = decode_message(bytes, *decoded);
    // Stops at the first message that does not decode, since comparing it would say nothing more.
    ASSERT_TRUE(result.has_value()) << error_set::display_string(result.error());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*message, *decoded));
  }
}

}  // namespace
}  // namespace vesk::proto
