/*
 * Command headers are encoded and decoded byte by byte, and status codes are turned into command
 * errors. A request header has a short form and a longer one with a session id; answers are read
 * by one of two decoders, depending on which form is expected. The error tests build on the
 * header's debug text, which is embedded in some of the messages.
 */
#include "transport/quic/command_header.h"

#include <vector>

#include <gtest/gtest.h>

#include "transport/quic/command_error.h"

namespace vesk::transport::quic {
namespace {

// Copies into a vector so that GoogleTest can compare the bytes and print them on a mismatch.
std::vector<uint8_t> bytes_of(const storage::SharedBytes& bytes) {
  return {bytes.data(), bytes.data() + bytes.size()};
}

TEST(CommandHeader, RequestFormsAreLittleEndianWithTheSizeInBytesOneToThree) {
  // Byte 0 is the command, bytes 1 to 3 the size (16 is 10 00 00), bytes 4 to 7 the command id and
  // bytes 8 to 11 the session id. With the last argument false the session id is dropped and the
  // header is 8 bytes long.
  EXPECT_EQ(bytes_of(encode_request_header(1, 16, 7, 3, true)),
            (std::vector<uint8_t>{0x01, 0x10, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes_of(encode_request_header(1, 16, 7, 3, false)),
            (std::vector<uint8_t>{0x01, 0x10, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
  const auto largest = bytes_of(encode_request_header(2, kMaxMessageSize, 1, 0, true));
  // Read with the lowest byte first, 50 00 04 is 0x040050, or 262224 bytes.
  EXPECT_EQ((std::vector<uint8_t>{largest[1], largest[2], largest[3]}), (std::vector<uint8_t>{0x50, 0x00, 0x04}));
  // A size beyond 23 bits never reaches the error flag.
  EXPECT_EQ(bytes_of(encode_request_header(2, 0xFFFFFFFF, 1, 0, true))[3], 0x7F);
}

TEST(CommandHeader, DecodingSeparatesTheStatusFromTheErrorFlag) {
  // Bytes 04 00 80 form 0x800004: the top bit is the error flag and the remaining 23 bits give
  // status 4. The trailing 0xEE lies past both forms and is ignored.
  const std::vector<uint8_t> not_found{0x01, 0x04, 0x00, 0x80, 0x09, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0xEE};
  const CommandHeader header = decode_command_header(not_found);
  // The short decoder leaves the session at 0 even though its bytes are present. Nothing in the
  // header tells the forms apart, so the caller has to pick the decoder.
  EXPECT_EQ(header, (CommandHeader{1, true, 4, 9, 0, false}));
  EXPECT_EQ(decode_session_header(not_found), (CommandHeader{1, true, 4, 9, 5, true}));

  const std::vector<uint8_t> all_status_bits{0x03, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
  const CommandHeader widest = decode_command_header(all_status_bits);
  EXPECT_TRUE(widest.error);
  EXPECT_EQ(widest.size_or_status, 0x7FFFFFu);
}

TEST(CommandHeader, RoundTripsThroughTheSessionForm) {
  // The session id has four different bytes, so a wrong byte order would show, and the command id
  // uses its full 32 bits.
  const auto encoded = encode_request_header(11, 48, 0xFFFFFFFF, 0x01020304, true);
  EXPECT_EQ(decode_session_header(encoded.span()), (CommandHeader{11, false, 48, 0xFFFFFFFF, 0x01020304, true}));
}

TEST(CommandHeader, DebugFormNamesAllSixFields) {
  EXPECT_EQ(command_header_debug(CommandHeader{1, true, 4, 9, 5, true}),
            "CommandHeader { cmd: 1, error: true, size_or_status: 4, command_id: 9, session_id: 5, v4: true }");
}

TEST(CommandHeader, CommandNames) {
  // Codes 4, 5 and 12 have no name and give an empty string, so callers must be ready for one.
  const std::vector<std::pair<uint8_t, std::string_view>> cases{
      {0, "authorize"}, {1, "get"},          {2, "put"},           {3, "query"},       {4, ""},
      {5, ""},          {6, "verify"},       {7, "copy"},          {8, "mutable_load"}, {9, "mutable_store"},
      {10, "mutable_cas"}, {11, "get_metadata"}, {12, ""}};
  // The code is printed as an int because a uint8_t would be streamed as a character.
  for (const auto& [code, name] : cases) EXPECT_EQ(command_name(code), name) << int(code);
}

TEST(CommandError, StatusCodesMapToTheirVariants) {
  using K = CommandError::Kind;
  EXPECT_EQ(CommandError::from_status(2).kind(), K::NotAuthorized);
  EXPECT_EQ(CommandError::from_status(4).kind(), K::NotFound);
  EXPECT_EQ(CommandError::from_status(5).kind(), K::Oversized);
  EXPECT_EQ(CommandError::from_status(100).kind(), K::SlowDown);
  // A status without a variant of its own keeps its number inside a server error. That includes 0,
  // which is not treated as success.
  EXPECT_EQ(CommandError::from_status(7), CommandError::server_error(7));
  EXPECT_EQ(CommandError::from_status(0), CommandError::server_error(0));
}

TEST(CommandError, TextsAndDebugForms) {
  using K = CommandError::Kind;
  // text() gives a sentence for people, debug() the variant's name with its payload. Both embed
  // the complete header for an invalid response.
  const CommandHeader header{1, false, 0, 0, 2, true};
  const std::string header_text =
      "CommandHeader { cmd: 1, error: false, size_or_status: 0, command_id: 0, session_id: 2, v4: true }";
  EXPECT_EQ(CommandError(K::StreamOpen).text(), "Failed to open bidirectional stream");
  EXPECT_EQ(CommandError(K::ClientMessageTooBig).text(),
            "The client did not send the message because it is larger than the agreed chunk size");
  EXPECT_EQ(CommandError(K::CrytpoError).text(), "A cryptography error has occurred that cannot be retried");
  EXPECT_EQ(CommandError(K::Oversized).text(), "Oversized fragment rejected by server");
  EXPECT_EQ(CommandError::server_error(7).text(), "Server returned error code 7");
  EXPECT_EQ(CommandError::invalid_response(header).text(), "Server sent an invalid response: " + header_text);
  EXPECT_EQ(CommandError::unexpected_command(header).text(),
            "Server sent an unexpected response, command not pending: " + header_text);
  EXPECT_EQ(CommandError(K::Terminated).debug(), "Terminated");
  EXPECT_EQ(CommandError::server_error(7).debug(), "ServerError(7)");
  EXPECT_EQ(CommandError::invalid_response(header).debug(), "InvalidResponse(" + header_text + ")");
}

}  // namespace
}  // namespace vesk::transport::quic
