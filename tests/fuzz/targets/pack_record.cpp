// Pack records as an index gives them (file number, offset, size; 12 bytes each, little-endian),
// read against pack files on disk and in memory that hold three payloads back to back: a read
// gives exactly the bytes the record names within what the file holds, or an error.
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "scratch_directory.h"
#include "storage/pack/packstore.h"

using namespace vesk::storage;

namespace {

// The pack files of one group and the bytes its first file holds.
struct Packs {
  std::unique_ptr<Packstore> store;
  std::vector<uint8_t> file;
};

Packs filled_packs(std::optional<std::filesystem::path> directory) {
  Packs packs{std::make_unique<Packstore>(std::move(directory), 1, nullptr), {}};
  for (uint32_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> payload(100 + 50 * n);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 31 + n);
    auto at = packs.store->append(payload);
    VESK_FUZZ_CHECK(at && at->file == 1 && at->offset == packs.file.size());
    packs.file.insert(packs.file.end(), payload.begin(), payload.end());
  }
  return packs;
}

void read_record(Packs& packs, uint32_t number, uint32_t offset, uint32_t size) {
  auto read = packs.store->read(number, offset, size);
  if (!read) return;
  VESK_FUZZ_CHECK(read->size() == size);
  if (size == 0) return;
  VESK_FUZZ_CHECK(number == 1 && uint64_t(offset) + size <= packs.file.size());
  VESK_FUZZ_CHECK(std::equal(read->begin(), read->end(), packs.file.begin() + offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vesk::fuzz::ScratchDirectory scratch;
  static Packs on_disk = filled_packs(scratch.path() / "pack");
  static Packs in_memory = filled_packs(std::nullopt);
  vesk::fuzz::FuzzInput input(data, size);
  while (!input.empty()) {
    const uint32_t number = input.u32();
    const uint32_t offset = input.u32();
    const uint32_t length = input.u32();
    read_record(on_disk, number, offset, length);
    read_record(in_memory, number, offset, length);
  }
  return 0;
}
