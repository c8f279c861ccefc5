// Status and commit of whole working trees through the library's exports, beside git on the same
// generated trees in the same run. Every step is its own process, as when a user runs a command, so
// each figure is a whole process's wall time (the median over the rounds), its processor time (user
// and system, all threads) and its peak memory. The steps of the small, deep and huge trees run
// pinned to 4 cores, as on a laptop, git's the same:
//   small tree: 100,000 files of 1 to 8 KiB in 1,000 directories: create the repository (git init),
//               stage "." and commit (git add -A and commit), the first status after the commit, a
//               warm status, and the status after 100 files changed, each in its own directory; the
//               warm status and one after 100 more files changed also on every core;
//   deep tree:  10,000 files eight directory levels down: the same steps;
//   tiny tree:  10 files: each step in a fresh process, split into the library's load, the call and
//               vesk_shutdown, beside git's whole command;
//   large:      a 1 GiB incompressible file and 512 MiB of prose: stage and commit;
//   huge tree:  1,000,000 files of about 200 bytes in 1,000 directories, as the small tree; only when
//               VESK_BENCH_HUGE=1 is set, since it takes minutes and gigabytes.
// The results are checked: a clean status reports nothing, the changed one exactly the changed files.
// Usage: vesk_bench_tree [directory] [scale] [rounds] [cases] (scale divides the file counts and sizes,
// for a quick run; rounds defaults to 3; cases is a comma-separated choice of small, deep, tiny, large
// and huge, all but huge by default).
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/work_directory.h"
#include "child_process.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::bench;

constexpr uint64_t kChangedFiles = 100;
constexpr int kWarmStatusCalls = 3;
constexpr unsigned kLaptopCores = 4;

// The samples of one measured step, for both tools.
struct Samples {
  std::vector<double> ours, git;
  std::vector<double> ours_user, git_user, ours_system, git_system;
  double ours_peak = 0, git_peak = 0;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_bar(double value, double bar) {
  if (bar > 0) std::printf("  (bar <= %.2f) %s", bar, value <= bar ? "met" : "MISSED");
}

// One row of figures with both tools' peak memory; `bar` is the largest ratio the step may reach
// (0: no bar).
void print_row(const char* label, const Samples& samples, double bar) {
  const double ours = median(samples.ours), git = median(samples.git);
  std::printf("  %-38s vesk %8.3f s %6.0f MiB   git %8.3f s %6.0f MiB   ratio %6.2f", label, ours,
              samples.ours_peak, git, samples.git_peak, ours / git);
  print_bar(ours / git, bar);
  std::printf("\n");
}

// The medians of the user and system time of a step; `bar` is the largest ratio their sum may reach.
void print_processor_time(const Samples& samples, double bar) {
  const double ours_user = median(samples.ours_user), ours_system = median(samples.ours_system);
  const double git_user = median(samples.git_user), git_system = median(samples.git_system);
  const double ratio = (ours_user + ours_system) / (git_user + git_system);
  std::printf("    processor time: vesk user %.3f s system %.3f s   git user %.3f s system %.3f s   ratio %6.2f",
              ours_user, ours_system, git_user, git_system, ratio);
  print_bar(ratio, bar);
  std::printf("\n");
}

class Bench {
 public:
  Bench(fs::path base, fs::path host) : base_(std::move(base)), host_(std::move(host)) {}

  // One step of ours on `tree`; `output` receives the changed paths of a status, `timings` the
  // host's split of the step (load, call, shutdown); `cores` pins it.
  ProcessFigures ours(const char* step, const fs::path& tree, const fs::path& output = {},
                      const std::string& cores = {}, const fs::path& timings = {}) {
    std::vector<std::string> args = {host_.string(), step, tree.string()};
    if (!timings.empty()) args.push_back(timings.string());
    return checked(run_process(args, tree, output, cores), step);
  }

  ProcessFigures git(std::vector<std::string> args, const fs::path& tree, const fs::path& output = {},
                     const std::string& cores = {}) {
    // No automatic repacking: it would run on in the background after a commit, load the machine
    // during the statuses that follow, and race with the removal of the tree.
    const std::vector<std::string> settings = {"git", "-c", "user.name=bench", "-c",
                                               "user.email=bench@example.invalid", "-c", "gc.auto=0"};
    const std::string step = args.front();
    args.insert(args.begin(), settings.begin(), settings.end());
    return checked(run_process(args, tree, output, cores), step.c_str());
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

  fs::path base_, host_;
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

std::vector<double> numbers_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istream_iterator<double>(in), std::istream_iterator<double>()};
}

// The path of a porcelain status line of git ("XY path").
std::set<std::string> git_paths(const fs::path& file) {
  std::set<std::string> paths;
  for (const auto& line : lines_of(file)) paths.insert(line.size() > 3 ? line.substr(3) : line);
  return paths;
}

void add(Samples& samples, bool is_ours, const ProcessFigures& figures) {
  (is_ours ? samples.ours : samples.git).push_back(figures.seconds);
  (is_ours ? samples.ours_user : samples.git_user).push_back(figures.user_seconds);
  (is_ours ? samples.ours_system : samples.git_system).push_back(figures.system_seconds);
  double& peak = is_ours ? samples.ours_peak : samples.git_peak;
  peak = std::max(peak, figures.peak_mib);
}

// Two steps run one after the other, as one: their times add up, the peak is the larger one.
ProcessFigures both_steps(const ProcessFigures& first, const ProcessFigures& second) {
  return ProcessFigures{.succeeded = first.succeeded && second.succeeded,
                        .seconds = first.seconds + second.seconds,
                        .peak_mib = std::max(first.peak_mib, second.peak_mib),
                        .cpu_seconds = first.cpu_seconds + second.cpu_seconds,
                        .user_seconds = first.user_seconds + second.user_seconds,
                        .system_seconds = first.system_seconds + second.system_seconds};
}

struct SmallTreeFigures {
  Samples create, stage, commit, create_stage_commit, first_status, warm_status, changed_status;
  Samples all_cores_warm_status, all_cores_changed_status;
};

// The files of the tree changed in one round: a first set for the status on 4 cores, a second one,
// between them, for the status on every core.
struct Changes {
  std::vector<std::string> first, second;
};

// The changes of one round: `count` paths of a tree written by write_small_tree, spread evenly over
// its `directories` and, within each, over its files; then as many again, moved by half a spacing and
// sharing no path with the first (none when the tree has too few files). The tree deals its files out
// over the directories in turn, so every nth path of its list would all lie in one directory whenever
// n is a multiple of the directory count, where a user's edits meet many. A tree of fewer files than
// directories (a run with a large scale) has one file in each of its first directories.
Changes spread_changes(const std::vector<std::string>& paths, uint64_t directories, uint64_t count) {
  Changes changes;
  const uint64_t dirs = std::clamp<uint64_t>(directories, 1, std::max<size_t>(paths.size(), 1));
  const uint64_t per_directory = paths.size() / dirs;
  if (per_directory == 0 || count == 0) return changes;
  const uint64_t directory_step = std::max<uint64_t>(dirs / count, 1);
  std::set<uint64_t> taken;
  auto choose = [&](std::vector<std::string>& chosen, bool shifted) {
    const uint64_t directory_shift = shifted ? directory_step / 2 : 0;
    const uint64_t file_shift = shifted && directory_shift == 0 ? 1 : 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t directory = (i * dirs / count + directory_shift) % dirs;
      const uint64_t file = (i * per_directory / count + file_shift) % per_directory;
      const uint64_t n = file * dirs + directory;
      if (n < paths.size() && taken.insert(n).second) chosen.push_back(paths[n]);
    }
  };
  choose(changes.first, false);
  if (paths.size() / count > 1) choose(changes.second, true);
  return changes;
}

// Create, stage and commit of `tree` by one tool, then its statuses, the clean ones checked to be
// empty and the ones after a change to name exactly the changed files. Every step runs on `laptop`'s
// cores (every core when it is empty), and the warm status and the second change's also on every core
// when it is not.
void measure_small_tree(Bench& bench, bool is_ours, const fs::path& tree, const Changes& changes,
                        const std::string& laptop, SmallTreeFigures& figures) {
  const fs::path out = bench.listing(is_ours ? "status-vesk" : "status-git");
  auto run = [&](const char* step, std::vector<std::string> git_args, const std::string& cores,
                 const fs::path& output = {}) {
    return is_ours ? bench.ours(step, tree, output, cores) : bench.git(std::move(git_args), tree, output, cores);
  };
  auto status = [&](const std::string& cores) { return run("status", {"status", "--porcelain"}, cores, out); };
  auto reported = [&] { return is_ours ? lines_of(out) : git_paths(out); };
  const std::string tool = is_ours ? "vesk" : "git";
  const auto created = run("create", {"init", "-q"}, laptop);
  const auto staged = run("stage", {"add", "-A"}, laptop);
  const auto committed = run("commit", {"commit", "-q", "-m", "bench"}, laptop);
  add(figures.create, is_ours, created);
  add(figures.stage, is_ours, staged);
  add(figures.commit, is_ours, committed);
  add(figures.create_stage_commit, is_ours, both_steps(both_steps(created, staged), committed));
  add(figures.first_status, is_ours, status(laptop));
  bench.check(reported().empty(), tool + ": the first status after the commit reports nothing");
  for (int call = 0; call < kWarmStatusCalls; ++call) add(figures.warm_status, is_ours, status(laptop));
  bench.check(reported().empty(), tool + ": a warm status reports nothing");
  if (!laptop.empty()) {
    for (int call = 0; call < kWarmStatusCalls; ++call) add(figures.all_cores_warm_status, is_ours, status({}));
    bench.check(reported().empty(), tool + ": a warm status on every core reports nothing");
  }
  change_files(tree, changes.first);
  add(figures.changed_status, is_ours, status(laptop));
  std::set<std::string> expected(changes.first.begin(), changes.first.end());
  bench.check(reported() == expected, tool + ": the status after the change reports exactly the " +
                                          std::to_string(expected.size()) + " changed files");
  if (laptop.empty()) return;
  change_files(tree, changes.second);
  add(figures.all_cores_changed_status, is_ours, status({}));
  expected.insert(changes.second.begin(), changes.second.end());
  bench.check(reported() == expected, tool + ": the status on every core reports exactly the " +
                                          std::to_string(expected.size()) + " changed files");
}

// Puts what the benchmark wrote below `dir` on disk before the steps run. A step that makes its
// files durable (ours does when it creates a repository; git init does not) would otherwise wait for
// the file system to write back the trees just written, which is the benchmark's work, not the step's.
// One sync writes the trees back but leaves work of the file system's own that the next sync waits
// for: 5 to 25 ms after this benchmark's trees, which the first step to sync a file would pay. A
// second sync takes it here.
void write_back_trees(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::syncfs(fd);
  ::close(fd);
}

// The room left on the file system that holds `path`: bytes and inodes an unprivileged user may take.
struct Room {
  uint64_t bytes = 0, inodes = 0;
};

Room room_at(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return {};
  return Room{.bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize,
              .inodes = static_cast<uint64_t>(info.f_favail)};
}

// Takes a finished round's trees out of the next round's way. Removed at once, they would burden the
// next round's steps: ext4 without a journal hands out no inode freed in the last minutes, and each
// file created meanwhile passes over the freed ones, up to a millisecond a file after a round of the
// 100,000-file tree. A step that creates files (a status that stores what it found does) would pay for
// the benchmark's own removal. So the trees are moved into `set_aside`, which goes before the large
// files' case, unless the file system lacks the room for two more rounds as large as this one (the room
// it took since `before`): then they and the trees set aside before are removed now. `round` names the
// trees there.
void set_round_aside(const fs::path& dir, const fs::path& set_aside, int round, const Room& before) {
  const Room left = room_at(dir);
  const uint64_t used_bytes = before.bytes > left.bytes ? before.bytes - left.bytes : 0;
  const uint64_t used_inodes = before.inodes > left.inodes ? before.inodes - left.inodes : 0;
  if (left.bytes > 2 * used_bytes && left.inodes > 2 * used_inodes) {
    std::error_code error;
    fs::create_directories(set_aside, error);
    if (!error) fs::rename(dir, set_aside / (dir.filename().string() + "-" + std::to_string(round)), error);
    if (!error) return;
  }
  fs::remove_all(set_aside);
  fs::remove_all(dir);
}

// The directory, under the benchmark's own, of the rounds set aside.
constexpr const char* kSetAside = "set-aside";

// Both tools on fresh copies of the tree `shape`, `rounds` times; the tree's size goes to `bytes`.
SmallTreeFigures measure_rounds(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds,
                                const std::string& laptop, uint64_t& bytes) {
  SmallTreeFigures figures;
  const fs::path set_aside = dir.parent_path() / kSetAside;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Room before = room_at(dir);
    const auto paths = write_small_tree(dir / "vesk", shape, bytes);
    write_small_tree(dir / "git", shape, bytes);
    write_back_trees(dir);
    const Changes changes = spread_changes(paths, shape.directories, kChangedFiles);
    measure_small_tree(bench, true, dir / "vesk", changes, laptop, figures);
    measure_small_tree(bench, false, dir / "git", changes, laptop, figures);
    set_round_aside(dir, set_aside, round, before);
  }
  return figures;
}

// The largest peak memory a step of ours may reach, in MiB (0: no bar).
struct MemoryBars {
  double commit = 0, status = 0;
};

// The bars a tree's figures are held to: the largest ratio of each step's wall time, and of a
// status's processor time.
struct RatioBars {
  double create = 3.0, stage_commit = 0.7, stage_commit_processor = 1.0;
  double status = 1.0, status_processor = 1.2;
};

// A status row with its processor time.
void print_status_rows(const char* label, const Samples& samples, const RatioBars& bars) {
  print_row(label, samples, bars.status);
  print_processor_time(samples, bars.status_processor);
}

const char* cores_named(const std::string& laptop) { return laptop.empty() ? "every core" : "4 cores"; }

void print_tree_rows(const SmallTreeFigures& figures, const std::string& laptop, const RatioBars& bars) {
  std::printf("  each step on %s%s%s\n", cores_named(laptop), laptop.empty() ? "" : " ", laptop.c_str());
  print_row("create a repository (git init)", figures.create, bars.create);
  print_row("create + stage + commit", figures.create_stage_commit, bars.stage_commit);
  print_processor_time(figures.create_stage_commit, bars.stage_commit_processor);
  print_row("  of which stage (git add -A)", figures.stage, 0);
  print_row("  of which commit", figures.commit, 0);
  print_processor_time(figures.commit, 0);
  print_status_rows("status, first after the commit", figures.first_status, bars);
  print_status_rows("status, warm", figures.warm_status, bars);
  print_status_rows("status after 100 files changed", figures.changed_status, bars);
  if (figures.all_cores_warm_status.ours.empty()) return;
  print_row("status, warm, every core", figures.all_cores_warm_status, 0);
  print_row("status, 100 more changed, every core", figures.all_cores_changed_status, 0);
}

void run_small_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds,
                    const MemoryBars& memory = {}) {
  uint64_t bytes = 0;
  const std::string laptop = first_cores(kLaptopCores);
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, laptop, bytes);
  std::printf("%llu files in %llu directories (%.0f MiB), median of %d rounds; ratio = vesk / git\n",
              static_cast<unsigned long long>(shape.files), static_cast<unsigned long long>(shape.directories),
              static_cast<double>(bytes) / (1 << 20), rounds);
  print_tree_rows(figures, laptop, RatioBars{});
  const double status_peak = std::max({figures.first_status.ours_peak, figures.warm_status.ours_peak,
                                       figures.changed_status.ours_peak});
  std::printf("  peak memory of ours: commit %.0f MiB", figures.commit.ours_peak);
  print_bar(figures.commit.ours_peak, memory.commit);
  std::printf("; status %.0f MiB", status_peak);
  print_bar(status_peak, memory.status);
  std::printf("\n");
}

// Each step of both tools on a tree of a few files, in fresh processes, `rounds` times; ours split into
// the library's load, the call and vesk_shutdown, as the host measured them.
void run_tiny_tree(Bench& bench, const fs::path& dir, int rounds) {
  const char* steps[] = {"create", "stage", "commit", "status"};
  const std::vector<std::vector<std::string>> git_steps = {
      {"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "bench"}, {"status", "--porcelain"}};
  std::map<std::string, Samples> wall;
  std::map<std::string, std::vector<double>> load, call, shutdown;
  const fs::path timings = bench.listing("timings");
  const fs::path out = bench.listing("status-tiny");
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir);
    uint64_t bytes = 0;
    write_small_tree(dir / "vesk", SmallTreeShape{10, 2, 1}, bytes);
    write_small_tree(dir / "git", SmallTreeShape{10, 2, 1}, bytes);
    for (size_t s = 0; s < std::size(steps); ++s) {
      const int calls = s == 3 ? kWarmStatusCalls : 1;
      for (int c = 0; c < calls; ++c) {
        add(wall[steps[s]], true, bench.ours(steps[s], dir / "vesk", out, {}, timings));
        const std::vector<double> split = numbers_of(timings);
        bench.check(split.size() == 3, std::string("the host reports the split of ") + steps[s]);
        if (split.size() != 3) continue;
        load[steps[s]].push_back(split[0]);
        call[steps[s]].push_back(split[1]);
        shutdown[steps[s]].push_back(split[2]);
      }
      bench.check(s != 3 || lines_of(out).empty(), "vesk: the status of the tiny tree reports nothing");
      for (int c = 0; c < calls; ++c) add(wall[steps[s]], false, bench.git(git_steps[s], dir / "git", out));
    }
  }
  fs::remove_all(dir);
  std::printf("10 files, each step in a fresh process, median of %d rounds (ms)\n", rounds);
  for (const char* step : steps) {
    const Samples& samples = wall[step];
    const double ours = median(samples.ours) * 1e3, git = median(samples.git) * 1e3;
    std::printf("  %-8s vesk %7.1f ms (load %5.1f, call %5.1f, vesk_shutdown %5.1f) %4.0f MiB   git %6.1f ms %4.0f MiB"
                "   ratio %6.2f",
                step, ours, median(load[step]) * 1e3, median(call[step]) * 1e3, median(shutdown[step]) * 1e3,
                samples.ours_peak, git, samples.git_peak, ours / git);
    if (std::strcmp(step, "status") == 0) print_bar(ours, 15.0);
    std::printf("\n");
  }
}

void run_deep_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds) {
  uint64_t bytes = 0;
  const std::string laptop = first_cores(kLaptopCores);
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, laptop, bytes);
  std::printf("%llu files %u directory levels down, median of %d rounds\n",
              static_cast<unsigned long long>(shape.files), shape.depth, rounds);
  print_tree_rows(figures, laptop, RatioBars{});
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
    add(both, is_ours, both_steps(staged, committed));
    (is_ours ? cpu.ours : cpu.git) = staged.cpu_seconds + committed.cpu_seconds;
    fs::remove_all(tree);
  }
  std::printf("%llu MiB incompressible + %llu MiB prose, once\n", static_cast<unsigned long long>(size >> 20),
              static_cast<unsigned long long>(text_size >> 20));
  print_row("stage + commit", both, 0.1);
  print_row("  of which stage (git add -A)", stage, 0);
  print_row("  of which commit", commit, 0);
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
  const fs::path base = work_directory(argc, argv, "vesk-tree-bench");
  const uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 3;
  const char* huge = std::getenv("VESK_BENCH_HUGE");
  const bool with_huge = huge != nullptr && std::strcmp(huge, "1") == 0;
  const std::string cases = argc > 4 ? argv[4] : with_huge ? "small,deep,tiny,large,huge" : "small,deep,tiny,large";
  fs::remove_all(base);
  fs::create_directories(base / "home");
  // Neither tool reads or writes the user's own settings.
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("VESK_GLOBAL_PATH", (base / "global").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  Bench bench(base, fs::read_symlink("/proc/self/exe").parent_path() / "vesk_tree_host");
  if (chosen(cases, "small")) {
    run_small_tree(bench, base / "small", SmallTreeShape{100'000 / scale, std::max<uint64_t>(1'000 / scale, 1), 2},
                   rounds);
  }
  if (chosen(cases, "deep")) run_deep_tree(bench, base / "deep", SmallTreeShape{10'000 / scale, 256, 8}, rounds);
  if (chosen(cases, "tiny")) run_tiny_tree(bench, base / "tiny", std::max(rounds, 5));
  // Both tools' copies and stores of the large files take about four times their size: on a disk
  // without that much room they run smaller, as the printed sizes say. The rounds set aside go first,
  // so that they take no room from the cases after.
  fs::remove_all(base / kSetAside);
  uint64_t divisor = scale;
  const uint64_t room = fs::space(base).available;
  while (4 * ((uint64_t{3} << 29) / divisor) > room && divisor < 64) divisor *= 2;
  if (chosen(cases, "large")) {
    run_large_files(bench, base / "large", (uint64_t{1} << 30) / divisor, (uint64_t{1} << 29) / divisor);
  }
  if (chosen(cases, "huge")) {
    run_small_tree(bench, base / "huge",
                   SmallTreeShape{1'000'000 / scale, std::max<uint64_t>(1'000 / scale, 1), 2, 100, 300}, rounds,
                   MemoryBars{.commit = 512, .status = 256});
  }
  fs::remove_all(base);
  return bench.failed() ? 1 : 0;
}
