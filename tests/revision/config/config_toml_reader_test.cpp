// Reading configuration texts: the exact failure messages of every kind of bad value, the older
// key names, the array form of nested records and the integers beyond 64 bits.
#include "revision/config/config_toml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::revision {
namespace {

// Picks the reader for a text, so a single table can hold cases for all four kinds of file.
enum class File { Repository, SharedStore, Global, Layer };

// The reader's message for `text`, or "ok" when it reads.
std::string outcome(File file, const std::string& text) {
  // Generic because each reader returns a result type of its own; all they need to share is the
  // test for success and error().message().
  auto message = [](const auto& read) { return read ? std::string("ok") : read.error().message(); };
  switch (file) {
    case File::Repository: return message(read_repository_config_toml(text));
    case File::SharedStore: return message(read_shared_store_config_toml(text));
    case File::Global: return message(read_global_config_toml(text));
    case File::Layer: return message(read_layer_config_toml(text));
  }
  // Needed for a value outside the enumerators. The switch has no default, so a compiler can still
  // warn when a new enumerator is left out.
  return "unreachable";
}

// Valid hex texts: 32 digits for the 16 bytes of an id, 64 digits for the 32 bytes of an address.
const std::string kId(32, 'a');
const std::string kAddress(64, 'b');

// Fills in every required key and always gives a valid staged address, so a failure can come only
// from the repository or current text passed in.
std::string layer_table(const std::string& repository, const std::string& current) {
  return "[[layers]]\ntarget_path = \"t\"\nsource_path = \"s\"\nrepository = \"" + repository +
         "\"\ncurrent = \"" + current + "\"\nstaged = \"" + kAddress + "\"\n";
}

// Each text is meant to fail for one reason, and the whole message is compared. Conversions are
// strict: 2.0 is no integer though it has no fraction, the string "true" is no boolean, and a TOML
// date is reported as a map.
TEST(ConfigTomlReader, RejectsBadValuesWithTheirMessages) {
  // For a field under two names the message uses the current name, whichever came first. The
  // second name is refused before its value is looked at: shared_store_path = 5 reports a
  // duplicate, not a wrong type. A bad value under the first name is reported before the second is
  // reached, as with use_global_store_automatically = 1.
  struct Case {
    File file;
    // Records may also be written as arrays, with elements taken in field order. Too few elements
    // report the length found, as [true] does for the three of FileConfig, but a bad element met
    // earlier wins: [1, true, true] complains about the 1.
    std::string text;
    std::string message;
  };
  // The wording for integers follows the width needed. Down to -2^63 a value is named plainly; one
  // below that, or 2^64, is "as i128"; from 2^127 to 2^128 - 1 it is "as u128". At 2^128, or below
  // -2^127, the number itself overflows, and this fails even under a key that is otherwise
  // ignored. Hex input is reported in decimal, so 0x1_0000_0000_0000_0000 appears as
  // 18446744073709551616.
  const Case cases[] = {
      // Kinds of value that the field does not take.
      {File::Repository, "store = 5", "invalid type: integer `5`, expected struct StoreConfig"},
      {File::Repository, "[store]\nverify_write = 1", "invalid type: integer `1`, expected a boolean"},
      {File::Repository, "[store]\nverify_write = \"true\"", "invalid type: string \"true\", expected a boolean"},
      {File::Repository, "[store]\nmax_size = \"5\"", "invalid type: string \"5\", expected u64"},
      {File::Repository, "[store]\nmax_size = 1.5", "invalid type: floating point `1.5`, expected u64"},
      {File::Repository, "[store]\nmax_size = 2.0", "invalid type: floating point `2.0`, expected u64"},
      {File::Repository, "[store]\nmax_size = true", "invalid type: boolean `true`, expected u64"},
      {File::Repository, "remote_url = 5", "invalid type: integer `5`, expected a string"},
      {File::Repository, "remote_url = [\"a\"]", "invalid type: sequence, expected a string"},
      {File::Repository, "identity = {}", "invalid type: map, expected a string"},
      {File::Repository, "identity = 1979-05-27", "invalid type: map, expected a string"},
      {File::Repository, "[file]\ndirect_io = \"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {File::SharedStore, "store_config = \"x\"", "invalid type: string \"x\", expected struct StoreConfig"},
      {File::Global, "default_shared_stores = []", "invalid type: sequence, expected a map"},
      {File::Global, "[default_shared_stores]\nremote = 3",
       "invalid type: integer `3`, expected struct DefaultSharedStoreConfigValue"},
      {File::Layer, "layers = {}", "invalid type: map, expected a sequence"},
      {File::Layer, "layers = [5]", "invalid type: integer `5`, expected struct Layer"},
      // Integer keys outside u64, by the width they need.
      {File::Repository, "[store]\nmax_capacity = -1", "invalid value: integer `-1`, expected u64"},
      {File::Repository, "[store]\nmax_capacity = -9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {File::Repository, "[store]\nmax_capacity = -9223372036854775809",
       "invalid value: integer `-9223372036854775809` as i128, expected u64"},
      {File::Repository, "[store]\neviction_delay = 18446744073709551616",
       "invalid value: integer `18446744073709551616` as i128, expected u64"},
      {File::Repository, "[store]\nmax_size = 170141183460469231731687303715884105727",
       "invalid value: integer `170141183460469231731687303715884105727` as i128, expected u64"},
      {File::Repository, "[store]\nmax_size = 170141183460469231731687303715884105728",
       "invalid value: integer `170141183460469231731687303715884105728` as u128, expected u64"},
      {File::Repository, "[store]\nmax_size = 340282366920938463463374607431768211455",
       "invalid value: integer `340282366920938463463374607431768211455` as u128, expected u64"},
      {File::Repository, "[store]\nmax_size = -170141183460469231731687303715884105728",
       "invalid value: integer `-170141183460469231731687303715884105728` as i128, expected u64"},
      {File::Repository, "[store]\nmax_size = 0x1_0000_0000_0000_0000",
       "invalid value: integer `18446744073709551616` as i128, expected u64"},
      {File::Repository, "[store]\nmax_size = 340282366920938463463374607431768211456", "integer number overflowed"},
      {File::Repository, "[store]\nmax_size = -170141183460469231731687303715884105729", "integer number overflowed"},
      {File::Repository, "ignored = 340282366920938463463374607431768211456", "integer number overflowed"},
      {File::Repository, "[store]\nverify_write = 99999999999999999999",
       "invalid type: integer `99999999999999999999` as i128, expected a boolean"},
      {File::Repository, "[store]\nmax_size = 1e400", "floating-point number overflowed"},
      {File::Repository, "x = [1.0, -1_0e400]", "floating-point number overflowed"},
      // A field given under both of its names.
      {File::Repository, "[shared_store_to_use]\n[global_store_to_use]", "duplicate field `shared_store_to_use`"},
      {File::Repository, "[global_store_to_use]\nuse_global_store = true\nuse_shared_store = false",
       "duplicate field `use_shared_store`"},
      {File::Repository, "[shared_store_to_use]\nglobal_store_path = \"a\"\nshared_store_path = 5",
       "duplicate field `shared_store_path`"},
      {File::Global, "use_shared_store_automatically = true\nuse_global_store_automatically = true",
       "duplicate field `use_shared_store_automatically`"},
      {File::Global, "use_global_store_automatically = 1\nuse_shared_store_automatically = false",
       "invalid type: integer `1`, expected a boolean"},
      {File::Global, "[default_shared_stores]\n[default_global_stores]", "duplicate field `default_shared_stores`"},
      // Required keys.
      {File::Global, "[default_shared_stores.remote]\nother = \"x\"", "missing field `path_to_store`"},
      {File::Layer, "", "missing field `layers`"},
      {File::Layer, "[[layers]]\nsource_path = \"s\"", "missing field `target_path`"},
      // Arrays in place of records.
      {File::Repository, "file = [true]", "invalid length 1, expected struct FileConfig with 3 elements"},
      {File::Repository, "file = []", "invalid length 0, expected struct FileConfig with 3 elements"},
      {File::Repository, "file = [1, true, true]", "invalid type: integer `1`, expected a boolean"},
      {File::Repository, "store = [1, 2, 3, 4]", "invalid length 4, expected struct StoreConfig with 5 elements"},
      {File::Repository, "shared_store_to_use = [true]",
       "invalid length 1, expected struct SharedStoreToUseConfig with 2 elements"},
      {File::Global, "default_shared_stores = { remote = [] }",
       "invalid length 0, expected struct DefaultSharedStoreConfigValue with 1 element"},
      {File::Layer, "layers = [[\"t\", \"s\", \"" + kId + "\", \"m\", \"" + kAddress + "\"]]",
       "invalid length 5, expected struct Layer with 6 elements"},
      // Ids and addresses of the layer file.
      // An odd length is named first, whatever the digits.
      {File::Layer, layer_table(std::string(31, 'a'), kAddress), "Odd number of digits"},
      {File::Layer, layer_table("g" + std::string(30, 'a'), kAddress), "Odd number of digits"},
      {File::Layer, layer_table(std::string(30, 'a'), kAddress), "Invalid string length"},
      {File::Layer, layer_table(std::string(34, 'a'), kAddress), "Invalid string length"},
      {File::Layer, layer_table(kId, std::string(63, 'b')), "Odd number of digits"},
      {File::Layer, layer_table(kId, std::string(66, 'b')), "Invalid string length"},
      {File::Layer, layer_table("g" + std::string(31, 'a'), kAddress), "Invalid character 'g' at position 0"},
      {File::Layer, layer_table("a" + std::string(1, 'g') + std::string(30, 'a'), kAddress),
       "Invalid character 'g' at position 1"},
      {File::Layer, layer_table(kId, std::string(33, 'a')), "Odd number of digits"},
  };
  // Not fatal, so one run lists every message that differs, each with its text.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.file, c.text), c.message) << c.text;
}

TEST(ConfigTomlReader, TextThatIsNotTomlIsRejectedByTheParser) {
  // A missing value, a repeated key, an unclosed table header and an unclosed string. The same key
  // given twice is already a syntax error, unlike one field given under its two names, which
  // reaches the duplicate field check.
  for (const std::string text : {"a = ", "a = 1\na = 2", "[store\n", "remote_url = \"open"}) {
    const auto read = read_repository_config_toml(text);
    ASSERT_FALSE(read) << text;
    // Only the presence of a message is checked, so the parser's own wording may change without
    // breaking this test.
    EXPECT_FALSE(read.error().message().empty());
    // Lines count from 1, so 0 would mean that no position was recorded.
    EXPECT_NE(read.error().position().line, 0u) << text;
  }
}

TEST(ConfigTomlReader, FailuresPointAtTheOffendingValue) {
  struct Case {
    std::string text;
    TomlPosition position;
  };
  // Line and column both count from 1 and point at the value, not its key: "max_capacity = " takes
  // 15 columns, so -1 stands at column 16. A duplicate field also points at the second value.
  // Columns count characters, not bytes: in the last text the three two-byte letters would
  // otherwise move column 70 to 73. The valid 20-digit number before the bad one must keep its
  // full width for the same result.
  const Case cases[] = {
      {"[store]\nmax_capacity = -1", {2, 16}},
      {"remote_url = \"é\"\n[store]\nmax_size = 99999999999999999999999999999999999999999", {3, 12}},
      {"store = { max_size = 1, max_capacity = 1e999 }", {1, 40}},
      {"[shared_store_to_use]\nuse_shared_store = true\nuse_global_store = false", {3, 20}},
      {"store = { s = \"ééé\", max_capacity = 18446744073709551615, max_size = 18446744073709551616 }",
       {1, 70}},
  };
  for (const Case& c : cases) {
    const auto read = read_repository_config_toml(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().position(), c.position) << c.text << ": " << read.error().message();
  }
}

TEST(ConfigTomlReader, EmptyTextsReadAsRecordsWithNothingConfigured) {
  // None of these fields is required, so empty input is a valid file. A layer file differs: it
  // needs its layers key and fails on an empty text.
  EXPECT_EQ(read_repository_config_toml(""), RepositoryConfig{});
  EXPECT_EQ(read_shared_store_config_toml("# nothing\n"), SharedStoreConfig{});
  const auto global = read_global_config_toml("");
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->default_shared_stores.empty());
  EXPECT_FALSE(global->use_shared_store_automatically);
}

TEST(ConfigTomlReader, OlderKeyNamesReadAsTheCurrentFields) {
  // The table and the keys inside it were both renamed, so this text uses the older name at each
  // level.
  const auto repository = read_repository_config_toml(
      "[global_store_to_use]\nuse_global_store = true\nglobal_store_path = \"/stores/a\"\n");
  ASSERT_TRUE(repository) << repository.error().message();
  EXPECT_EQ(repository->shared_store_to_use,
            (SharedStoreToUseConfig{.use_shared_store = true, .shared_store_path = "/stores/a"}));

  // The quotes make the URL a single key; its colon and slashes are not allowed in a bare one.
  const auto global = read_global_config_toml(
      "use_global_store_automatically = false\n[default_global_stores.\"https://h/r\"]\npath_to_store = \"/p\"\n");
  ASSERT_TRUE(global) << global.error().message();
  EXPECT_EQ(global->use_shared_store_automatically, false);
  // Fatal, so that at() below is reached only when there is an entry.
  ASSERT_EQ(global->default_shared_stores.size(), 1u);
  EXPECT_EQ(global->default_shared_stores.at("https://h/r").path_to_store, "/p");
}

TEST(ConfigTomlReader, IntegerKeysTakeTheWholeRangeOfU64) {
  // Covers the ways to write an integer: decimal up to 2^64 - 1, hex with underscores, and a
  // leading plus. The ignored key needs more than 64 bits but fits in 128, so it does no harm,
  // whereas one beyond 128 bits would fail the whole text.
  const auto read = read_repository_config_toml(
      "[store]\nmax_capacity = 18446744073709551615\nmax_size = 0xFFFF_FFFF_FFFF_FFFF\n"
      "eviction_delay = 0\ncompaction_delay = +9_223_372_036_854_775_808\nignored = -99999999999999999999\n");
  ASSERT_TRUE(read) << read.error().message();
  // The store record is optional, so its presence is checked before it is dereferenced.
  ASSERT_TRUE(read->store);
  EXPECT_EQ(read->store->max_capacity, UINT64_MAX);
  EXPECT_EQ(read->store->max_size, UINT64_MAX);
  // Zero is kept as a delay of zero and not taken for a missing setting.
  EXPECT_EQ(read->store->eviction_delay, std::chrono::milliseconds(0));
  // Longer than any timer can wait: the longest wait instead, so a store never overflows a clock.
  EXPECT_EQ(read->store->compaction_delay, kLongestStoreDelay);

  const auto seconds = read_repository_config_toml("[store]\neviction_delay = 30\ncompaction_delay = 50\n");
  ASSERT_TRUE(seconds && seconds->store);
  // The comparison converts units: 30 in the file must equal 30,000 milliseconds.
  EXPECT_EQ(seconds->store->eviction_delay, std::chrono::seconds(30)) << "delays are whole seconds";
  EXPECT_EQ(seconds->store->compaction_delay, std::chrono::seconds(50));
}

TEST(ConfigTomlReader, WideIntegersKeepTheirPlaceBesideOthersOnOneLine) {
  // The two wide numbers differ by one, so swapping them or using one for both would show. The
  // boolean after them checks that reading goes on correctly past both.
  const auto read = read_repository_config_toml(
      "store = { max_capacity = 18446744073709551615, max_size = 18446744073709551614, verify_write = true }\n"
      "file = [true, false, true, 7]\n");
  ASSERT_TRUE(read) << read.error().message();
  // Comparing the whole record also checks that the two delays, which the text leaves out, stay as
  // in a default record.
  EXPECT_EQ(read->store, (StoreConfig{.max_capacity = UINT64_MAX, .max_size = UINT64_MAX - 1, .verify_write = true}));
  // Array elements fill direct_write, direct_io and flush_write in that order. The surplus 7 is
  // ignored, although it is no boolean; only an array that is too short is refused.
  EXPECT_EQ(read->file, (FileConfig{.direct_write = true, .direct_io = false, .flush_write = true}));
}

TEST(ConfigTomlReader, UnknownKeysAreIgnored) {
  // Unknown names appear at the three places where they can occur: a key at the top, a key inside
  // a known record, and a whole table.
  const auto read = read_global_config_toml(
      "colour = \"blue\"\n[default_shared_stores.b]\npath_to_store = \"/b\"\nextra = 1\n"
      "[default_shared_stores.a]\npath_to_store = \"/a\"\n[elsewhere]\nx = 1\n");
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->default_shared_stores.size(), 2u);
  // "b" comes first in the text, yet "a" is first in the map: entries are ordered by key, not by
  // their place in the file.
  EXPECT_EQ(read->default_shared_stores.begin()->first, "a");
  EXPECT_EQ(read->default_shared_stores.at("b").path_to_store, "/b");
}

TEST(ConfigTomlReader, LayerIdsAndAddressesReadInEitherCase) {
  // Upper-case digits for two values, and an extra key in the record that must not disturb the
  // others. Thirty-two times 'A' gives sixteen bytes of 0xaa.
  const std::string text = "[[layers]]\ntarget_path = \"lib\"\nsource_path = \"src/lib\"\nrepository = \"" +
                           std::string(32, 'A') + "\"\ncurrent = \"" + std::string(64, 'F') + "\"\nstaged = \"" +
                           std::string(64, '0') + "\"\nunlisted = true\n";
  const auto read = read_layer_config_toml(text);
  ASSERT_TRUE(read) << read.error().message();
  // Fatal, because the next line takes the first element.
  ASSERT_EQ(read->layers.size(), 1u);
  const Layer& layer = read->layers[0];
  EXPECT_EQ(layer.target_path, "lib");
  EXPECT_EQ(layer.source_path, "src/lib");
  // metadata may be left out of a table. In the array form, where fields go by position, five
  // elements instead of six are refused.
  EXPECT_FALSE(layer.metadata);
  for (uint8_t byte : layer.repository.bytes) EXPECT_EQ(byte, 0xaa);
  for (uint8_t byte : layer.current.bytes) EXPECT_EQ(byte, 0xff);
  // Sixty-four zeros are accepted as an address and compare equal to a default-made one.
  EXPECT_EQ(layer.staged, base::Address{});
}

}  // namespace
}  // namespace vesk::revision
