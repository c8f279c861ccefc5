// Storing a large content through the fragment engine (content-defined chunks, compression, the
// local content store, a durable flush) and reading it back into a file, beside the zstd command
// compressing and decompressing the same file. Prints both figures and their ratio.
// Usage: vesk_bench_fragment [directory] [scale] (scale divides the content size, for a quick run).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "storage/open/local_immutable_open.h"
#include "storage/read/read_content.h"
#include "storage/write/write_content.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::storage;

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Content that is half noise and half repeated text, in 64 KiB runs, so that chunking finds
// boundaries and compression has something to win.
std::vector<uint8_t> make_content(uint64_t size) {
  static constexpr char kText[] = "the quick brown fox jumps over the lazy dog; ";
  std::vector<uint8_t> bytes(size);
  uint64_t state = 1;
  for (uint64_t i = 0; i < size; i += 8) {
    const bool noise = (i >> 16) % 2 == 0;
    state = mix(state);
    for (uint64_t j = i; j < std::min(size, i + 8); ++j) {
      bytes[j] = noise ? static_cast<uint8_t>(state >> (8 * (j - i))) : static_cast<uint8_t>(kText[j % 45]);
    }
  }
  return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double store_seconds = 0;
  double read_seconds = 0;
};

Figures run_vesk(const std::vector<uint8_t>& content, const fs::path& dir) {
  ImmutableOpenOptions open;
  open.root = dir / "store";
  auto store = vesk::base::block_on(open_local_immutable_store(open));
  if (!store) std::abort();
  const PartitionId partition{1};
  Figures figures;
  auto start = std::chrono::steady_clock::now();
  auto stored = vesk::base::block_on(write_content({}, *store, SharedBytes::copy_of(content), partition, {}, nullptr,
                                                   nullptr));
  if (!stored || !vesk::base::block_on((*store)->flush(true))) std::abort();
  figures.store_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  auto written = vesk::base::block_on(read_content_into_file(StoreOptions{}, *store, (dir / "read.out").string(),
                                                             ".~vesktemp", partition, stored->address, nullptr));
  if (!written || fs::file_size(dir / "read.out") != content.size()) std::abort();
  figures.read_seconds = seconds_since(start);
  return figures;
}

// Runs the zstd command with fixed arguments; true when it succeeded.
bool run_zstd(std::vector<std::string> args) {
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp("zstd", argv.data());
    ::_exit(127);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<Figures> run_peer(const std::vector<uint8_t>& content, const fs::path& dir) {
  const fs::path input = dir / "peer.in";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  Figures figures;
  auto start = std::chrono::steady_clock::now();
  if (!run_zstd({"zstd", "-q", "-f", "-6", "-T0", input.string(), "-o", (dir / "peer.zst").string()})) {
    return std::nullopt;
  }
  figures.store_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  if (!run_zstd({"zstd", "-q", "-f", "-d", (dir / "peer.zst").string(), "-o", (dir / "peer.out").string()})) {
    return std::nullopt;
  }
  figures.read_seconds = seconds_since(start);
  return figures;
}

void report(const char* phase, uint64_t bytes, double ours, std::optional<double> peer) {
  const double mib = static_cast<double>(bytes) / (1 << 20);
  if (!peer) {
    std::printf("%-6s vesk %8.1f MiB/s  zstd n/a\n", phase, mib / ours);
    return;
  }
  std::printf("%-6s vesk %8.1f MiB/s  zstd %8.1f MiB/s  ratio %.2f\n", phase, mib / ours, mib / *peer, *peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? argv[1] : fs::temp_directory_path() / "vesk-fragment-bench";
  uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const uint64_t size = (uint64_t{1} << 30) / scale;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<uint8_t> content = make_content(size);
  std::printf("(%llu MiB; ratio > 1: the fragment engine is faster; store = chunk, compress, store, flush)\n",
              static_cast<unsigned long long>(size >> 20));
  Figures ours = run_vesk(content, dir);
  std::optional<Figures> peer = run_peer(content, dir);
  report("store", size, ours.store_seconds, peer ? std::optional(peer->store_seconds) : std::nullopt);
  report("read", size, ours.read_seconds, peer ? std::optional(peer->read_seconds) : std::nullopt);
  fs::remove_all(dir);
  return 0;
}
