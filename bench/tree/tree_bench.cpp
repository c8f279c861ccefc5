// Status and commit of whole working trees through the library's exports, beside git on the same
// generated trees in the same run. Every step is its own process, as when a user runs a command, so
// each figure is a whole process's wall time (the median over the rounds) and its peak memory:
//   small tree: 100,000 files of 1 to 8 KiB in 1,000 directories: stage "." and commit (git add -A
//               and commit), the first status after the commit, a warm status, and the status after
//               100 files changed;
//   deep tree:  10,000 files eight directory levels down: a warm status;
//   large:      a 1 GiB incompressible file and 512 MiB of prose: stage and commit.
// The results are checked: a clean status reports nothing, the changed one exactly the changed files.
// Usage: vesk_bench_tree [directory] [scale] [rounds] [cases] (scale divides the file counts and sizes,
// for a quick run; rounds defaults to 3; cases is a comma-separated choice of small, deep and large,
// all three by default).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_step.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::bench;

constexpr uint64_t kChangedFiles = 100;
constexpr int kWarmStatusCalls = 3;

// The samples of one measured step, for both tools.
struct Samples {
  std::vector<double> ours, git;
  double ours_peak = 0, git_peak = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One row of figures; `bar` is the largest ratio the step may reach (0: no bar).
void print_row(const char* label, const Samples& samples, double bar) {
  const double ours = median(samples.ours), git = median(samples.git);
  std::printf("  %-34s vesk %8.3f s   git %8.3f s   ratio %6.2f", label, ours, git, ours / git);
  if (bar > 0) std::printf("  (bar <= %.2f) %s", bar, ours / git <= bar ? "met" : "MISSED");
  std::printf("\n");
}

class Bench {
 public:
  Bench(fs::path base, fs::path self) : base_(std::move(base)), self_(std::move(self)) {}

  // One step of ours on `tree`; `output` receives the changed paths of a status.
  ProcessFigures ours(const char* step, const fs::path& tree, const fs::path& output = {}) {
    return checked(run_process({self_.string(), "--step", step, tree.string()}, tree, output), step);
  }

  ProcessFigures git(std::vector<std::string> args, const fs::path& tree, const fs::path& output = {}) {
    // No automatic repacking: it would run on in the background after a commit, load the machine
    // during the statuses that follow, and race with the removal of the tree.
    const std::vector<std::string> settings = {"git", "-c", "user.name=bench", "-c",
                                               "user.email=bench@example.invalid", "-c", "gc.auto=0"};
    const std::string step = args.front();
    args.insert(args.begin(), settings.begin(), settings.end());
    return checked(run_process(args, tree, output), step.c_str());
  }

  fs::path listing(const char* name) const { return base_ / name; }

  // Records a failed check; the run goes on so that every figure is still printed.
  void check(bool passed, const std::string& what) {
    if (!passed) std::printf("  CHECK FAILED: %s\n", what.c_str());
    failed_ = failed_ || !passed;
  }

  bool failed() const { return failed_; }

 private:
  ProcessFigures checked(ProcessFigures figures, const char* step) {
    check(figures.succeeded, std::string(step) + " did not succeed");
    return figures;
  }

  fs::path base_, self_;
  bool failed_ = false;
};

std::set<std::string> lines_of(const fs::path& file) {
  std::set<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// The path of a porcelain status line of git ("XY path").
std::set<std::string> git_paths(const fs::path& file) {
  std::set<std::string> paths;
  for (const auto& line : lines_of(file)) paths.insert(line.size() > 3 ? line.substr(3) : line);
  return paths;
}

std::vector<std::string> every_nth(const std::vector<std::string>& paths, uint64_t count) {
  std::vector<std::string> chosen;
  const uint64_t step = std::max<uint64_t>(paths.size() / std::max<uint64_t>(count, 1), 1);
  for (uint64_t i = 0; i < paths.size() && chosen.size() < count; i += step) chosen.push_back(paths[i]);
  return chosen;
}

void add(Samples& samples, bool is_ours, const ProcessFigures& figures) {
  (is_ours ? samples.ours : samples.git).push_back(figures.seconds);
  double& peak = is_ours ? samples.ours_peak : samples.git_peak;
  peak = std::max(peak, figures.peak_mib);
}

struct SmallTreeFigures {
  Samples stage, commit, stage_commit, first_status, warm_status, changed_status;
};

// Stage and commit of `tree` by one tool, then its statuses, the clean ones checked to be empty and
// the one after the change to name exactly `changed`.
void measure_small_tree(Bench& bench, bool is_ours, const fs::path& tree, const std::vector<std::string>& changed,
                        SmallTreeFigures& figures) {
  const fs::path out = bench.listing(is_ours ? "status-vesk" : "status-git");
  auto status = [&] {
    return is_ours ? bench.ours("status", tree, out) : bench.git({"status", "--porcelain"}, tree, out);
  };
  auto reported = [&] { return is_ours ? lines_of(out) : git_paths(out); };
  const char* tool = is_ours ? "vesk" : "git";
  if (is_ours) bench.ours("create", tree);
  if (!is_ours) bench.git({"init", "-q"}, tree);
  const auto staged = is_ours ? bench.ours("stage", tree) : bench.git({"add", "-A"}, tree);
  const auto committed = is_ours ? bench.ours("commit", tree) : bench.git({"commit", "-q", "-m", "bench"}, tree);
  add(figures.stage, is_ours, staged);
  add(figures.commit, is_ours, committed);
  add(figures.stage_commit, is_ours, ProcessFigures{true, staged.seconds + committed.seconds, 0});
  add(figures.first_status, is_ours, status());
  bench.check(reported().empty(), std::string(tool) + ": the first status after the commit reports nothing");
  for (int call = 0; call < kWarmStatusCalls; ++call) add(figures.warm_status, is_ours, status());
  bench.check(reported().empty(), std::string(tool) + ": a warm status reports nothing");
  change_files(tree, changed);
  add(figures.changed_status, is_ours, status());
  const std::set<std::string> expected(changed.begin(), changed.end());
  bench.check(reported() == expected,
              std::string(tool) + ": the status after the change reports exactly the " +
                  std::to_string(changed.size()) + " changed files");
}

// Both tools on fresh copies of the tree `shape`, `rounds` times; the tree's size goes to `bytes`.
SmallTreeFigures measure_rounds(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds,
                                uint64_t& bytes) {
  SmallTreeFigures figures;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir);
    const auto paths = write_small_tree(dir / "vesk", shape, bytes);
    write_small_tree(dir / "git", shape, bytes);
    const auto changed = every_nth(paths, kChangedFiles);
    measure_small_tree(bench, true, dir / "vesk", changed, figures);
    measure_small_tree(bench, false, dir / "git", changed, figures);
  }
  fs::remove_all(dir);
  return figures;
}

void run_small_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds) {
  uint64_t bytes = 0;
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, bytes);
  std::printf("%llu files in %llu directories (%.0f MiB), median of %d rounds; ratio = vesk / git\n",
              static_cast<unsigned long long>(shape.files), static_cast<unsigned long long>(shape.directories),
              static_cast<double>(bytes) / (1 << 20), rounds);
  print_row("stage + commit", figures.stage_commit, 0.7);
  print_row("  of which stage (git add -A)", figures.stage, 0);
  print_row("  of which commit", figures.commit, 0);
  print_row("status, first after the commit", figures.first_status, 2.0);
  print_row("status, warm", figures.warm_status, 1.5);
  print_row("status after 100 files changed", figures.changed_status, 1.5);
  std::printf("  peak memory: commit vesk %.0f MiB git %.0f MiB; status vesk %.0f MiB git %.0f MiB\n",
              figures.commit.ours_peak, figures.commit.git_peak,
              std::max(figures.first_status.ours_peak, figures.warm_status.ours_peak),
              std::max(figures.first_status.git_peak, figures.warm_status.git_peak));
}

void run_deep_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds) {
  uint64_t bytes = 0;
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, bytes);
  std::printf("%llu files %u directory levels down, median of %d rounds\n",
              static_cast<unsigned long long>(shape.files), shape.depth, rounds);
  print_row("status, warm", figures.warm_status, 0);
}

void run_large_files(Bench& bench, const fs::path& dir, uint64_t size, uint64_t text_size) {
  Samples stage, commit, both;
  struct {
    double ours = 0, git = 0;
  } cpu;
  for (bool is_ours : {true, false}) {
    const fs::path tree = dir / (is_ours ? "vesk" : "git");
    write_large_files(tree, size, text_size);
    if (is_ours) bench.ours("create", tree);
    if (!is_ours) bench.git({"init", "-q"}, tree);
    const auto staged = is_ours ? bench.ours("stage", tree) : bench.git({"add", "-A"}, tree);
    const auto committed = is_ours ? bench.ours("commit", tree) : bench.git({"commit", "-q", "-m", "bench"}, tree);
    add(stage, is_ours, staged);
    add(commit, is_ours, committed);
    add(both, is_ours, ProcessFigures{true, staged.seconds + committed.seconds, 0});
    (is_ours ? cpu.ours : cpu.git) = staged.cpu_seconds + committed.cpu_seconds;
    fs::remove_all(tree);
  }
  std::printf("%llu MiB incompressible + %llu MiB prose, once\n", static_cast<unsigned long long>(size >> 20),
              static_cast<unsigned long long>(text_size >> 20));
  print_row("stage + commit", both, 0.1);
  print_row("  of which stage (git add -A)", stage, 0);
  print_row("  of which commit", commit, 0);
  std::printf("  peak memory: stage vesk %.0f MiB git %.0f MiB; commit vesk %.0f MiB git %.0f MiB\n",
              stage.ours_peak, stage.git_peak, commit.ours_peak, commit.git_peak);
  // On a shared machine the wall time of the many-threaded steps depends on the load; the
  // processor time does not.
  std::printf("  processor time, stage + commit: vesk %.3f s git %.3f s\n", cpu.ours, cpu.git);
}

// Whether `name` is among the comma-separated `cases`.
bool chosen(const std::string& cases, const std::string& name) {
  return ("," + cases + ",").find("," + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--step") == 0) return run_host_step(argv[2], argv[3]);
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vesk-tree-bench";
  const uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 3;
  const std::string cases = argc > 4 ? argv[4] : "small,deep,large";
  fs::remove_all(base);
  fs::create_directories(base / "home");
  // Neither tool reads or writes the user's own settings.
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("VESK_GLOBAL_PATH", (base / "global").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Bench bench(base, fs::read_symlink("/proc/self/exe"));
  if (chosen(cases, "small")) {
    run_small_tree(bench, base / "small", SmallTreeShape{100'000 / scale, std::max<uint64_t>(1'000 / scale, 1), 2},
                   rounds);
  }
  if (chosen(cases, "deep")) run_deep_tree(bench, base / "deep", SmallTreeShape{10'000 / scale, 256, 8}, rounds);
  // Both tools' copies and stores of the large files take about four times their size: on a disk
  // without that much room they run smaller, as the printed sizes say.
  uint64_t divisor = scale;
  const uint64_t room = fs::space(base).available;
  while (4 * ((uint64_t{3} << 29) / divisor) > room && divisor < 64) divisor *= 2;
  if (chosen(cases, "large")) {
    run_large_files(bench, base / "large", (uint64_t{1} << 30) / divisor, (uint64_t{1} << 29) / divisor);
  }
  fs::remove_all(base);
  return bench.failed() ? 1 : 0;
}
