// Damaged configuration texts fed to the readers: each gives a record or an error, never a crash,
// and a record that was read writes a text that reads back as the same record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"
#include "support/mutation_corpus.h"

namespace vesk::revision {
namespace {

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

template <class Record, class ReadFn, class WriteFn>
void expect_stable(std::string_view text, ReadFn read, WriteFn write, const std::string& what) {
  const std::expected<Record, ConfigTomlError> record = read(text);
  if (!record) {
    EXPECT_FALSE(record.error().message().empty()) << what;
    return;
  }
  const auto written = write(*record);
  if (!written) return;  // a text that is not UTF-8 inside a TOML string cannot be read in the first place
  const auto again = read(*written);
  ASSERT_TRUE(again) << what << ": " << again.error().message() << "\n" << *written;
  EXPECT_EQ(*again, *record) << what;
}

TEST(ConfigTextMutations, ReadersRejectOrRoundTripWhateverTheText) {
  const std::string repository =
      "remote_url = \"https://u:p@h/r\"\nidentity = \"\u00e9\"\nfile = [true, false, true]\n"
      "[global_store_to_use]\nuse_global_store = true\n[store]\nmax_capacity = 18446744073709551615\n"
      "eviction_delay = 9999999999999999999\nignored = -170141183460469231731687303715884105728\n";
  const std::string global =
      "use_global_store_automatically = true\n[default_shared_stores.\"https://h/x\"]\npath_to_store = \"/p\"\n";
  const std::string layers = "layers = [[\"t\", \"s\", \"" + std::string(32, 'a') + "\", \"m\", \"" +
                             std::string(64, 'B') + "\", \"" + std::string(64, '0') + "\"]]\n[[x]]\ny = 1e300\n";
  ASSERT_TRUE(read_repository_config_toml(repository));
  ASSERT_TRUE(read_global_config_toml(global));
  ASSERT_TRUE(read_layer_config_toml(layers));
  mutation::MutationPlan plan;
  plan.boundaries = {8, 16, 32, 64};
  plan.random_count = 1500;
  plan.field_width = 1;
  const mutation::MutationCorpus corpus({bytes_of(repository), bytes_of(global), bytes_of(layers)}, plan);
  const size_t count = corpus.for_each([](std::span<const uint8_t> bytes, const std::string& what) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    expect_stable<RepositoryConfig>(text, read_repository_config_toml, write_repository_config_toml, what);
    expect_stable<SharedStoreConfig>(text, read_shared_store_config_toml, write_shared_store_config_toml, what);
    expect_stable<GlobalConfig>(text, read_global_config_toml, write_global_config_toml, what);
    expect_stable<LayerConfig>(text, read_layer_config_toml, write_layer_config_toml, what);
  });
  EXPECT_GT(count, 1500u);
}

}  // namespace
}  // namespace vesk::revision
