// The checking decoder against what peers may send: wrong wire types, truncated lengths, invalid
// text, unknown fields of every wire type, repeated and merged fields, and deep nesting.
#include "proto/message_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "proto/sample_messages.h"
#include "proto/wire_bytes.h"
#include "vesk/common/v1/common.pb.h"
#include "vesk/notification/notification.pb.h"
#include "vesk/revision/v1/revision.pb.h"
#include "vesk/storage/v1/storage.pb.h"
#include "zub/lock/lock.pb.h"

namespace vesk::proto {

void PrintTo(const DecodeError::Location& location, std::ostream* out) {
  *out << location.message << '.' << location.field;
}

namespace {

using testing::delimited_field;
using testing::key;
using testing::varint;
using testing::varint_field;
using Location = DecodeError::Location;

template <class M>
DecodeError decode_failure(const std::string& bytes) {
  M message;
  auto decoded = decode_message(bytes, message);
  EXPECT_FALSE(decoded.has_value());
  EXPECT_EQ(message.ByteSizeLong(), 0u) << "a failed decode leaves the default message";
  return decoded ? DecodeError("decoded") : decoded.error();
}

template <class M>
M decode_ok(const std::string& bytes) {
  M message;
  auto decoded = decode_message(bytes, message);
  EXPECT_TRUE(decoded.has_value()) << error_set::display_string(decoded.error());
  return message;
}

TEST(MessageDecoder, FailureNamesTheFieldAndEveryEnclosingOne) {
  const std::string branch_with_bad_created =
      delimited_field(2, "main") + delimited_field(5, "not a number");
  const DecodeError error =
      decode_failure<revision::v1::BranchGetResponse>(delimited_field(1, branch_with_bad_created));
  EXPECT_EQ(error.locations(), (std::vector<Location>{{"Branch", "created"},
                                                      {"BranchGetResponse", "branch"}}));
  EXPECT_EQ(error.cause(), "invalid wire type: length-delimited (expected varint)");
  EXPECT_EQ(error_set::display_string(error),
            "cannot decode Branch.created within BranchGetResponse.branch: "
            "invalid wire type: length-delimited (expected varint)");
}

TEST(MessageDecoder, MalformedInputFailsWithItsCause) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string cause;
    std::vector<Location> locations;
  };
  const std::vector<Case> cases = {
      {"length past the end", key(4, 2) + varint(10) + "short", "buffer underflow",
       {{"Branch", "category"}}},
      {"string not UTF-8", delimited_field(2, "\xC3\x28"),
       "invalid string value: data is not UTF-8 encoded", {{"Branch", "name"}}},
      {"field number 0", key(0, 0) + varint(1), "invalid field number: 0", {{"Branch", ""}}},
      {"wire type 6", key(20, 6), "invalid wire type value: 6", {{"Branch", ""}}},
      {"wire type 7", key(20, 7), "invalid wire type value: 7", {{"Branch", ""}}},
      {"key beyond 32 bits", varint(uint64_t{1} << 35), "invalid key value: 34359738368",
       {{"Branch", ""}}},
      {"unterminated varint", key(5, 0) + "\xFF\xFF", "invalid varint", {{"Branch", "created"}}},
      {"over-long varint", key(5, 0) + std::string(10, '\xFF') + "\x01", "invalid varint",
       {{"Branch", "created"}}},
      {"stray end group", key(40, 4), "unexpected end group tag", {{"Branch", ""}}},
      {"unterminated group", key(40, 3) + varint_field(1, 1), "unterminated group",
       {{"Branch", ""}}},
      {"mismatched end group", key(40, 3) + key(41, 4), "unexpected end group tag",
       {{"Branch", ""}}},
      {"nested point too short", delimited_field(9, key(1, 2) + varint(16) + "x"),
       "buffer underflow", {{"BranchPoint", "branch_id"}, {"Branch", "stack"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeError error = decode_failure<common::v1::Branch>(c.bytes);
    EXPECT_EQ(error.cause(), c.cause);
    EXPECT_EQ(error.locations(), c.locations);
  }
}

TEST(MessageDecoder, InvalidTextIsAcceptedInBytesFields) {
  const auto branch = decode_ok<common::v1::Branch>(delimited_field(1, "\xC3\x28"));
  EXPECT_EQ(branch.id(), "\xC3\x28");
}

TEST(MessageDecoder, UnknownFieldsOfEveryWireTypeAreSkippedAndDropped) {
  const std::string known = delimited_field(2, "main") + varint_field(5, 77);
  const std::string unknown = varint_field(20, 5) + key(21, 1) + std::string(8, '\x01') +
                              delimited_field(22, "\xFF\xFE") + key(23, 5) + std::string(4, 'x') +
                              key(24, 3) + varint_field(1, 1) + key(25, 3) + key(25, 4) +
                              key(24, 4);
  const auto with = decode_ok<common::v1::Branch>(unknown + known + unknown);
  const auto without = decode_ok<common::v1::Branch>(known);
  EXPECT_EQ(with.SerializeAsString(), without.SerializeAsString());
  EXPECT_EQ(with.SerializeAsString(), known) << "unknown fields are not re-encoded";
}

TEST(MessageDecoder, EmptyMessagesSkipWhateverArrives) {
  const auto response = decode_ok<storage::v1::MutableStoreResponse>(
      delimited_field(1, "value") + varint_field(3, 9));
  EXPECT_EQ(response.ByteSizeLong(), 0u);
}

TEST(MessageDecoder, RepeatedScalarsArrivePackedOrUnpackedAndAppendInOrder) {
  const std::string packed = delimited_field(1, varint(1) + varint(300) + varint(2));
  const std::string unpacked = varint_field(1, 1) + varint_field(1, 300) + varint_field(1, 2);
  const auto from_packed = decode_ok<storage::v1::QueryResponse>(packed);
  const auto from_unpacked = decode_ok<storage::v1::QueryResponse>(unpacked);
  const std::vector<uint32_t> expected = {1, 300, 2};
  EXPECT_EQ(std::vector<uint32_t>(from_packed.results().begin(), from_packed.results().end()), expected);
  EXPECT_EQ(std::vector<uint32_t>(from_unpacked.results().begin(), from_unpacked.results().end()), expected);

  const auto mixed = decode_ok<storage::v1::QueryResponse>(
      varint_field(1, 7) + delimited_field(1, varint(8) + varint(9)) + varint_field(1, 10));
  EXPECT_EQ(std::vector<uint32_t>(mixed.results().begin(), mixed.results().end()),
            (std::vector<uint32_t>{7, 8, 9, 10}));

  const DecodeError error =
      decode_failure<storage::v1::QueryResponse>(delimited_field(1, varint(1) + "\x80"));
  EXPECT_EQ(error.cause(), "invalid varint");
  EXPECT_EQ(error.locations(), (std::vector<Location>{{"QueryResponse", "results"}}));
}

TEST(MessageDecoder, ThirtyTwoBitFieldsKeepTheLowBits) {
  const auto response = decode_ok<storage::v1::QueryResponse>(varint_field(1, 0x1'0000'0105));
  ASSERT_EQ(response.results_size(), 1);
  EXPECT_EQ(response.results(0), 0x105u);
}

TEST(MessageDecoder, RepeatedSingularMessagesMergeAndScalarsReplace) {
  const std::string bytes =
      delimited_field(3, varint_field(1, 5) + varint_field(2, 100)) + delimited_field(2, "ann") +
      delimited_field(1, delimited_field(3, "first")) + delimited_field(3, varint_field(1, 9)) +
      delimited_field(2, "bob") + delimited_field(1, delimited_field(1, std::string(16, 'b')));
  const auto lock = decode_ok<zub::lock::Lock>(bytes);
  EXPECT_EQ(lock.owner(), "bob");
  EXPECT_EQ(lock.locked_at().seconds(), 9);
  EXPECT_EQ(lock.locked_at().nanos(), 100) << "kept from the first occurrence";
  EXPECT_EQ(lock.resource().description(), "first");
  EXPECT_EQ(lock.resource().branch(), std::string(16, 'b'));
}

TEST(MessageDecoder, TimestampFieldsMustBeVarints) {
  const DecodeError error =
      decode_failure<zub::lock::Lock>(delimited_field(3, delimited_field(2, "x")));
  EXPECT_EQ(error.locations(),
            (std::vector<Location>{{"Timestamp", "nanos"}, {"Lock", "locked_at"}}));
}

TEST(MessageDecoder, EventAlternativesMergeWhenRepeatedAndTheLastKindWins) {
  using notification::Event;
  const std::string created = delimited_field(9, delimited_field(1, std::string(16, 'c')));
  const std::string deleted = delimited_field(8, delimited_field(1, std::string(16, 'd')));
  const auto replaced = decode_ok<Event>(created + deleted + delimited_field(11, "later field"));
  EXPECT_EQ(replaced.event_case(), Event::kBranchDeleted);
  EXPECT_EQ(replaced.branch_deleted().branch(), std::string(16, 'd'));

  const auto merged = decode_ok<Event>(
      delimited_field(5, varint_field(2, 4) + delimited_field(4, "ann")) +
      delimited_field(5, varint_field(2, 6) + delimited_field(3, std::string(16, 'b'))));
  EXPECT_EQ(merged.branch_pushed().revision_number(), 6u);
  EXPECT_EQ(merged.branch_pushed().user_id(), "ann");
  EXPECT_EQ(merged.branch_pushed().branch(), std::string(16, 'b'));

  const auto none = decode_ok<Event>(delimited_field(1, "id-1"));
  EXPECT_EQ(none.event_case(), Event::EVENT_NOT_SET);

  const DecodeError error = decode_failure<Event>(delimited_field(5, delimited_field(2, "x")));
  EXPECT_EQ(error.locations(), (std::vector<Location>{{"BranchPushed", "revision_number"},
                                                      {"Event", "event"}}));
}

TEST(MessageDecoder, NestingBeyondTheLimitFails) {
  const auto nested_groups = [](int levels) {
    std::string bytes;
    for (int i = 0; i < levels; ++i) bytes += key(40, 3);
    for (int i = 0; i < levels; ++i) bytes += key(40, 4);
    return bytes;
  };
  decode_ok<common::v1::Branch>(nested_groups(kNestingLimit));
  const DecodeError error = decode_failure<common::v1::Branch>(nested_groups(kNestingLimit + 1));
  EXPECT_EQ(error.cause(), "recursion limit reached");
}

TEST(MessageDecoder, DecodingReplacesWhatTheMessageHeld) {
  common::v1::Branch branch;
  branch.set_name("old");
  branch.add_stack()->set_branch_id("x");
  ASSERT_TRUE(decode_message(varint_field(5, 3), branch).has_value());
  EXPECT_EQ(branch.name(), "");
  EXPECT_EQ(branch.stack_size(), 0);
  EXPECT_EQ(branch.created(), 3u);
}

// Truncated and altered encodings either decode or fail with a named cause; the checks never let
// through bytes that the message library then refuses.
TEST(MessageDecoder, DamagedEncodingsFailCleanly) {
  for (const auto& sample : testing::filled_messages()) {
    SCOPED_TRACE(sample->GetTypeName());
    const std::string bytes = sample->SerializeAsString();
    std::vector<std::string> damaged;
    for (size_t length = 0; length < bytes.size(); ++length) damaged.push_back(bytes.substr(0, length));
    for (size_t i = 0; i < bytes.size(); ++i) {
      for (const unsigned char flip : {0x01, 0x07, 0x80, 0xFF}) {
        std::string altered = bytes;
        altered[i] = static_cast<char>(static_cast<unsigned char>(altered[i]) ^ flip);
        damaged.push_back(std::move(altered));
      }
    }
    std::unique_ptr<google::protobuf::Message> decoded(sample->New());
    for (const std::string& input : damaged) {
      auto result = decode_message(input, *decoded);
      if (!result) {
        EXPECT_NE(result.error().cause(), "malformed message") << testing::hex_bytes(input);
        EXPECT_EQ(decoded->ByteSizeLong(), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace vesk::proto
