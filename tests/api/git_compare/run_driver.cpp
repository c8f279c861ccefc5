/*
 * Drives whole comparison runs and shrinks a failing one. A run takes its steps from a
 * StepGenerator or from a list and passes them through `record`, which applies each to the
 * ComparisonRun and ends the loop at the first mismatch. `minimize` replays shorter candidate
 * lists through `failing_alike` and keeps one when its `mismatch_signature` equals the given one.
 * `RunReport::text` writes the step and needs lines that `read_step_file` and `needs_of` read
 * back, so a change of that format touches all three. Nothing is shared between runs: each builds
 * its own directory, ComparisonRun and report.
 */
#include "api/git_compare/run_driver.h"

#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "api/git_compare/comparison_run.h"
#include "api/git_compare/step_generator.h"

namespace vesk::git_compare {
namespace {

// A fresh directory below `parent`, removed with what is in it.
class RunDirectory {
 public:
  explicit RunDirectory(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    std::string pattern = (parent / "run-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern has to be a writable string
    // and holds the real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a run directory below " + parent.string());
    path_ = pattern;
  }
  ~RunDirectory() {
    // The error_code form is used because an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Applies one step and records it; true when the run goes on.
bool record(ComparisonRun& run, const Step& step, RunReport& report) {
  const StepOutcome outcome = run.apply(step);
  // Stored before the mismatch is looked at, so the failing step is the last one listed. `steps`
  // and `skipped` also stay equally long, which `RunReport::text` needs when it indexes both.
  report.steps.push_back(step);
  report.skipped.push_back(outcome.skipped);
  if (outcome.mismatch.empty()) return true;
  report.agreed = false;
  report.category = outcome.category;
  report.mismatch = outcome.mismatch;
  return false;
}

// Built afresh, so the report lists no steps and no needs, also when the exception came from a
// later step of the run.
RunReport failed_setup(const std::exception& error) {
  RunReport report;
  report.agreed = false;
  report.category = "harness";
  report.mismatch = std::string("setting the run up: ") + error.what() + "\n";
  return report;
}

// The steps up to the mismatch when `steps` still fail with `signature`, each step being one the
// selection's generator could have made where it comes.
std::optional<std::vector<Step>> failing_alike(const std::vector<Step>& steps, const std::string& signature,
                                               const KindSelection& selection, const std::filesystem::path& scratch) {
  RunDirectory directory(scratch);
  try {
    ComparisonRun run(directory.path(), selection);
    // Only asked whether steps are allowed. No step is drawn from it, so the seed has no effect.
    const StepGenerator generator(0, selection);
    RunReport report;
    for (const auto& step : steps) {
      // Asked just before each step is applied, since the answer depends on the state the earlier
      // steps have left.
      if (!generator.allows(step, run)) return std::nullopt;
      if (!record(run, step, report)) break;
    }
    if (report.agreed || mismatch_signature(report) != signature) return std::nullopt;
    // The move is written out because a member of a local object is not moved from by itself on
    // return. The list ends at the mismatch, so it can be shorter than the one passed in.
    return std::move(report.steps);
  } catch (const std::exception&) {
    // An exception counts as not failing alike, so trouble in the harness is not taken for the
    // mismatch being shrunk.
    return std::nullopt;
  }
}

// `text` with every run of the characters between `open` and `close` (both kept) emptied.
std::string emptied_between(const std::string& text, char open, char close) {
  std::string out;
  bool inside = false;
  for (char c : text) {
    if (inside && c != close) continue;
    inside = c == open ? true : (c == close ? false : inside);
    out += c;
  }
  return out;
}

}  // namespace

std::string RunReport::text() const {
  std::string out = "steps:\n";
  for (size_t i = 0; i < steps.size(); ++i) {
    out += "  " + std::to_string(i + 1) + ". " + describe_step(steps[i]) + (skipped[i] ? " (passed over)" : "") + "\n";
  }
  if (!agreed) out += "mismatch (" + category + ") at step " + std::to_string(steps.size()) + ":\n" + mismatch;
  out += "step lines:\n";
  if (!needs.empty()) out += "  # needs: " + needs + "\n";
  for (const auto& step : steps) out += "  " + step_line(step) + "\n";
  return out;
}

RunReport run_generated(uint64_t seed, size_t steps, const KindSelection& selection, const std::filesystem::path& scratch) {
  RunDirectory directory(scratch);
  try {
    // Declared inside the try block, so the run is destroyed before `directory` removes the files
    // it worked on.
    ComparisonRun run(directory.path(), selection);
    StepGenerator generator(seed, selection);
    RunReport report;
    report.needs = selection.text();
    for (size_t i = 0; i < steps; ++i) {
      if (!record(run, generator.next(run), report)) break;
    }
    return report;
  } catch (const std::exception& error) {
    return failed_setup(error);
  }
}

RunReport replay(const std::vector<Step>& steps, const KindSelection& selection, const std::filesystem::path& scratch) {
  RunDirectory directory(scratch);
  try {
    ComparisonRun run(directory.path(), selection);
    RunReport report;
    report.needs = selection.text();
    for (const auto& step : steps) {
      if (!record(run, step, report)) break;
    }
    return report;
  } catch (const std::exception& error) {
    return failed_setup(error);
  }
}

std::string mismatch_signature(const RunReport& report) {
  std::string first = report.mismatch.substr(0, report.mismatch.find('\n'));
  std::string out;
  for (char c : emptied_between(emptied_between(first, '[', ']'), '"', '"')) {
    // A decimal digit becomes '#' and the hexadecimal digits right after it are dropped, so
    // numbers of any length compare alike: "step 7" and "step 12" both give "step #", and "4f2a"
    // gives "#".
    if (std::isxdigit(static_cast<unsigned char>(c)) && !out.empty() && out.back() == '#') continue;
    out += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
  }
  return report.category + ": " + out;
}

std::vector<Step> minimize(const std::vector<Step>& steps, const std::string& signature, const KindSelection& selection,
                           const std::filesystem::path& scratch) {
  std::vector<Step> current = steps;
  // Remove ever smaller runs of steps while the same mismatch stays; the last step, where it shows,
  // is kept.
  for (size_t chunk = current.size() / 2; chunk >= 1; chunk /= 2) {
    bool removed = true;
    while (removed) {
      removed = false;
      for (size_t start = 0; start + 1 < current.size(); start += chunk) {
        // Stops short of the last step: with nine steps and chunk 4 the runs are 0 to 3 and 4 to
        // 7, and index 8 stays. The end is above `start` each time, so a candidate is shorter than
        // `current` and the outer loop must come to an end.
        const size_t end = std::min(start + chunk, current.size() - 1);
        std::vector<Step> candidate(current.begin(), current.begin() + static_cast<long>(start));
        candidate.insert(candidate.end(), current.begin() + static_cast<long>(end), current.end());
        if (auto failing = failing_alike(candidate, signature, selection, scratch)) {
          // Positions in the old list no longer fit the new one, so the scan starts over with the
          // same chunk.
          current = std::move(*failing);
          removed = true;
          break;
        }
      }
    }
    if (chunk == 1) break;
  }
  return current;
}

std::optional<std::vector<Step>> read_step_file(const std::filesystem::path& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path.string();
    return std::nullopt;
  }
  std::vector<Step> steps;
  std::string line;
  // Blank and comment lines are counted too, so the number in the error is the line's place in the
  // file. A file without step lines gives an empty list, not an error.
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
    if (line.empty() || line.front() == '#') continue;
    auto step = parse_step_line(line);
    if (!step) {
      error = path.string() + ":" + std::to_string(number) + ": not a step line: " + line;
      return std::nullopt;
    }
    steps.push_back(*step);
  }
  return steps;
}

KindSelection needs_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::string needs;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    // The names of several such lines add up, each joined on with a comma. The npos test has to
    // come first, because compare throws when its start lies beyond the end of the line.
    if (start != std::string::npos && line.compare(start, 8, "# needs:") == 0) needs += "," + line.substr(start + 8);
  }
  std::string error;
  auto selection = KindSelection::parse("none" + needs, error);
  if (!selection) throw std::runtime_error(file.string() + ": " + error);
  return *selection;
}

}  // namespace vesk::git_compare
