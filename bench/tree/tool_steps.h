// The steps of the tree benchmark as either tool runs them, each its own process, and the samples
// they give. Every measured step runs ours and then git's on the same data at once, so that both see
// the same load of a shared machine and a ratio of one run holds.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"

namespace vesk::bench {

// The samples of one measured step, for both tools: wall, user and system seconds per run, and the
// largest peak memory.
struct Samples {
  std::vector<double> ours, git;
  std::vector<double> ours_user, git_user, ours_system, git_system;
  double ours_peak = 0, git_peak = 0;
};

double median(std::vector<double> values);

void add(Samples& samples, bool is_ours, const ProcessFigures& figures);

// Two steps run one after the other, as one: their times add up, the peak is the larger one.
ProcessFigures both_steps(const ProcessFigures& first, const ProcessFigures& second);

// One tool's copy of a tree: the tool, its tree, and the file its status lists its changes in.
struct Side {
  bool is_ours = true;
  std::filesystem::path tree;
  std::filesystem::path listing;
};

// A step both tools run on their own copy of a tree.
enum class Step { Create, Stage, Commit, Status };

class Bench {
 public:
  Bench(std::filesystem::path base, std::filesystem::path host) : base_(std::move(base)), host_(std::move(host)) {}

  // One step of ours on `tree`: `args` follow the step and the tree on the host's command line,
  // `output` receives the host's standard output (a status's changed paths), `cores` pins it.
  ProcessFigures ours(const char* step, const std::filesystem::path& tree, const std::vector<std::string>& args,
                      const std::filesystem::path& output, const std::string& cores);

  // One git command in `tree`, without automatic repacking.
  ProcessFigures git(std::vector<std::string> args, const std::filesystem::path& tree,
                     const std::filesystem::path& output, const std::string& cores);

  // `step` by the tool of `side` on its tree; a status writes its listing.
  ProcessFigures step(const Side& side, Step step, const std::string& cores);

  // The paths the last status of `side` reported.
  std::set<std::string> reported(const Side& side) const;

  std::filesystem::path listing(const char* name) const { return base_ / name; }

  // Records a failed check; the run goes on so that every figure is still printed.
  void check(bool passed, const std::string& what);

  bool failed() const { return failed_; }

 private:
  ProcessFigures checked(ProcessFigures figures, const std::string& step);

  std::filesystem::path base_, host_;
  bool failed_ = false;
};

// The non-empty lines of `file`.
std::set<std::string> lines_of(const std::filesystem::path& file);

// The numbers in `file`, in order.
std::vector<double> numbers_of(const std::filesystem::path& file);

}  // namespace vesk::bench
