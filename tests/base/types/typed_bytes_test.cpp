// Text forms, parsing, prefix readers, widening and hashing of ids and addresses.
#include "base/types/typed_bytes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vesk::base {
namespace {

using Kind = HexParseError::Kind;

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

Address sequential_address() {
  Address address;
  for (size_t i = 0; i < address.bytes.size(); ++i) address.bytes[i] = static_cast<uint8_t>(i);
  return address;
}

const std::string kAddressText = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kIdText = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

TEST(TypedBytesText, PrintsLowercaseHexHighNibbleFirst) {
  EXPECT_EQ(address32_to_hex_string(sequential_address()), kAddressText);

  Id16 id = *parse_id16_hex(kIdText);
  EXPECT_EQ(id.bytes[0], 0xf0);
  EXPECT_EQ(id16_to_hex_string(id), kIdText);

  Value16 value{id.bytes};
  std::string value_text;
  fmt_value16_hex(value_text, value);
  EXPECT_EQ(value_text, kIdText);

  EXPECT_EQ(address_with_id_to_string(AddressWithId{sequential_address(), id}),
            kAddressText + "-" + kIdText);
}

TEST(TypedBytesText, ZeroIdIsAlwaysPrintedAndParsesBackFromTheBareAddress) {
  const AddressWithId plain = address_with_zero_id(sequential_address());
  const std::string text = address_with_id_to_string(plain);
  EXPECT_EQ(text, kAddressText + "-" + std::string(32, '0'));
  EXPECT_EQ(text.size(), 97u);
  EXPECT_EQ(parse_address_with_id(kAddressText), plain);
  EXPECT_EQ(parse_address_with_id(text), plain);
}

TEST(TypedBytesText, UppercaseDigitsParseAndPrintBackInLowercase) {
  std::string upper = kAddressText;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto parsed = parse_address32_hex(upper);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(address32_to_hex_string(*parsed), kAddressText);
}

struct ParseCase {
  const char* name;
  std::string text;
  HexParseError error;
};

HexParseError bad_char(char c, uint64_t position) {
  return HexParseError{Kind::InvalidCharacter, static_cast<uint8_t>(c), position};
}

const HexParseError kBadLength{};

TEST(TypedBytesParse, AddressWithIdRefusals) {
  std::string g_at_5 = kAddressText;
  g_at_5[5] = 'g';
  std::string bad_second = kAddressText;
  bad_second[9] = 'x';
  const std::vector<ParseCase> cases = {
      {"empty", "", kBadLength},
      {"63 digits", kAddressText.substr(1), kBadLength},
      {"65 digits", kAddressText + "0", kBadLength},
      {"g at index 5", g_at_5, bad_char('g', 5)},
      {"bad second digit of a pair", bad_second, bad_char('x', 9)},
      {"id of 31 digits", kAddressText + "-" + kIdText.substr(1), kBadLength},
      {"trailing hyphen: three parts", kAddressText + "-" + kIdText + "-", kBadLength},
      {"empty id part", kAddressText + "-", kBadLength},
      {"id counts positions from its own start", kAddressText + "-z" + kIdText.substr(1),
       bad_char('z', 0)},
      {"bad address is reported before a bad id", g_at_5 + "-z" + kIdText.substr(1),
       bad_char('g', 5)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_address_with_id(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name;
  }
}

TEST(TypedBytesParse, FixedLengthParsersRefuseOtherLengthsAndDigits) {
  EXPECT_EQ(parse_id16_hex(kAddressText.substr(0, 31)).error(), kBadLength);
  EXPECT_EQ(parse_id16_hex(kAddressText.substr(0, 33)).error(), kBadLength);
  EXPECT_EQ(parse_id16_hex(std::string(31, '0') + "G").error(), bad_char('G', 31));
  EXPECT_EQ(parse_address32_hex(kIdText).error(), kBadLength);
  EXPECT_EQ(parse_address32_hex(kAddressText + "-" + kIdText).error(), kBadLength);
}

TEST(TypedBytesParse, ErrorTexts) {
  const std::vector<std::pair<HexParseError, std::string>> cases = {
      {bad_char('g', 5), "Invalid character 'g' at position 5"},
      {bad_char('\n', 0), "Invalid character '\\n' at position 0"},
      {bad_char('\'', 3), "Invalid character '\\'' at position 3"},
      {bad_char('"', 3), "Invalid character '\"' at position 3"},
      {bad_char('\x01', 2), "Invalid character '\\u{1}' at position 2"},
      {HexParseError{Kind::InvalidCharacter, 0xe9, 7},
       "Invalid character '\xc3\xa9' at position 7"},
      {HexParseError{Kind::InvalidCharacter, 0x85, 7}, "Invalid character '\\u{85}' at position 7"},
      {kBadLength, "Invalid string length"},
      {HexParseError{Kind::OddLength}, "Odd number of digits"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(hex_parse_error_text(error), text);
}

TEST(TypedBytesParse, NonAsciiByteIsReportedAsItsLatin1CodePoint) {
  std::string text = kIdText;
  text[4] = '\xe9';
  auto parsed = parse_id16_hex(text);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), (HexParseError{Kind::InvalidCharacter, 0xe9, 4}));
}

TEST(TypedBytesRead, PrefixReadersNeedTheWholeValue) {
  std::string bytes(64, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i + 1);
  struct Case {
    size_t length;
    bool id, address, address_with_id;
  };
  for (const Case c :
       {Case{0, false, false, false}, Case{15, false, false, false}, Case{16, true, false, false},
        Case{31, true, false, false}, Case{40, true, true, false}, Case{47, true, true, false},
        Case{48, true, true, true}, Case{64, true, true, true}}) {
    const auto input = bytes_of(bytes).first(c.length);
    const Id16 id = read_id16_prefix(input);
    const Address address = read_address32_prefix(input);
    const AddressWithId both = read_address_with_id_prefix(input);
    EXPECT_EQ(id.bytes[0], c.id ? 1 : 0) << c.length;
    EXPECT_EQ(id.bytes[15], c.id ? 16 : 0) << c.length;
    EXPECT_EQ(address.bytes[31], c.address ? 32 : 0) << c.length;
    EXPECT_EQ(both.address.bytes[0], c.address_with_id ? 1 : 0) << c.length;
    EXPECT_EQ(both.id.bytes[15], c.address_with_id ? 48 : 0) << c.length;
  }
  const std::vector<uint8_t> vec(bytes.begin(), bytes.begin() + 20);
  EXPECT_EQ(read_id16_from_vec(vec).bytes[15], 16);
  EXPECT_EQ(vec.size(), 20u);
}

TEST(TypedBytesConvert, WideningAndWireBytes) {
  Address one = address32_from_u64(1);
  EXPECT_EQ(one.bytes[0], 1);
  for (size_t i = 1; i < 32; ++i) EXPECT_EQ(one.bytes[i], 0) << i;
  EXPECT_EQ(address32_to_hex_string(address32_from_u64(0x0102030405060708)).substr(0, 16),
            "0807060504030201");

  const Id16 id = *parse_id16_hex(kIdText);
  const Address widened = id16_to_address32(id);
  EXPECT_EQ(address32_to_hex_string(widened), kIdText + std::string(32, '0'));

  std::string id_bytes = id16_to_shared_bytes(id);
  ASSERT_EQ(id_bytes.size(), 16u);
  EXPECT_EQ(take_id16_from_buffer(std::move(id_bytes)), id);
  std::string address_bytes = address32_to_shared_bytes(sequential_address());
  ASSERT_EQ(address_bytes.size(), 32u);
  EXPECT_EQ(take_address32_from_buffer(std::move(address_bytes)), sequential_address());
  EXPECT_EQ(take_address32_from_buffer(std::string(31, 'x')), Address{});
}

std::string b3sum_of(const std::string& input) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vesk-typed-bytes-" + std::to_string(getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << input;
  std::string out;
  if (FILE* pipe = popen(("b3sum --no-names " + path.string()).c_str(), "r")) {
    char buffer[128];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(TypedBytesHash, Blake3MatchesB3sumAcrossChunkBoundaries) {
  for (size_t size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 3073, 65536, 300001}) {
    std::string input(size, '\0');
    for (size_t i = 0; i < size; ++i) input[i] = static_cast<char>((i * 31 + 7) % 251);
    const std::string expected = b3sum_of(input);
    ASSERT_EQ(expected.size(), 64u) << "b3sum must be installed";
    EXPECT_EQ(address32_to_hex_string(hash_bytes_blake3(bytes_of(input))), expected) << size;
  }
}

}  // namespace
}  // namespace vesk::base
