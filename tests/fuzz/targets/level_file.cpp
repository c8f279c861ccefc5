// The "LVNO" level file of a store group, read back from disk as the group's level and as the
// pending level of an interrupted commit, which opening completes: a level that is read or
// committed is one of the ladder.
#include "fuzz_input.h"
#include "scratch_directory.h"
#include "storage/local/fan_out.h"

using namespace vesk::storage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk::fuzz::ScratchDirectory scratch;
  const std::span<const uint8_t> bytes(data, size);
  if (auto read = read_level_header(scratch.write("level", bytes)); read && *read) VESK_FUZZ_CHECK(is_valid_level(**read));
  scratch.clear();
  scratch.write("level.pending", bytes);
  if (auto committed = recover_pending_level(scratch.path(), false); committed && *committed) {
    VESK_FUZZ_CHECK(is_valid_level(**committed));
    auto marker = read_level_marker(scratch.path());
    VESK_FUZZ_CHECK(marker && *marker == *committed);
  }
  scratch.clear();
  return 0;
}
