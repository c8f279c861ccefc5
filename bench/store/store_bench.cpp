// Puts and gets of many fragments in the local content store beside RocksDB on the same data: every
// workload writes N payloads of one size, persists them durably, then reads them all back in random
// order. Prints both figures and their ratio, and for the flush a reference: what syncing the store's
// index files one by one costs on the same disk. Usage: vesk_bench_store [directory] [scale]
// (scale divides every count, for a quick run).
#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/runtime.h"
#include "storage/local/immutable_store.h"
#include "../support/work_directory.h"

namespace {

using vesk::storage::AddressWithId;
using vesk::storage::Fragment;
using vesk::storage::LocalImmutableStore;
using vesk::storage::PartitionId;
using vesk::storage::QueryMatch;

struct Workload {
  const char* name;
  uint64_t count;
  uint32_t size;
};

struct Figures {
  double put_seconds = 0;
  double flush_seconds = 0;
  double get_seconds = 0;
};

// Deterministic payload and address of item `n`: the payload differs per item, the address spreads
// over all groups and buckets like content hashes do.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

void fill_payload(std::vector<uint8_t>& payload, uint64_t n) {
  uint64_t state = mix(n + 1);
  for (size_t i = 0; i < payload.size(); i += 8) {
    state = mix(state);
    std::memcpy(payload.data() + i, &state, std::min<size_t>(8, payload.size() - i));
  }
}

AddressWithId address_of(uint64_t n) {
  AddressWithId address;
  for (int i = 0; i < 4; ++i) {
    uint64_t word = mix(n * 4 + i);
    std::memcpy(address.address.bytes.data() + 8 * i, &word, 8);
  }
  return address;
}

std::string rocks_key(const PartitionId& partition, const AddressWithId& address) {
  std::string key(reinterpret_cast<const char*>(address.address.bytes.data()), 32);
  key.append(reinterpret_cast<const char*>(partition.data()), 16);
  key.append(reinterpret_cast<const char*>(address.id.bytes.data()), 16);
  return key;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<uint64_t> shuffled(uint64_t count) {
  std::vector<uint64_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  return order;
}

Figures run_vesk(const Workload& w, const std::filesystem::path& dir) {
  Figures figures;
  vesk::storage::ImmutableStoreOptions options;
  options.root = dir;
  auto store = *LocalImmutableStore::open(std::move(options));
  const PartitionId partition{1};
  std::vector<uint8_t> payload(w.size);
  auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < w.count; ++n) {
    fill_payload(payload, n);
    Fragment header{0, w.size, w.size};
    if (!store->put_now(partition, address_of(n), header, payload, false)) std::abort();
  }
  figures.put_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  if (!vesk::base::block_on(store->flush(true))) std::abort();
  figures.flush_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  for (uint64_t n : shuffled(w.count)) {
    auto got = store->get_now(partition, address_of(n), QueryMatch::MatchFull);
    if (!got || got->payload.size() != w.size) std::abort();
  }
  figures.get_seconds = seconds_since(start);
  return figures;
}

Figures run_rocksdb(const Workload& w, const std::filesystem::path& dir) {
  Figures figures;
  rocksdb::Options options;
  options.create_if_missing = true;
  options.IncreaseParallelism(2);
  rocksdb::DB* raw = nullptr;
  if (!rocksdb::DB::Open(options, dir.string(), &raw).ok()) std::abort();
  std::unique_ptr<rocksdb::DB> db(raw);
  const PartitionId partition{1};
  std::vector<uint8_t> payload(w.size);
  auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < w.count; ++n) {
    fill_payload(payload, n);
    rocksdb::Slice value(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (!db->Put(rocksdb::WriteOptions(), rocks_key(partition, address_of(n)), value).ok()) std::abort();
  }
  figures.put_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  if (!db->Flush(rocksdb::FlushOptions()).ok() || !db->SyncWAL().ok()) std::abort();
  figures.flush_seconds = seconds_since(start);
  start = std::chrono::steady_clock::now();
  std::string value;
  for (uint64_t n : shuffled(w.count)) {
    if (!db->Get(rocksdb::ReadOptions(), rocks_key(partition, address_of(n)), &value).ok() || value.size() != w.size) {
      std::abort();
    }
  }
  figures.get_seconds = seconds_since(start);
  return figures;
}

// A reference for the flush on the disk at hand: every index file the store holds after its flush
// (level markers and bucket files, not the pack files) written again in `scratch`, one by one with
// plain system calls, the way a durable write must go (temporary file, file sync, rename), each group
// directory synced after its marker and after its buckets, the groups spread over as many threads as
// the store's flush may use. The layout fixes how many files a durable flush writes and syncs; this
// shows what those syncs alone cost in the same run. Returns the seconds and the number of files.
std::pair<double, size_t> durable_index_reference(const std::filesystem::path& store, const std::filesystem::path& scratch) {
  struct Group {
    std::filesystem::path dir;
    std::vector<std::pair<std::string, uintmax_t>> files;  // the marker first
  };
  std::vector<Group> groups;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(store / "index")) {
    Group group{scratch / entry.path().filename(), {}};
    for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
      if (!file.is_regular_file()) continue;
      auto item = std::make_pair(file.path().filename().string(), file.file_size());
      if (item.first == "level") {
        group.files.insert(group.files.begin(), item);
      } else {
        group.files.push_back(item);
      }
    }
    count += group.files.size();
    std::filesystem::create_directories(group.dir);
    groups.push_back(std::move(group));
  }
  auto sync_directory = [](const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
  };
  auto write_durably = [](const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0) {
      std::abort();
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) std::abort();
  };
  std::atomic<size_t> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  const uint64_t thread_count = std::max<uint64_t>(vesk::base::runtime_handle()->max_blocking_threads(), 1);
  for (uint64_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      std::vector<char> bytes;
      for (size_t g; (g = next++) < groups.size();) {
        for (size_t i = 0; i < groups[g].files.size(); ++i) {
          bytes.assign(groups[g].files[i].second, 'x');
          write_durably(groups[g].dir / groups[g].files[i].first, bytes);
          if (i == 0) sync_directory(groups[g].dir);
        }
        sync_directory(groups[g].dir);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return {seconds_since(start), count};
}

void report(const Workload& w, const char* phase, double ours, double peer) {
  std::printf("%-22s %-6s vesk %9.0f/s  rocksdb %9.0f/s  ratio %.2f\n", w.name, phase, w.count / ours,
              w.count / peer, peer / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path base = vesk::bench::work_directory(argc, argv, "vesk-store-bench");
  uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const Workload workloads[] = {
      {"1,000,000 x 4 KiB", 1'000'000 / scale, 4096},
      {"10,000 x 256 KiB", 10'000 / scale, 256 * 1024},
  };
  std::printf("(ratio > 1: the local store is faster; put and get per item, flush per workload)\n");
  for (const Workload& w : workloads) {
    std::filesystem::remove_all(base);
    Figures ours = run_vesk(w, base / "vesk");
    Figures peer = run_rocksdb(w, base / "rocksdb");
    report(w, "put", ours.put_seconds, peer.put_seconds);
    std::printf("%-22s %-6s vesk %9.3fs   rocksdb %9.3fs   ratio %.2f\n", w.name, "flush", ours.flush_seconds,
                peer.flush_seconds, peer.flush_seconds / ours.flush_seconds);
    report(w, "get", ours.get_seconds, peer.get_seconds);
    auto [reference_seconds, files] = durable_index_reference(base / "vesk", base / "reference");
    std::printf("%-22s %-6s %9.3fs   (the store's %zu index files synced one by one with plain calls)\n", w.name,
                "index", reference_seconds, files);
  }
  std::filesystem::remove_all(base);
  return 0;
}
