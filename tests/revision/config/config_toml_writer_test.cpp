// Writing configuration records: what the text holds (field order, absent fields, current names)
// and that every record reads back as itself.
#include "revision/config/config_toml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "revision/config/config_toml_reader.h"

namespace vesk::revision {
namespace {

template <class Record>
std::string written(const Record& record) {
  std::expected<std::string, ConfigTomlError> text;
  if constexpr (std::is_same_v<Record, RepositoryConfig>) text = write_repository_config_toml(record);
  if constexpr (std::is_same_v<Record, SharedStoreConfig>) text = write_shared_store_config_toml(record);
  if constexpr (std::is_same_v<Record, GlobalConfig>) text = write_global_config_toml(record);
  if constexpr (std::is_same_v<Record, LayerConfig>) text = write_layer_config_toml(record);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

template <class Record>
void expect_round_trip(const Record& record) {
  const std::string text = written(record);
  std::expected<Record, ConfigTomlError> read;
  if constexpr (std::is_same_v<Record, RepositoryConfig>) read = read_repository_config_toml(text);
  if constexpr (std::is_same_v<Record, SharedStoreConfig>) read = read_shared_store_config_toml(text);
  if constexpr (std::is_same_v<Record, GlobalConfig>) read = read_global_config_toml(text);
  if constexpr (std::is_same_v<Record, LayerConfig>) read = read_layer_config_toml(text);
  ASSERT_TRUE(read) << read.error().message() << "\n" << text;
  EXPECT_EQ(*read, record) << text;
}

std::string repeat(const std::string& pair, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += pair;
  return out;
}

// Texts that need escapes or quoted keys in TOML.
const std::string kAwkward = "a \"quoted\" \\ back\tslash\nline\x01\x7f é 😀";

const StoreConfig kFullStore{.max_capacity = UINT64_MAX,
                             .eviction_delay = std::chrono::milliseconds(10'000),
                             .max_size = 0,
                             .compaction_delay = kLongestStoreDelay,
                             .verify_write = true};

Layer layer_of(uint8_t fill, std::optional<std::string> metadata) {
  Layer layer{.target_path = "lib/" + std::to_string(fill), .source_path = kAwkward, .metadata = std::move(metadata)};
  layer.repository.bytes.fill(fill);
  layer.current.bytes.fill(static_cast<uint8_t>(fill + 1));
  layer.staged.bytes.fill(static_cast<uint8_t>(fill + 2));
  return layer;
}

TEST(ConfigTomlWriter, EveryRecordReadsBackAsItself) {
  expect_round_trip(RepositoryConfig{});
  expect_round_trip(RepositoryConfig{
      .remote_url = "https://user:secret@host/repo",
      .identity = kAwkward,
      .shared_store_to_use = SharedStoreToUseConfig{.use_shared_store = false, .shared_store_path = "/s"},
      .store = kFullStore,
      .file = FileConfig{.direct_write = true, .direct_io = false, .flush_write = true}});
  expect_round_trip(RepositoryConfig{.identity = "", .shared_store_to_use = SharedStoreToUseConfig{},
                                     .file = FileConfig{.flush_write = false}});
  expect_round_trip(SharedStoreConfig{});
  expect_round_trip(SharedStoreConfig{.remote_url = "grpcs://h:443/r", .store_config = kFullStore});
  expect_round_trip(SharedStoreConfig{.store_config = StoreConfig{}});
  expect_round_trip(GlobalConfig{});
  expect_round_trip(GlobalConfig{
      .default_shared_stores = {{"https://h/r.x", {"/a"}}, {"", {""}}, {kAwkward, {kAwkward}}, {"plain", {"/p"}}},
      .use_shared_store_automatically = true});
  expect_round_trip(LayerConfig{});
  expect_round_trip(LayerConfig{.layers = {layer_of(1, std::nullopt), layer_of(7, "link"), layer_of(1, "")}});
}

TEST(ConfigTomlWriter, AbsentFieldsWriteNothing) {
  EXPECT_EQ(written(RepositoryConfig{}), "");
  EXPECT_EQ(written(RepositoryConfig{.store = StoreConfig{.verify_write = false}}), "[store]\nverify_write = false\n");
  EXPECT_EQ(written(RepositoryConfig{.remote_url = "u", .file = FileConfig{.direct_io = true}}),
            "remote_url = \"u\"\n\n[file]\ndirect_io = true\n");
  EXPECT_EQ(written(SharedStoreConfig{.store_config = StoreConfig{.max_capacity = 3}}),
            "[store_config]\nmax_capacity = 3\n");
}

TEST(ConfigTomlWriter, FieldsAreWrittenInRecordOrder) {
  EXPECT_EQ(written(RepositoryConfig{.remote_url = "r",
                                     .identity = "i",
                                     .shared_store_to_use = SharedStoreToUseConfig{true, "p"},
                                     .store = kFullStore,
                                     .file = FileConfig{true, true, true}}),
            "remote_url = \"r\"\nidentity = \"i\"\n\n"
            "[shared_store_to_use]\nuse_shared_store = true\nshared_store_path = \"p\"\n\n"
            "[store]\nmax_capacity = 18446744073709551615\neviction_delay = 10\nmax_size = 0\n"
            "compaction_delay = 9223372036\nverify_write = true\n\n"
            "[file]\ndirect_write = true\ndirect_io = true\nflush_write = true\n");
}

TEST(ConfigTomlWriter, GlobalConfigAlwaysWritesItsStoresInKeyOrder) {
  EXPECT_EQ(written(GlobalConfig{}), "[default_shared_stores]\n");
  EXPECT_EQ(written(GlobalConfig{.default_shared_stores = {{"b", {"/b"}}, {"a.b", {"/a"}}},
                                 .use_shared_store_automatically = false}),
            "use_shared_store_automatically = false\n\n[default_shared_stores]\n\n"
            "[default_shared_stores.\"a.b\"]\npath_to_store = \"/a\"\n\n"
            "[default_shared_stores.b]\npath_to_store = \"/b\"\n");
}

TEST(ConfigTomlWriter, OlderNamesAndIgnoredKeysAreNotWrittenBack) {
  const auto repository = read_repository_config_toml(
      "[global_store_to_use]\nuse_global_store = true\nglobal_store_path = \"/g\"\nold = 1\n");
  ASSERT_TRUE(repository);
  EXPECT_EQ(written(*repository), "[shared_store_to_use]\nuse_shared_store = true\nshared_store_path = \"/g\"\n");

  const auto global =
      read_global_config_toml("use_global_store_automatically = true\n[default_global_stores.r]\npath_to_store = "
                              "\"/r\"\nextra = \"gone\"\n");
  ASSERT_TRUE(global);
  EXPECT_EQ(written(*global),
            "use_shared_store_automatically = true\n\n[default_shared_stores]\n\n"
            "[default_shared_stores.r]\npath_to_store = \"/r\"\n");
}

TEST(ConfigTomlWriter, LayersAreTablesWithLowerCaseHex) {
  EXPECT_EQ(written(LayerConfig{}), "layers = []\n");
  Layer with_link = layer_of(0xAB, "rev-link");
  with_link.source_path = "src";
  Layer without_link = layer_of(0x01, std::nullopt);
  without_link.source_path = "s";
  EXPECT_EQ(written(LayerConfig{.layers = {with_link, without_link}}),
            "[[layers]]\ntarget_path = \"lib/171\"\nsource_path = \"src\"\nrepository = \"" + repeat("ab", 16) +
                "\"\nmetadata = \"rev-link\"\ncurrent = \"" + repeat("ac", 32) + "\"\nstaged = \"" +
                repeat("ad", 32) + "\"\n\n[[layers]]\ntarget_path = \"lib/1\"\nsource_path = \"s\"\nrepository = \"" +
                repeat("01", 16) + "\"\ncurrent = \"" + repeat("02", 32) + "\"\nstaged = \"" + repeat("03", 32) +
                "\"\n");
}

TEST(ConfigTomlWriter, TextThatIsNotUtf8CannotBeWritten) {
  const auto text = write_layer_config_toml(LayerConfig{.layers = {layer_of(1, std::string("\xff\xfe"))}});
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().message().empty());
  EXPECT_FALSE(write_global_config_toml(GlobalConfig{.default_shared_stores = {{"\xc3", {"/p"}}}}));
}

}  // namespace
}  // namespace vesk::revision
