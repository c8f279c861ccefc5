// What the metadata-set operations make of the caller's texts and formats before they touch any
// metadata, and which keys the key rules let through.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "error_set/traced_text.h"
#include "revision/metadata/metadata_api_value.h"
#include "revision/metadata/metadata_change.h"
#include "revision/metadata/metadata_keys.h"

namespace vesk::revision {
namespace {

// The span only borrows the text, so the text must outlive every use of it.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(MetadataApiValue, NumericTextsBecomeLittleEndianNumbersOrAreRefused) {
  struct Case {
    std::string text;
    std::optional<uint64_t> number;
  };
  // One leading plus and any number of leading zeros are accepted, so the limit is on the value
  // and not on the digits: the 41-digit text still fits. A minus is refused even before zero, and
  // so are a lone sign, spaces and fractions. 18446744073709551616 is one above the 64-bit maximum
  // and must be refused, not wrapped to 0.
  const Case cases[] = {
      {"+0", 0},
      {"007", 7},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"00000000000000000000018446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto encoded = encode_metadata_api_value(bytes_of(c.text), uint8_t(MetadataValueType::Numeric));
    if (!c.number) {
      ASSERT_FALSE(encoded.has_value());
      // At this level the error is an internal one; encoding a whole set of assignments turns it
      // into an argument error that names the value.
      EXPECT_EQ(encoded.error().inner.kind(), error_set::ErrorKind::Internal);
      EXPECT_EQ(error_set::traced_to_string(encoded.error()), "invalid numeric value");
      continue;
    }
    ASSERT_TRUE(encoded.has_value());
    std::vector<uint8_t> expected(8);
    // Byte i holds bits 8*i to 8*i+7, lowest first: 42 becomes 2a followed by seven zero bytes,
    // whatever the byte order of the machine.
    for (size_t i = 0; i < 8; ++i) expected[i] = uint8_t(*c.number >> (8 * i));
    EXPECT_EQ(*encoded, expected);
  }
}

TEST(MetadataApiValue, FormatsMapToTheirTypesAndOtherTypesKeepTheirBytes) {
  // Formats are the caller's numbers and types the stored ones: 0, 1 and 2 become 255, 5 and 6.
  // Any higher format has no type, which is reported as an empty result and not as a default.
  EXPECT_EQ(metadata_format_value_type(0), std::optional<uint8_t>(255));
  EXPECT_EQ(metadata_format_value_type(1), std::optional<uint8_t>(5));
  EXPECT_EQ(metadata_format_value_type(2), std::optional<uint8_t>(6));
  EXPECT_EQ(metadata_format_value_type(3), std::nullopt);
  EXPECT_EQ(metadata_format_value_type(UINT32_MAX), std::nullopt);
  for (uint8_t type : {uint8_t(6), uint8_t(255)}) {
    // The text would be refused as a number and is not valid UTF-8, so its coming back unchanged
    // shows that neither check applies to these types.
    auto kept = encode_metadata_api_value(bytes_of("-1 \xff"), type);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, std::vector<uint8_t>({'-', '1', ' ', 0xff}));
  }
}

TEST(MetadataAssignmentsEncoding, OnlyTheValuesWithAFormatAreEncodedAndTheGivenCountsAreKept) {
  // Three values meet two formats, so the third value has no type and is left out instead of
  // failing.
  auto encoded = encode_metadata_assignments({"a", "b", "c"}, {"+9", "text", "left over"}, {1, 2});
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->keys, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(encoded->types, (std::vector<uint8_t>{5, 6}));
  ASSERT_EQ(encoded->values.size(), 2u);
  EXPECT_EQ(encoded->values[0], (std::vector<uint8_t>{9, 0, 0, 0, 0, 0, 0, 0}));
  // The counts as given are kept beside the shortened lists. Without them the later count check
  // would see two values and two formats and could not report the mismatch.
  EXPECT_EQ(encoded->given_values, 3u);
  EXPECT_EQ(encoded->given_formats, 2u);
}

TEST(MetadataAssignmentsEncoding, AValueThatDoesNotEncodeIsAnArgumentError) {
  struct Case {
    std::vector<std::string> values;
    std::vector<uint32_t> formats;
    std::string message;
  };
  // The message quotes the value and then the reason, and an unknown format is reported the same
  // way as a bad number. In the second row the bad number "x" wins over the wrong counts, which
  // are not looked at yet.
  const Case cases[] = {
      {{"-5"}, {1}, "invalid arguments: invalid metadata value '-5': invalid numeric value"},
      // Encoding is checked before the counts: one key, two values, one format.
      {{"x", "y"}, {1}, "invalid arguments: invalid metadata value 'x': invalid numeric value"},
      {{"v"}, {7}, "invalid arguments: invalid metadata value 'v': unknown metadata format 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // There is one key in each row, so the values and formats alone decide the outcome.
    auto encoded = encode_metadata_assignments({"k"}, c.values, c.formats);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().inner.kind(), error_set::ErrorKind::InvalidArguments);
    EXPECT_EQ(error_set::traced_to_string(encoded.error()), c.message);
  }
}

TEST(MetadataKeys, BuiltInAndReadOnlyKeysOfRepositoriesAndBranches) {
  struct Case {
    std::string_view key;
    bool repository_builtin, repository_readonly, branch_builtin, branch_readonly;
  };
  // Built-in keys cannot be cleared and read-only keys cannot be set, so a key may be one without
  // the other: a repository's "description" and a branch's "protect" can be set but not cleared.
  // The two sets differ, as "id" shows. Names match exactly, so "Name" and "name " are ordinary
  // keys.
  const Case cases[] = {
      {"name", true, true, true, true},
      {"creator", true, true, true, true},
      {"created", true, true, true, true},
      {"description", true, false, false, false},
      {"default-branch", true, true, false, false},
      {"default-branch-name", true, true, false, false},
      {"id", false, false, true, true},
      {"stack", false, false, true, true},
      {"parent", false, false, true, true},
      {"category", false, false, true, true},
      {"branch-point", false, false, true, true},
      {"protect", false, false, true, false},
      {"Name", false, false, false, false},
      {"name ", false, false, false, false},
      {"owner", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(is_builtin_repository_key(c.key), c.repository_builtin);
    EXPECT_EQ(is_readonly_repository_key(c.key), c.repository_readonly);
    EXPECT_EQ(is_builtin_branch_key(c.key), c.branch_builtin);
    EXPECT_EQ(is_readonly_branch_key(c.key), c.branch_readonly);
    // Validation passes read-only keys as well; it refuses the empty key, and the read-only rule
    // is a separate question.
    EXPECT_TRUE(validate_repository_metadata_key(c.key).has_value());
    EXPECT_TRUE(validate_branch_metadata_key(c.key).has_value());
  }
  for (auto validated : {validate_repository_metadata_key(""), validate_branch_metadata_key("")}) {
    ASSERT_FALSE(validated.has_value());
    EXPECT_EQ(validated.error().inner.kind(), error_set::ErrorKind::InvalidArguments);
    EXPECT_EQ(error_set::traced_to_string(validated.error()), "invalid arguments: metadata key cannot be empty");
  }
}

}  // namespace
}  // namespace vesk::revision
