// The fragment engine on two large working-tree files, a 1 GiB incompressible one and a 512 MiB
// text, beside the peer tools on the same files in the same run:
//   ingest: the file stored as content into a fresh local store and the store's files handed to the
//           operating system (a flush without sync: what zstd does with its output), beside
//           `zstd -6 -T0` compressing it (target: at most 1.3 times zstd's time);
//   sync:   the durable flush of the same ingest into another fresh store, timed on its own: what
//           durability adds on this disk (no peer, no target);
//   hash:   the file's content address, beside `b3sum` (target: at most 2 times b3sum's time);
//   write:  the stored content written out as a working-tree file through a shared map of the file
//           (the default), beside the positional writes the engine used before (`direct_io`)
//           (target: no slower than those);
//   load:   the working-tree file read whole into memory as the file writer reads it, beside a
//           read-only map of the file touched page by page: what mapping would give. The loader
//           does not map, since a file truncated meanwhile would fault the process (no target).
// Each figure is the best of a few rounds. Prints the times and the ratios ours / peer.
// Usage: vesk_bench_fragment [directory] [scale] (scale divides the file sizes, for a quick run).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>

#include "base/runtime/runtime.h"
#include "revision/content/content_file_write.h"
#include "storage/open/local_immutable_open.h"
#include "storage/write/load_file.h"
#include "storage/write/hash_file.h"
#include "storage/write/write_content.h"
#include "../support/generated_data.h"
#include "../support/work_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::storage;
using vesk::bench::fill_noise;
using vesk::bench::TextMaker;
using vesk::bench::work_directory;

constexpr int kRounds = 3;
constexpr double kIngestTarget = 1.3;
constexpr double kHashTarget = 2.0;
constexpr size_t kWriteBlock = size_t{1} << 22;

// Writes `size` bytes made block by block by `fill`, which is given the block and its offset.
void write_file(const fs::path& path, uint64_t size, const std::function<void(std::vector<uint8_t>&, uint64_t)>& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::vector<uint8_t> block;
  for (uint64_t offset = 0; offset < size; offset += block.size()) {
    block.assign(std::min<uint64_t>(kWriteBlock, size - offset), 0);
    fill(block, offset);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  }
  ::close(fd);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a peer tool with fixed arguments, its standard output discarded; true when it succeeded.
bool run_tool(std::vector<std::string> args) {
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every timed step starts with no dirty data of earlier steps waiting for the disk, so that the
// durable flush of an ingest writes only its own data.
void settle_disk() { ::sync(); }

std::optional<double> time_tool(const std::vector<std::string>& args) {
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  if (!run_tool(args)) return std::nullopt;
  return seconds_since(start);
}

std::shared_ptr<LocalImmutableStore> open_store(const fs::path& root) {
  ImmutableOpenOptions open;
  open.root = root;
  auto store = vesk::base::block_on(open_local_immutable_store(open));
  if (!store) std::abort();
  return *store;
}

std::shared_ptr<LocalImmutableStore> fresh_store(const fs::path& root) {
  fs::remove_all(root);
  return open_store(root);
}

AddressWithId store_content_with_id(const fs::path& file, const std::shared_ptr<LocalImmutableStore>& store) {
  auto stored = vesk::base::block_on(
      write_file_content(file.string(), FragmentWriteOptions{}, {}, store, PartitionId{1}, nullptr, nullptr));
  if (!stored) std::abort();
  return stored->address;
}

Address store_content(const fs::path& file, const std::shared_ptr<LocalImmutableStore>& store) {
  return store_content_with_id(file, store).address;
}

void flush_store(const std::shared_ptr<LocalImmutableStore>& store, bool sync) {
  if (!vesk::base::block_on(store->flush(sync))) std::abort();
}

// One ingest into a fresh store: the file written as content, then a flush without sync.
double time_ingest(const fs::path& file, const fs::path& root, Address& address) {
  auto store = fresh_store(root);
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  address = store_content(file, store);
  flush_store(store, false);
  return seconds_since(start);
}

// The durable flush alone, after an untimed ingest into a fresh store.
double time_durable_flush(const fs::path& file, const fs::path& root) {
  auto store = fresh_store(root);
  settle_disk();
  store_content(file, store);
  auto start = std::chrono::steady_clock::now();
  flush_store(store, true);
  return seconds_since(start);
}

double time_hash(const fs::path& file, const fs::path& root, Address& address) {
  auto store = open_store(root);
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  auto hashed = vesk::base::block_on(hash_file(store, PartitionId{1}, file.string(), PreviousVersion{}, nullptr));
  if (!hashed) std::abort();
  double seconds = seconds_since(start);
  address = *hashed;
  return seconds;
}

// The stored content written out to `target` by the engine's file writer, through a map of the file
// or, with `positional`, by positional writes.
double time_write_out(const std::shared_ptr<LocalImmutableStore>& store, const AddressWithId& address,
                      const fs::path& target, bool positional) {
  StoreOptions options;
  options.direct_io = positional;
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  auto written = vesk::base::block_on(
      vesk::revision::write_content_file(options, store, PartitionId{1}, address, target.string(), nullptr));
  if (!written) std::abort();
  const double seconds = seconds_since(start);
  fs::remove(target);
  return seconds;
}

double time_load(const fs::path& file) {
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  auto loaded = vesk::base::block_on(spawn_blocking_path_task(file.string()));
  if (!loaded) std::abort();
  return seconds_since(start);
}

// A read-only map of the file with every page touched once.
std::optional<double> time_mapped_read(const fs::path& file) {
  settle_disk();
  auto start = std::chrono::steady_clock::now();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat metadata {};
  if (fd < 0 || ::fstat(fd, &metadata) != 0) return std::nullopt;
  const size_t length = static_cast<size_t>(metadata.st_size);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return std::nullopt;
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < length; i += 4096) sum = sum + static_cast<const uint8_t*>(map)[i];
  ::munmap(map, length);
  return seconds_since(start);
}

struct Best {
  double seconds = 1e300;
  bool failed = false;
  void add(std::optional<double> sample) {
    if (!sample) failed = true;
    if (sample) seconds = std::min(seconds, *sample);
  }
};

void report(const char* phase, const char* peer_name, uint64_t bytes, const Best& ours, const Best& peer,
            double target) {
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("  %-6s vesk %7.3f s (%7.1f MiB/s)", phase, ours.seconds, mib / ours.seconds);
  if (peer.failed) {
    std::printf("  %s n/a\n", peer_name);
    return;
  }
  const double ratio = ours.seconds / peer.seconds;
  std::printf("  %-5s %7.3f s (%7.1f MiB/s)  ratio %.2f (target <= %.1f) %s\n", peer_name, peer.seconds,
              mib / peer.seconds, ratio, target, ratio <= target ? "met" : "MISSED");
}

void run_file(const char* name, const fs::path& dir, uint64_t size) {
  const fs::path file = dir / name;
  const fs::path root = dir / "store";
  Best ingest, zstd, durable, hash, b3sum;
  Address stored{}, hashed{};
  for (int round = 0; round < kRounds; ++round) {
    zstd.add(time_tool({"zstd", "-q", "-f", "-6", "-T0", file.string(), "-o", (dir / "peer.zst").string()}));
    fs::remove(dir / "peer.zst");
    ingest.add(time_ingest(file, root, stored));
    durable.add(time_durable_flush(file, root));
    b3sum.add(time_tool({"b3sum", "--no-names", file.string()}));
    hash.add(time_hash(file, root, hashed));
  }
  Best mapped_write, positional_write, load, mapped_read;
  {
    auto store = fresh_store(root);
    const AddressWithId content = store_content_with_id(file, store);
    flush_store(store, false);
    for (int round = 0; round < kRounds; ++round) {
      mapped_write.add(time_write_out(store, content, dir / "written.out", false));
      positional_write.add(time_write_out(store, content, dir / "written.out", true));
      load.add(time_load(file));
      mapped_read.add(time_mapped_read(file));
    }
  }
  fs::remove_all(root);
  std::printf("%s (%llu MiB)%s\n", name, static_cast<unsigned long long>(size >> 20),
              stored == hashed ? "" : "  HASH DIFFERS FROM THE STORED ADDRESS");
  report("ingest", "zstd", size, ingest, zstd, kIngestTarget);
  std::printf("  %-6s vesk %7.3f s  (durable flush after the same ingest, beside the ingest; no target)\n", "sync",
              durable.seconds);
  report("hash", "b3sum", size, hash, b3sum, kHashTarget);
  report("write", "pwrite", size, mapped_write, positional_write, 1.0);
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("  %-6s vesk %7.3f s (%7.1f MiB/s)  mmap  %7.3f s (%7.1f MiB/s)  ratio %.2f (not mapped: no target)\n",
              "load", load.seconds, mib / load.seconds, mapped_read.seconds, mib / mapped_read.seconds,
              load.seconds / mapped_read.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = work_directory(argc, argv, "vesk-fragment-bench");
  uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const uint64_t binary_size = (uint64_t{1} << 30) / scale;
  const uint64_t text_size = (uint64_t{1} << 29) / scale;
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "noise.bin", binary_size, fill_noise);
  TextMaker text;
  write_file(dir / "prose.txt", text_size, [&text](std::vector<uint8_t>& block, uint64_t) { text.fill(block); });
  std::printf("(best of %d rounds; ratio = vesk time / peer time; ingest = chunk, hash, compress, store, flush without sync)\n",
              kRounds);
  run_file("noise.bin", dir, binary_size);
  run_file("prose.txt", dir, text_size);
  fs::remove_all(dir);
  return 0;
}
