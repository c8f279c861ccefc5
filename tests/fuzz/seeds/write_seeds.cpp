// Writes the seed corpus of every fuzz target: `vesk_fuzz_seeds DIRECTORY` fills DIRECTORY/<target>/
// with the target's seeds and about forty inputs the mutation fixture derives from them, spread over
// its whole stream. The same build always writes the same files.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "seed_corpus.h"

namespace vesk::fuzz {

// Takes the low byte of each generator output directly. The standard fixes the sequence of mt19937
// for a given seed but not the results of its distributions, so this gives the same bytes with any
// standard library.
std::vector<uint8_t> patterned_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = uint8_t(rng());
  return bytes;
}

std::vector<uint8_t> text_bytes(size_t size, uint32_t seed) {
  static constexpr const char* kWords[] = {"the ", "store ", "keeps ", "every ", "fragment ", "once ", "and ", "names ",
                                           "it ", "by ", "its ", "content.\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes;
  // The last word may run past the requested size, and the resize below then cuts it short. A size
  // of 0 gives no bytes.
  while (bytes.size() < size) {
    const std::string_view word = kWords[rng() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace vesk::fuzz

namespace {

constexpr size_t kMutationsWritten = 40;

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

size_t write_target(const std::filesystem::path& directory, const vesk::fuzz::TargetSeeds& target) {
  // Clearing the directory first keeps files of an earlier run from staying behind when this one
  // writes fewer.
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  size_t written = 0;
  for (const auto& seed : target.seeds) {
    // One counter numbers both kinds of file, so after three seeds the first mutation is
    // mutation-3.
    write_file(directory / ("seed-" + std::to_string(written++)), seed);
  }
  const vesk::mutation::MutationCorpus corpus(target.seeds, target.plan);
  // This first pass just counts the inputs, because the stride depends on the total. The second
  // pass has to produce them in the same order.
  const size_t total = corpus.for_each([](std::span<const uint8_t>, const std::string&) {});
  // The division rounds down, so 40 is a rough aim and not a cap: 3000 inputs give stride 75 and
  // 40 picks, but 79 give stride 1 and 79 picks. The lower limit of 1 avoids a modulo by zero
  // below 40 inputs.
  const size_t stride = std::max<size_t>(1, total / kMutationsWritten);
  size_t at = 0;
  corpus.for_each([&](std::span<const uint8_t> bytes, const std::string&) {
    // The counter advances for skipped inputs too. An empty input that falls on the stride is left
    // out and not replaced.
    if (at++ % stride == 0 && !bytes.empty()) write_file(directory / ("mutation-" + std::to_string(written++)), bytes);
  });
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  const std::filesystem::path scratch = root / ".scratch";
  // The storage writers need this directory to exist, and creating it also creates the root.
  std::filesystem::create_directories(scratch);
  std::vector<vesk::fuzz::TargetSeeds> targets = vesk::fuzz::storage_seeds(scratch);
  // The three functions need the same signature to share this list; storage_seeds takes an
  // argument and is called apart.
  for (auto* more : {&vesk::fuzz::state_seeds, &vesk::fuzz::text_seeds, &vesk::fuzz::wire_seeds}) {
    for (auto& target : more()) targets.push_back(std::move(target));
  }
  // The seeds are all in memory by now, so the scratch files can go before the target directories
  // are written.
  std::filesystem::remove_all(scratch);
  for (const auto& target : targets) {
    std::printf("%s: %zu inputs\n", target.target.c_str(), write_target(root / target.target, target));
  }
  return 0;
}
