// The old layout's state-wide name table: a 104-byte header naming its two objects, the slots
// {u64 key, u64 offset} and the data of length-prefixed names. The input gives the slots as a
// length-prefixed piece and the name data after it. Every lookup, of the keys the slots hold and of
// others, ends and gives only a UTF-8 name that lies within the data.
#include "base/utf8.h"
#include "fuzz_input.h"
#include "revision/node/le_bytes.h"
#include "revision/node/name_table.h"

using namespace vesk::revision;

namespace {

void check_lookup(const NameTable& table, uint64_t key, size_t data_size) {
  if (auto name = table.lookup(key)) {
    VESK_FUZZ_CHECK(name->size() + 4 <= data_size);
    VESK_FUZZ_CHECK(vesk::base::is_valid_utf8(*name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const auto entries = input.piece();
  const auto names = input.rest();
  if (entries.size() >= kNameTableHeaderSize) (void)decode_name_table_header(entries.data());
  const NameTable table(ByteBuffer(entries.begin(), entries.end()), ByteBuffer(names.begin(), names.end()));
  for (size_t slot = 0; slot < table.slot_count() && slot < 64; ++slot) {
    check_lookup(table, load_u64(entries.data() + 16 * slot), names.size());
  }
  for (uint64_t key : {uint64_t(0), uint64_t(1), uint64_t(5), uint64_t(77), ~uint64_t(0)}) check_lookup(table, key, names.size());
  return 0;
}
