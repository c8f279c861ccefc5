// Push, clone and sync through a server, with the library's exports beside git in the same run.
// The library talks to its loopback server (bench/server) over both storage transports, the gRPC
// scheme and the QUIC scheme; git to `git daemon --export-all --enable=receive-pack`, both on
// 127.0.0.1. Every step is its own process, as when a user runs a command; each figure is a whole
// process's wall time (the median over the rounds) and its peak memory:
//   push:  the first push of a new branch with the whole tree (git push of a new bare repository);
//   clone: of that into a fresh directory, the working tree written (git clone git://...);
//   sync:  of a change made and pushed from the clone, into the first copy (git pull): 100 files of
//          the small tree, every byte of the large one.
// Trees: the tree benchmark's 100,000 files of 1 to 8 KiB in 1,000 directories, and its 1 GiB
// incompressible file with 512 MiB of prose. The results are checked: the clone's files equal the
// source tree's byte for byte, and after the sync the first copy equals the one that pushed.
// Usage: vesk_bench_remote [directory] [scale] [rounds] [cases] [transports] (scale divides the file
// counts and sizes; rounds defaults to 1, the bars ask for the medians of 3; cases: small and large;
// transports: grpc and quic; each a comma-separated choice, all by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/work_directory.h"
#include "../tree/child_process.h"
#include "../tree/trees.h"
#include "large_change.h"
#include "remote_step.h"
#include "servers.h"
#include "tree_checksums.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::bench;

constexpr uint64_t kChangedFiles = 100;

struct Samples {
  std::vector<double> seconds;
  double peak_mib = 0;
};

// The samples of push, clone and sync of one tool over one transport.
struct RemoteSamples {
  Samples push, clone, sync;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The largest sample over the smallest: how much the machine's noise moved a step between rounds.
double spread(const std::vector<double>& values) {
  if (values.size() < 2) return 1;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return *low > 0 ? *high / *low : 0;
}

void add(Samples& samples, const ProcessFigures& figures) {
  samples.seconds.push_back(figures.seconds);
  samples.peak_mib = std::max(samples.peak_mib, figures.peak_mib);
}

bool chosen(const std::string& list, const std::string& name) {
  return ("," + list + ",").find("," + name + ",") != std::string::npos;
}

struct TreeCase {
  std::string name;
  SmallTreeShape small;  // files 0: the large tree
  uint64_t large_size = 0, text_size = 0;
  double bar = 0;
};

class RemoteBench {
 public:
  RemoteBench(fs::path base, fs::path self, int git_port) : base_(std::move(base)), self_(std::move(self)), git_port_(git_port) {}

  // A step of bench/tree's host program (offline), or with `remote` one of the remote steps.
  ProcessFigures ours(const char* step, const fs::path& tree, const std::string& url = {}, bool remote = false) {
    remote = remote || !url.empty() || std::strcmp(step, "push") == 0 || std::strcmp(step, "sync") == 0;
    const fs::path directory = std::strcmp(step, "clone") == 0 ? tree.parent_path() : tree;
    std::vector<std::string> args = {VESK_TREE_HOST, step, tree.string()};
    if (remote) args = {self_.string(), "--remote-step", step, tree.string(), url.empty() ? "-" : url};
    return checked(run_process(args, directory), std::string("vesk ") + step);
  }

  ProcessFigures git(std::vector<std::string> args, const fs::path& directory) {
    const std::vector<std::string> settings = {"git", "-c", "user.name=bench", "-c", "user.email=bench@example.invalid",
                                               "-c", "gc.auto=0", "-c", "init.defaultBranch=main"};
    const std::string step = "git " + args.front();
    args.insert(args.begin(), settings.begin(), settings.end());
    return checked(run_process(args, directory), step);
  }

  std::string git_url(const std::string& name) const {
    return "git://127.0.0.1:" + std::to_string(git_port_) + "/" + name;
  }

  void check(bool passed, const std::string& what) {
    if (!passed) std::printf("  CHECK FAILED: %s\n", what.c_str());
    failed_ = failed_ || !passed;
  }
  void check_equal(const fs::path& a, const fs::path& b, const std::string& what) {
    const std::string differs = first_difference(tree_checksums(a), tree_checksums(b));
    check(differs.empty(), what + " (first difference: " + differs + ")");
  }

  bool failed() const { return failed_; }
  const fs::path& base() const { return base_; }

 private:
  ProcessFigures checked(ProcessFigures figures, const std::string& step) {
    check(figures.succeeded, step + " did not succeed");
    return figures;
  }

  fs::path base_, self_;
  int git_port_;
  bool failed_ = false;
};

// Writes the case's tree below `root`; the paths a change rewrites (empty: the large files).
std::vector<std::string> write_tree(const TreeCase& tree, const fs::path& root) {
  if (tree.small.files == 0) {
    write_large_files(root, tree.large_size, tree.text_size);
    return {};
  }
  uint64_t bytes = 0;
  const auto paths = write_small_tree(root, tree.small, bytes);
  std::vector<std::string> changed;
  const uint64_t step = std::max<uint64_t>(paths.size() / kChangedFiles, 1);
  for (uint64_t i = 0; i < paths.size() && changed.size() < kChangedFiles; i += step) changed.push_back(paths[i]);
  return changed;
}

void change_tree(const fs::path& root, const std::vector<std::string>& changed) {
  if (changed.empty()) {
    change_large_files(root);
  } else {
    change_files(root, changed);
  }
}

// Push, clone and sync of the library over `scheme`, on a fresh repository of the server.
void measure_ours(RemoteBench& bench, const TreeCase& tree, const fs::path& dir, const std::string& url,
                  RemoteSamples& samples) {
  const fs::path first = dir / "first", second = dir / "second";
  const auto changed = write_tree(tree, first);
  bench.ours("create-remote", first, url);
  bench.ours("stage", first);
  bench.ours("commit", first);
  add(samples.push, bench.ours("push", first));
  add(samples.clone, bench.ours("clone", second, url));
  bench.check_equal(first, second, "vesk: the clone holds the pushed tree");
  change_tree(second, changed);
  bench.ours("stage", second, {}, true);
  bench.ours("commit", second, {}, true);
  bench.ours("push", second);
  add(samples.sync, bench.ours("sync", first));
  bench.check_equal(first, second, "vesk: the synced copy equals the one that pushed");
  fs::remove_all(dir);
}

void measure_git(RemoteBench& bench, const TreeCase& tree, const fs::path& dir, const fs::path& bare,
                 const std::string& url, RemoteSamples& samples) {
  const fs::path first = dir / "first", second = dir / "second";
  const auto changed = write_tree(tree, first);
  fs::create_directories(bare);
  bench.git({"init", "-q", "--bare"}, bare);
  bench.git({"init", "-q"}, first);
  bench.git({"add", "-A"}, first);
  bench.git({"commit", "-q", "-m", "bench"}, first);
  add(samples.push, bench.git({"push", "-q", url, "main"}, first));
  add(samples.clone, bench.git({"clone", "-q", url, second.string()}, dir));
  bench.check_equal(first, second, "git: the clone holds the pushed tree");
  change_tree(second, changed);
  bench.git({"add", "-A"}, second);
  bench.git({"commit", "-q", "-m", "change"}, second);
  bench.git({"push", "-q"}, second);
  add(samples.sync, bench.git({"pull", "-q", url, "main"}, first));
  bench.check_equal(first, second, "git: the pulled copy equals the one that pushed");
  fs::remove_all(dir);
  fs::remove_all(bare);
}

void print_row(const char* label, const Samples& ours, const Samples& git, double bar) {
  const double a = median(ours.seconds), b = median(git.seconds), ratio = b > 0 ? a / b : 0;
  std::printf("    %-6s vesk %8.3f s (spread %.2f)  git %8.3f s (spread %.2f)  ratio %5.2f  (bar <= %.1f) %s\n", label, a,
              spread(ours.seconds), b, spread(git.seconds), ratio, bar, ratio <= bar ? "met" : "MISSED");
}

void print_case(const TreeCase& tree, int rounds, const std::map<std::string, RemoteSamples>& ours,
                const RemoteSamples& git) {
  if (tree.small.files != 0) {
    std::printf("%llu files in %llu directories, median of %d rounds; ratio = vesk / git\n",
                static_cast<unsigned long long>(tree.small.files), static_cast<unsigned long long>(tree.small.directories),
                rounds);
  } else {
    std::printf("%llu MiB incompressible + %llu MiB prose, median of %d rounds; ratio = vesk / git\n",
                static_cast<unsigned long long>(tree.large_size >> 20),
                static_cast<unsigned long long>(tree.text_size >> 20), rounds);
  }
  for (const auto& [transport, samples] : ours) {
    std::printf("  %s storage\n", transport.c_str());
    print_row("push", samples.push, git.push, tree.bar);
    print_row("clone", samples.clone, git.clone, tree.bar);
    print_row("sync", samples.sync, git.sync, tree.bar);
    std::printf("    peak memory: push vesk %.0f MiB git %.0f MiB; clone vesk %.0f MiB git %.0f MiB; sync vesk %.0f MiB "
                "git %.0f MiB\n",
                samples.push.peak_mib, git.push.peak_mib, samples.clone.peak_mib, git.clone.peak_mib,
                samples.sync.peak_mib, git.sync.peak_mib);
    if (tree.small.files == 0) {
      std::printf("    peak memory of the clone (bar <= 1024 MiB) %s\n", samples.clone.peak_mib <= 1024 ? "met" : "MISSED");
    }
  }
}

void run_case(RemoteBench& bench, const TreeCase& tree, int rounds, const std::string& transports,
              const fs::path& git_base) {
  std::map<std::string, RemoteSamples> ours;
  RemoteSamples git;
  for (int round = 0; round < rounds; ++round) {
    const fs::path dir = bench.base() / tree.name / std::to_string(round);
    const ServerProcess server = start_loopback_server(dir / "server");
    bench.check(server.running(), "the loopback server started");
    if (!server.running()) return;
    for (const char* transport : {"grpc", "quic"}) {
      if (!chosen(transports, transport)) continue;
      const std::string scheme = std::strcmp(transport, "grpc") == 0 ? "grpc" : "vesk";
      const std::string url = scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/" + tree.name + "-" + transport;
      measure_ours(bench, tree, dir / transport, url, ours[transport]);
    }
    const std::string name = tree.name + "-" + std::to_string(round) + ".git";
    measure_git(bench, tree, dir / "git", git_base / name, bench.git_url(name), git);
    fs::remove_all(dir);
  }
  print_case(tree, rounds, ours, git);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--remote-step") == 0) return run_remote_step(argv[2], argv[3], argv[4]);
  const fs::path base = work_directory(argc, argv, "vesk-remote-bench");
  const uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 1;
  const std::string cases = argc > 4 ? argv[4] : "small,large";
  const std::string transports = argc > 5 ? argv[5] : "grpc,quic";
  fs::remove_all(base);
  fs::create_directories(base / "home");
  // Neither tool reads or writes the user's own settings.
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("VESK_GLOBAL_PATH", (base / "global").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  const fs::path git_base = base / "git-server";
  fs::create_directories(git_base);
  int failed = 0;
  {
    const ServerProcess daemon = start_git_daemon(git_base);
    RemoteBench bench(base, fs::read_symlink("/proc/self/exe"), daemon.port());
    bench.check(daemon.running(), "git daemon started");
    if (chosen(cases, "small")) {
      run_case(bench, TreeCase{"small", {100'000 / scale, std::max<uint64_t>(1'000 / scale, 1), 2}, 0, 0, 1.0}, rounds,
               transports, git_base);
    }
    // Each tool's copies, stores and server of the large files take about eight times their size: on
    // a disk without that much room they run smaller, as the printed sizes say.
    uint64_t divisor = scale;
    while (8 * ((uint64_t{3} << 29) / divisor) > fs::space(base).available && divisor < 64) divisor *= 2;
    if (chosen(cases, "large")) {
      run_case(bench, TreeCase{"large", {}, (uint64_t{1} << 30) / divisor, (uint64_t{1} << 29) / divisor, 0.3}, rounds,
               transports, git_base);
    }
    failed = bench.failed() ? 1 : 0;
  }
  fs::remove_all(base);
  return failed;
}
