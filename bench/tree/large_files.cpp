/*
 * Times the stage, commit and read-back of two large files by both tools and prints the medians.
 * Each round builds two fresh trees, stages both, commits both and then reads both back, adding to
 * one `LargeFigures` that lives across the rounds. The order matters: staging needs the created
 * repository, and git's read-back names the blobs through HEAD, so it needs the commit. Failed
 * steps and unequal bytes are recorded in the shared `Bench` and do not stop the rounds.
 */
#include "large_files.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

#include "report.h"
#include "trees.h"

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

// The read-back looks for these names in each tree, so `write_large_files` has to create them.
constexpr std::array kLargeFiles = {"noise.bin", "prose.txt"};

struct LargeFigures {
  Samples stage, commit, stage_commit, read_back;
};

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // If one size cannot be read, its error value differs from the other file's size; if neither
  // can, the values are equal and `error` decides. Either way the files count as different.
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> x(size_t{1} << 20), y(size_t{1} << 20);
  // Compares blocks of 1 MiB. A short read ends both streams; a file of exactly 1 GiB gives 1,024
  // full blocks and then an empty one, which ends them too.
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() || !std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) {
      return false;
    }
  }
  return !first && !second;
}

// Every large file read out of the store of `side` into `out`, one process a file: ours through
// vesk_file_write, git's through `git cat-file`. Each output is checked against the working file.
ProcessFigures read_back(Bench& bench, const Side& side, const fs::path& out, const std::string& cores) {
  fs::remove_all(out);
  fs::create_directories(out);
  // Starts as succeeded because `both_steps` ands the flags: a false start would make every total
  // a failure.
  ProcessFigures total{.succeeded = true};
  for (const char* name : kLargeFiles) {
    const fs::path written = out / name;
    const ProcessFigures read =
        side.is_ours ? bench.ours("write", side.tree, {(side.tree / name).string(), written.string()}, {}, cores)
                     : bench.git({"cat-file", "blob", std::string("HEAD:") + name}, side.tree, written, cores);
    total = both_steps(total, read);
  }
  // The comparison runs in this process after both reads, so its time is in neither tool's
  // figures.
  for (const char* name : kLargeFiles) {
    bench.check(same_bytes(side.tree / name, out / name),
                std::string(side.is_ours ? "vesk" : "git") + ": the read-back " + name + " equals the file");
  }
  fs::remove_all(out);
  return total;
}

void measure_round(Bench& bench, const fs::path& dir, uint64_t size, uint64_t text_size, const std::string& cores,
                   LargeFigures& figures) {
  const std::array sides = {Side{true, dir / "vesk", {}}, Side{false, dir / "git", {}}};
  for (const Side& side : sides) {
    write_large_files(side.tree, size, text_size);
    bench.step(side, Step::Create, cores);
  }
  write_back_trees(dir);
  // Held until the commits have run, so that each side's stage is paired with its own commit of
  // the same round.
  std::array<ProcessFigures, 2> staged;
  for (size_t s = 0; s < sides.size(); ++s) staged[s] = bench.step(sides[s], Step::Stage, cores);
  for (size_t s = 0; s < sides.size(); ++s) {
    const ProcessFigures committed = bench.step(sides[s], Step::Commit, cores);
    add(figures.stage, sides[s].is_ours, staged[s]);
    add(figures.commit, sides[s].is_ours, committed);
    // Summed per round, so the printed median need not equal the two partial medians added up:
    // stages of 1, 2, 3 s with commits of 5, 1, 3 s have medians 2 and 3, but the sums 6, 3, 6
    // have the median 6.
    add(figures.stage_commit, sides[s].is_ours, both_steps(staged[s], committed));
  }
  for (const Side& side : sides) {
    add(figures.read_back, side.is_ours, read_back(bench, side, dir / (side.is_ours ? "out-vesk" : "out-git"), cores));
  }
}

}  // namespace

void run_large_files(Bench& bench, const fs::path& dir, uint64_t size, uint64_t text_size, int rounds,
                     const std::string& cores) {
  LargeFigures figures;
  const std::string load_at_start = machine_load();
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(dir);
    measure_round(bench, dir, size, text_size, cores, figures);
    fs::remove_all(dir);
  }
  std::printf("%llu MiB incompressible + %llu MiB prose, median of %d rounds, each step on %s%s\n",
              static_cast<unsigned long long>(size >> 20), static_cast<unsigned long long>(text_size >> 20), rounds,
              cores.empty() ? "every core" : "4 cores ", cores.c_str());
  print_machine_load(load_at_start);
  // The bar asks for at most a tenth of git's wall time; the two partial rows below carry none.
  print_row("stage + commit", figures.stage_commit, RowBars{.wall = 0.1});
  print_row("  of which stage (git add -A)", figures.stage);
  print_row("  of which commit", figures.commit);
  print_row("read back (git cat-file), both files", figures.read_back, RowBars{.wall = 1.0});
}

}  // namespace vesk::bench
