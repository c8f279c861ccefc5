/*
 * Builds the command line of each tool's step, runs it as a process and gathers its figures.
 * `Bench::step` picks the tool and the command, and both tools' runs pass through `checked`, which
 * records a failure and still returns the figures. A status writes its output to the side's
 * listing, which `reported` later reads back as a set of paths, so it must be called before the
 * next status of that side.
 */
#include "tool_steps.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

// The path of a porcelain status line of git ("XY path").
std::set<std::string> git_paths(const fs::path& file) {
  std::set<std::string> paths;
  // Drops the two status letters and the space: " M dir/a.txt" becomes "dir/a.txt". A line too
  // short for that is kept whole, so that it still shows up in a comparison.
  for (const auto& line : lines_of(file)) paths.insert(line.size() > 3 ? line.substr(3) : line);
  return paths;
}

// These names must match the ones the host compares in `call`; an unknown one makes the step fail
// there.
const char* host_step_name(Step step) {
  switch (step) {
    case Step::Create: return "create";
    case Step::Stage: return "stage";
    case Step::Commit: return "commit";
    case Step::Status: return "status";
  }
  return "";
}

std::vector<std::string> git_step_args(Step step) {
  switch (step) {
    case Step::Create: return {"init", "-q"};
    case Step::Stage: return {"add", "-A"};
    case Step::Commit: return {"commit", "-q", "-m", "bench"};
    case Step::Status: return {"status", "--porcelain"};
  }
  return {};
}

}  // namespace

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return values[values.size() / 2];
}

// Each run appends one value to each of its tool's three lists, so equal indexes belong to the
// same run; code that adds user and system time by index relies on this.
void add(Samples& samples, bool is_ours, const ProcessFigures& figures) {
  (is_ours ? samples.ours : samples.git).push_back(figures.seconds);
  (is_ours ? samples.ours_user : samples.git_user).push_back(figures.user_seconds);
  (is_ours ? samples.ours_system : samples.git_system).push_back(figures.system_seconds);
  double& peak = is_ours ? samples.ours_peak : samples.git_peak;
  peak = std::max(peak, figures.peak_mib);
}

ProcessFigures both_steps(const ProcessFigures& first, const ProcessFigures& second) {
  return ProcessFigures{.succeeded = first.succeeded && second.succeeded,
                        .seconds = first.seconds + second.seconds,
                        .peak_mib = std::max(first.peak_mib, second.peak_mib),
                        .cpu_seconds = first.cpu_seconds + second.cpu_seconds,
                        .user_seconds = first.user_seconds + second.user_seconds,
                        .system_seconds = first.system_seconds + second.system_seconds};
}

ProcessFigures Bench::ours(const char* step, const fs::path& tree, const std::vector<std::string>& args,
                           const fs::path& output, const std::string& cores) {
  std::vector<std::string> command = {host_.string(), step, tree.string()};
  command.insert(command.end(), args.begin(), args.end());
  return checked(run_process(command, tree, output, cores), step);
}

ProcessFigures Bench::git(std::vector<std::string> args, const fs::path& tree, const fs::path& output,
                          const std::string& cores) {
  // No automatic repacking: it would run on in the background after a commit, load the machine
  // during the statuses that follow, and race with the removal of the tree.
  const std::vector<std::string> settings = {"git", "-c", "user.name=bench", "-c",
                                             "user.email=bench@example.invalid", "-c", "gc.auto=0"};
  // Taken before the settings are inserted, while the first argument is still the subcommand;
  // afterwards it would be "git".
  const std::string step = "git " + args.front();
  // The `-c` options belong to git itself and have to stand before the subcommand.
  args.insert(args.begin(), settings.begin(), settings.end());
  return checked(run_process(args, tree, output, cores), step);
}

ProcessFigures Bench::step(const Side& side, Step step, const std::string& cores) {
  // Only a status has output worth keeping; the other steps pass an empty path, so a side that
  // never runs a status needs no listing.
  const fs::path output = step == Step::Status ? side.listing : fs::path();
  if (side.is_ours) return ours(host_step_name(step), side.tree, {}, output, cores);
  return git(git_step_args(step), side.tree, output, cores);
}

std::set<std::string> Bench::reported(const Side& side) const {
  return side.is_ours ? lines_of(side.listing) : git_paths(side.listing);
}

void Bench::check(bool passed, const std::string& what) {
  if (!passed) std::printf("  CHECK FAILED: %s\n", what.c_str());
  // Once set, the flag stays set: a later check that passes does not clear it.
  failed_ = failed_ || !passed;
}

ProcessFigures Bench::checked(ProcessFigures figures, const std::string& step) {
  check(figures.succeeded, step + " did not succeed");
  return figures;
}

// The set drops order and duplicates, so listings compare equal whatever order a tool prints in. A
// file that cannot be opened gives an empty set.
std::set<std::string> lines_of(const fs::path& file) {
  std::set<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// Reading stops at the first token that is not a number: "0.5 1.2 x 3" gives two values, so
// callers should check the count.
std::vector<double> numbers_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istream_iterator<double>(in), std::istream_iterator<double>()};
}

}  // namespace vesk::bench
