// The token map file as it is found on disk: the reader gives a map or an error, and a map that was
// read renders a text that reads back as the same map.
#include <string_view>

#include "credential/token_map_toml.h"
#include "fuzz_input.h"

using namespace vesk::credential;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto map = parse_token_map(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!map) return 0;
  const auto rendered = render_token_map(*map);
  VESK_FUZZ_CHECK(rendered.has_value());
  const auto again = parse_token_map(*rendered);
  VESK_FUZZ_CHECK(again && *again == *map);
  return 0;
}
