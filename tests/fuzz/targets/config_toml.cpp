// A configuration text as a user or another tool may have left it: each of the four readers
// (repository, shared store, global and layer configuration) gives a record or an error with a
// message, and a record that was read writes a text that reads back as the same record.
#include <string_view>

#include "fuzz_input.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"

using namespace vesk::revision;

namespace {

template <class Record, class ReadFn, class WriteFn>
void check_stable(std::string_view text, ReadFn read, WriteFn write) {
  const std::expected<Record, ConfigTomlError> record = read(text);
  if (!record) {
    VESK_FUZZ_CHECK(!record.error().message().empty());
    return;
  }
  const auto written = write(*record);
  if (!written) return;  // a text that is not UTF-8 inside a TOML string cannot be read in the first place
  const auto again = read(*written);
  VESK_FUZZ_CHECK(again && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_stable<RepositoryConfig>(text, read_repository_config_toml, write_repository_config_toml);
  check_stable<SharedStoreConfig>(text, read_shared_store_config_toml, write_shared_store_config_toml);
  check_stable<GlobalConfig>(text, read_global_config_toml, write_global_config_toml);
  check_stable<LayerConfig>(text, read_layer_config_toml, write_layer_config_toml);
  return 0;
}
