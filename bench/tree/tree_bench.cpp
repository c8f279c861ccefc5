// Status and commit of whole working trees through the library's exports, beside git on the same
// generated trees in the same run. Every step is its own process, as when a user runs a command, so
// each figure is a whole process's wall time (the median over the rounds), its processor time (user
// and system, all threads) and its peak memory. Every step runs pinned to 4 cores, as on a laptop,
// git's the same, and each is run by ours and then at once by git (ours, git, ours, git ...), so that
// both see the same load of a busy machine and the ratios of one run hold:
//   small tree: 100,000 files of 1 to 8 KiB in 1,000 directories: create the repository (git init),
//               stage "." and commit (git add -A and commit), the first status after the commit, a
//               warm status, the first and the later statuses after 100 files changed; the warm
//               status and one after 100 more files changed also on every core; beside the warm
//               status, the kernel's part of any status (the host's "walk": every directory listed,
//               every entry's metadata read, on the same cores), and what each tool spends above it;
//   deep tree:  10,000 files eight directory levels down: the same steps;
//   tiny tree:  10 files: each step in a fresh process, split into the library's load, the call and
//               vesk_shutdown, beside git's whole command;
//   large:      a 1 GiB incompressible file and 512 MiB of prose: stage and commit, then both read
//               back out of the store into files (vesk_file_write beside git cat-file);
//   huge tree:  1,000,000 files of about 200 bytes in 1,000 directories, as the small tree; only when
//               VESK_BENCH_HUGE=1 is set, since it takes minutes and gigabytes.
// The results are checked: a clean status reports nothing, the changed one exactly the changed files,
// a file read back equals the one committed.
// Usage: vesk_bench_tree [directory] [scale] [rounds] [cases] (scale divides the file counts and sizes,
// for a quick run; rounds defaults to 5; cases is a comma-separated choice of small, deep, tiny, large
// and huge, all but huge by default).
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/work_directory.h"
#include "large_files.h"
#include "report.h"
#include "tool_steps.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk::bench;

constexpr uint64_t kChangedFiles = 100;
constexpr int kWarmStatusCalls = 3;
constexpr unsigned kLaptopCores = 4;

using Sides = std::array<Side, 2>;

struct SmallTreeFigures {
  Samples create, stage, commit, create_stage_commit, first_status, warm_status, changed_status;
  Samples later_changed_status, all_cores_warm_status, all_cores_changed_status;
  // The kernel's part of a status, measured beside the warm status: the host's "walk" on our tree.
  Samples kernel_part;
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

// Runs `step` by both tools on their copies, ours first, `calls` times, and adds the figures to
// `samples`; after each status both tools' reports are checked to be `expected`.
void both_tools(Bench& bench, const Sides& sides, Step step, const std::string& cores, Samples& samples,
                int calls = 1, const std::set<std::string>& expected = {}, const std::string& what = {}) {
  for (int call = 0; call < calls; ++call) {
    for (const Side& side : sides) {
      add(samples, side.is_ours, bench.step(side, step, cores));
      if (step != Step::Status) continue;
      bench.check(bench.reported(side) == expected, std::string(side.is_ours ? "vesk" : "git") + ": " + what +
                                                        " reports exactly the " + std::to_string(expected.size()) +
                                                        " changed files");
    }
  }
}

// Create, stage and commit of both tools' copies, then their statuses, the clean ones checked to be
// empty and the ones after a change to name exactly the changed files. Every step runs on `laptop`'s
// cores (every core when it is empty), and the warm status and the second change's also on every core
// when it is not.
void measure_small_tree(Bench& bench, const Sides& sides, const Changes& changes, const std::string& laptop,
                        SmallTreeFigures& figures) {
  std::array<ProcessFigures, 2> created, staged, committed;
  for (size_t s = 0; s < sides.size(); ++s) created[s] = bench.step(sides[s], Step::Create, laptop);
  for (size_t s = 0; s < sides.size(); ++s) staged[s] = bench.step(sides[s], Step::Stage, laptop);
  for (size_t s = 0; s < sides.size(); ++s) committed[s] = bench.step(sides[s], Step::Commit, laptop);
  for (size_t s = 0; s < sides.size(); ++s) {
    const bool is_ours = sides[s].is_ours;
    add(figures.create, is_ours, created[s]);
    add(figures.stage, is_ours, staged[s]);
    add(figures.commit, is_ours, committed[s]);
    add(figures.create_stage_commit, is_ours, both_steps(both_steps(created[s], staged[s]), committed[s]));
  }
  both_tools(bench, sides, Step::Status, laptop, figures.first_status, 1, {}, "the first status after the commit");
  for (int call = 0; call < kWarmStatusCalls; ++call) {
    both_tools(bench, sides, Step::Status, laptop, figures.warm_status, 1, {}, "a warm status");
    add(figures.kernel_part, true, bench.ours("walk", sides[0].tree, {}, {}, laptop));
  }
  if (!laptop.empty()) {
    both_tools(bench, sides, Step::Status, {}, figures.all_cores_warm_status, kWarmStatusCalls, {},
               "a warm status on every core");
  }
  for (const Side& side : sides) change_files(side.tree, changes.first);
  std::set<std::string> expected(changes.first.begin(), changes.first.end());
  both_tools(bench, sides, Step::Status, laptop, figures.changed_status, 1, expected,
             "the first status after the change");
  both_tools(bench, sides, Step::Status, laptop, figures.later_changed_status, kWarmStatusCalls, expected,
             "a later status after the change");
  if (laptop.empty()) return;
  for (const Side& side : sides) change_files(side.tree, changes.second);
  expected.insert(changes.second.begin(), changes.second.end());
  both_tools(bench, sides, Step::Status, {}, figures.all_cores_changed_status, 1, expected,
             "the status on every core after more changes");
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
    const Sides sides = {Side{true, dir / "vesk", bench.listing("status-vesk")},
                         Side{false, dir / "git", bench.listing("status-git")}};
    measure_small_tree(bench, sides, changes, laptop, figures);
    set_round_aside(dir, set_aside, round, before);
  }
  return figures;
}

// The largest peak memory a step of ours may reach, in MiB (0: no bar).
struct MemoryBars {
  double commit = 0, status = 0;
};

// The bars a tree's figures are held to: the largest ratios of wall and processor time.
struct TreeBars {
  RowBars create{.wall = 3.0}, stage_commit{.wall = 0.7, .processor = 1.0};
  RowBars clean_status{.wall = 1.0, .processor = 1.0}, changed_status{.wall = 1.0, .processor = 1.2};
};

// The median processor time (user and system) of one tool's samples, in milliseconds.
double processor_ms(const Samples& samples, bool ours) {
  const auto& user = ours ? samples.ours_user : samples.git_user;
  const auto& system = ours ? samples.ours_system : samples.git_system;
  std::vector<double> sums;
  for (size_t i = 0; i < user.size() && i < system.size(); ++i) sums.push_back(user[i] + system[i]);
  return median(sums) * 1e3;
}

const char* cores_named(const std::string& laptop) { return laptop.empty() ? "every core" : "4 cores"; }

void print_tree_rows(const SmallTreeFigures& figures, const std::string& laptop, const TreeBars& bars) {
  std::printf("  each step on %s%s%s\n", cores_named(laptop), laptop.empty() ? "" : " ", laptop.c_str());
  print_row("create a repository (git init)", figures.create, bars.create);
  print_row("create + stage + commit", figures.create_stage_commit, bars.stage_commit);
  print_row("  of which stage (git add -A)", figures.stage);
  print_row("  of which commit", figures.commit);
  print_row("status, first after the commit", figures.first_status, bars.clean_status);
  print_row("status, warm", figures.warm_status, bars.clean_status);
  // What no status can do without, and what each tool's warm status spends above it.
  const double kernel = processor_ms(figures.kernel_part, true);
  std::printf("    the kernel's part (every directory listed, every entry's metadata read): processor time %.0f ms;"
              " above it, vesk %.0f ms, git %.0f ms\n",
              kernel, processor_ms(figures.warm_status, true) - kernel,
              processor_ms(figures.warm_status, false) - kernel);
  print_row("status, first after 100 files changed", figures.changed_status, bars.changed_status);
  print_row("status, later after 100 files changed", figures.later_changed_status, bars.changed_status);
  if (figures.all_cores_warm_status.ours.empty()) return;
  print_row("status, warm, every core", figures.all_cores_warm_status);
  print_row("status, 100 more changed, every core", figures.all_cores_changed_status);
}

void run_small_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds,
                    const MemoryBars& memory = {}) {
  uint64_t bytes = 0;
  const std::string laptop = first_cores(kLaptopCores);
  const std::string load_at_start = machine_load();
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, laptop, bytes);
  std::printf("%llu files in %llu directories (%.0f MiB), median of %d rounds; ratio = vesk / git\n",
              static_cast<unsigned long long>(shape.files), static_cast<unsigned long long>(shape.directories),
              static_cast<double>(bytes) / (1 << 20), rounds);
  print_machine_load(load_at_start);
  print_tree_rows(figures, laptop, TreeBars{});
  const double status_peak = std::max({figures.first_status.ours_peak, figures.warm_status.ours_peak,
                                       figures.changed_status.ours_peak});
  std::printf("  peak memory of ours: commit %.0f MiB", figures.commit.ours_peak);
  print_bar(figures.commit.ours_peak, memory.commit);
  std::printf("; status %.0f MiB", status_peak);
  print_bar(status_peak, memory.status);
  std::printf("\n");
}

// Each step of both tools on a tree of a few files, in fresh processes, `rounds` times, on `cores`; ours
// split into the library's load, the call and vesk_shutdown, as the host measured them.
void run_tiny_tree(Bench& bench, const fs::path& dir, int rounds, const std::string& cores) {
  const std::array steps = {Step::Create, Step::Stage, Step::Commit, Step::Status};
  const std::array names = {"create", "stage", "commit", "status"};
  std::array<Samples, steps.size()> wall;
  std::array<std::vector<double>, steps.size()> load, call, shutdown;
  const fs::path timings = bench.listing("timings");
  const Sides sides = {Side{true, dir / "vesk", bench.listing("status-vesk")},
                       Side{false, dir / "git", bench.listing("status-git")}};
  const std::string load_at_start = machine_load();
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir);
    uint64_t bytes = 0;
    for (const Side& side : sides) write_small_tree(side.tree, SmallTreeShape{10, 2, 1}, bytes);
    for (size_t s = 0; s < steps.size(); ++s) {
      const int calls = steps[s] == Step::Status ? kWarmStatusCalls : 1;
      for (int c = 0; c < calls; ++c) {
        const fs::path output = steps[s] == Step::Status ? sides[0].listing : fs::path();
        add(wall[s], true, bench.ours(names[s], sides[0].tree, {timings.string()}, output, cores));
        const std::vector<double> split = numbers_of(timings);
        bench.check(split.size() == 3, std::string("the host reports the split of ") + names[s]);
        if (split.size() == 3) {
          load[s].push_back(split[0]);
          call[s].push_back(split[1]);
          shutdown[s].push_back(split[2]);
        }
        add(wall[s], false, bench.step(sides[1], steps[s], cores));
      }
      bench.check(steps[s] != Step::Status || bench.reported(sides[0]).empty(),
                  "vesk: the status of the tiny tree reports nothing");
    }
  }
  fs::remove_all(dir);
  std::printf("10 files, each step in a fresh process on %s, median of %d rounds (ms)\n", cores_named(cores),
              rounds);
  print_machine_load(load_at_start);
  for (size_t s = 0; s < steps.size(); ++s) {
    const Samples& samples = wall[s];
    const double ours = median(samples.ours) * 1e3, git = median(samples.git) * 1e3;
    std::printf("  %-8s vesk %7.1f ms (load %5.1f, call %5.1f, vesk_shutdown %5.1f) %4.0f MiB   git %6.1f ms %4.0f MiB"
                "   ratio %6.2f",
                names[s], ours, median(load[s]) * 1e3, median(call[s]) * 1e3, median(shutdown[s]) * 1e3,
                samples.ours_peak, git, samples.git_peak, ours / git);
    if (steps[s] == Step::Status) print_bar(ours, 15.0);
    std::printf("\n    processor time: vesk %.1f ms   git %.1f ms\n", processor_ms(samples, true),
                processor_ms(samples, false));
  }
}

void run_deep_tree(Bench& bench, const fs::path& dir, const SmallTreeShape& shape, int rounds) {
  uint64_t bytes = 0;
  const std::string laptop = first_cores(kLaptopCores);
  const std::string load_at_start = machine_load();
  const SmallTreeFigures figures = measure_rounds(bench, dir, shape, rounds, laptop, bytes);
  std::printf("%llu files %u directory levels down, median of %d rounds\n",
              static_cast<unsigned long long>(shape.files), shape.depth, rounds);
  print_machine_load(load_at_start);
  // A deep tree's status is short, so a fixed cost weighs more: its processor time has more room.
  print_tree_rows(figures, laptop, TreeBars{.clean_status = {.wall = 1.0, .processor = 1.2}});
}

// Whether `name` is among the comma-separated `cases`.
bool chosen(const std::string& cases, const std::string& name) {
  return ("," + cases + ",").find("," + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = work_directory(argc, argv, "vesk-tree-bench");
  const uint64_t scale = argc > 2 ? std::max<uint64_t>(std::stoull(argv[2]), 1) : 1;
  const int rounds = argc > 3 ? std::max(std::atoi(argv[3]), 1) : 5;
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
  if (chosen(cases, "tiny")) run_tiny_tree(bench, base / "tiny", std::max(rounds, 5), first_cores(kLaptopCores));
  // Both tools' copies, stores and read-back files of the large files take about five times their
  // size: on a disk without that much room they run smaller, as the printed sizes say. The rounds set
  // aside go first, so that they take no room from the cases after.
  fs::remove_all(base / kSetAside);
  uint64_t divisor = scale;
  const uint64_t room = fs::space(base).available;
  while (5 * ((uint64_t{3} << 29) / divisor) > room && divisor < 64) divisor *= 2;
  if (chosen(cases, "large")) {
    run_large_files(bench, base / "large", (uint64_t{1} << 30) / divisor, (uint64_t{1} << 29) / divisor, rounds,
                    first_cores(kLaptopCores));
  }
  if (chosen(cases, "huge")) {
    run_small_tree(bench, base / "huge",
                   SmallTreeShape{1'000'000 / scale, std::max<uint64_t>(1'000 / scale, 1), 2, 100, 300}, rounds,
                   MemoryBars{.commit = 512, .status = 256});
  }
  fs::remove_all(base);
  return bench.failed() ? 1 : 0;
}
