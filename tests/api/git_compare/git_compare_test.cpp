// The library held against git, step by step, on twin working trees: randomized runs from seeds, the
// recorded sequences of earlier mismatches, and checks that the comparison itself notices a
// difference. What the runs make and how many is read from the environment (README, "Comparison
// with git"): VESK_GIT_COMPARE_SEEDS, _STEPS, _KINDS, _SECONDS, _MINIMIZE and _REPLAY.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/git_compare/kind_selection.h"
#include "api/git_compare/run_driver.h"
#include "support/source_dir.h"
#include "vesk/vesk.h"

namespace vesk::git_compare {
namespace {

namespace fs = std::filesystem;

std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// "a-b", "a,b,c" or "a".
std::vector<uint64_t> seeds_from(const std::string& text) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    const size_t dash = part.find('-');
    if (dash == std::string::npos) {
      out.push_back(std::stoull(part));
    } else {
      for (uint64_t seed = std::stoull(part.substr(0, dash)); seed <= std::stoull(part.substr(dash + 1)); ++seed) {
        out.push_back(seed);
      }
    }
    start = end + 1;
  }
  return out;
}

KindSelection selection_from_environment() {
  std::string error;
  auto selection = KindSelection::parse(environment("VESK_GIT_COMPARE_KINDS", "default"), error);
  if (!selection) throw std::runtime_error("VESK_GIT_COMPARE_KINDS: " + error);
  return *selection;
}

// A home and a scratch directory of the process's own, so that neither the user's configuration nor
// git's is read, and the runs' trees go away with the process.
class ScratchEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-git-compare-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("VESK_USE_SERVICE");
  }
  void TearDown() override {
    vesk_shutdown();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static fs::path scratch() { return root_ / "runs"; }

 private:
  static inline fs::path root_;
};

const auto* const kScratch = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

std::string replay_hint(uint64_t seed, size_t steps, const KindSelection& selection) {
  return "reproduce: VESK_GIT_COMPARE_SEEDS=" + std::to_string(seed) + " VESK_GIT_COMPARE_STEPS=" +
         std::to_string(steps) + " VESK_GIT_COMPARE_KINDS=none," + selection.text() +
         " (VESK_GIT_COMPARE_MINIMIZE=1 shrinks the steps)\n";
}

TEST(GitCompare, RandomRunsAgreeWithGit) {
  const KindSelection selection = selection_from_environment();
  const std::vector<uint64_t> seeds = seeds_from(environment("VESK_GIT_COMPARE_SEEDS", "1-6"));
  const size_t steps = std::stoul(environment("VESK_GIT_COMPARE_STEPS", "60"));
  const auto budget = std::chrono::seconds(std::stoul(environment("VESK_GIT_COMPARE_SECONDS", "0")));
  const bool shrink = environment("VESK_GIT_COMPARE_MINIMIZE", "0") == "1";
  const auto started = std::chrono::steady_clock::now();
  std::map<std::string, std::vector<uint64_t>> failing;
  std::map<std::string, size_t> applied;  // steps applied per kind, to show what the runs reached
  size_t ran = 0;
  for (uint64_t seed : seeds) {
    if (budget.count() != 0 && std::chrono::steady_clock::now() - started > budget) break;
    ++ran;
    const RunReport report = run_generated(seed, steps, selection, ScratchEnvironment::scratch());
    for (size_t i = 0; i < report.steps.size(); ++i) {
      if (!report.skipped[i]) ++applied[std::string(kind_name(report.steps[i].kind))];
    }
    if (report.agreed) continue;
    failing[report.category].push_back(seed);
    std::string text = "seed " + std::to_string(seed) + " disagrees with git\n" + report.text();
    if (shrink) {
      const auto smallest = minimize(report.steps, mismatch_signature(report), selection, ScratchEnvironment::scratch());
      text += "shrunk to " + std::to_string(smallest.size()) + " steps:\n" +
              replay(smallest, selection, ScratchEnvironment::scratch()).text();
    }
    ADD_FAILURE() << text << replay_hint(seed, steps, selection);
  }
  std::string summary = "seeds run: " + std::to_string(ran) + ", kinds: " + selection.text() + "\nsteps applied:";
  for (const auto& [kind, count] : applied) summary += " " + kind + " " + std::to_string(count);
  summary += "\n";
  for (const auto& [category, list] : failing) {
    summary += "  " + category + ":";
    for (uint64_t seed : list) summary += " " + std::to_string(seed);
    summary += "\n";
  }
  std::cout << summary;
}

// The answers a recorded sequence shows by design, where the library differs from git on purpose:
// its "# designed: <category>: <text>" lines, each a mismatch of that category holding that text.
std::vector<std::pair<std::string, std::string>> designed_answers_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<std::pair<std::string, std::string>> out;
  while (std::getline(in, line)) {
    if (line.rfind("# designed: ", 0) != 0) continue;
    const std::string answer = line.substr(12);
    const size_t colon = answer.find(": ");
    if (colon == std::string::npos) throw std::runtime_error(file.string() + ": a designed answer without its category");
    out.emplace_back(answer.substr(0, colon), answer.substr(colon + 2));
  }
  return out;
}

// "" when the run of all `step_count` steps ended at the last with a mismatch showing each designed
// answer; otherwise what differs.
std::string designed_answer_differences(const RunReport& report, size_t step_count,
                                        const std::vector<std::pair<std::string, std::string>>& designed) {
  if (report.agreed) return "agrees with git, where it differs by design\n";
  if (report.steps.size() != step_count) return "disagrees with git before its last step\n";
  std::string out;
  for (const auto& [category, text] : designed) {
    if (report.category != category || report.mismatch.find(text) == std::string::npos) {
      out += "does not show its designed answer (" + category + ": " + text + ")\n";
    }
  }
  return out;
}

// The sequences of tests/api/git_compare/sequences, each the few steps of one mismatch found before:
// each runs once every kind and variant its "# needs:" line names is selected, and is compared with
// just those on. A sequence with designed answers runs always and must end with those answers.
// VESK_GIT_COMPARE_REPLAY names one file to run alone, whatever it needs.
TEST(GitCompare, RecordedSequencesAgreeWithGit) {
  const KindSelection selection = selection_from_environment();
  std::vector<fs::path> files;
  const std::string one = environment("VESK_GIT_COMPARE_REPLAY", "");
  if (!one.empty()) {
    files.push_back(one);
  } else {
    for (const auto& entry : fs::directory_iterator(fs::path(vesk_test::source_dir()) / "tests/api/git_compare/sequences")) {
      if (entry.path().extension() == ".steps") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
  }
  for (const auto& file : files) {
    const KindSelection needs = needs_of(file);
    const auto designed = designed_answers_of(file);
    if (one.empty() && designed.empty() && !selection.covers(needs)) continue;
    std::string error;
    auto steps = read_step_file(file, error);
    ASSERT_TRUE(steps) << error;
    const RunReport report = replay(*steps, needs, ScratchEnvironment::scratch());
    if (designed.empty()) {
      EXPECT_TRUE(report.agreed) << file.filename().string() << " disagrees with git\n" << report.text();
    } else {
      const std::string differences = designed_answer_differences(report, steps->size(), designed);
      EXPECT_EQ(differences, "") << file.filename().string() << "\n" << report.text();
    }
  }
}

}  // namespace
}  // namespace vesk::git_compare
