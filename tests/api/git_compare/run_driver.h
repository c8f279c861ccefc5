// Whole comparison runs: one made from a seed, one replayed from a recorded list of steps, and the
// shrinking of a failing list to the few steps that still give the same mismatch. Each run works in
// a fresh directory below `scratch` and leaves nothing there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "api/git_compare/kind_selection.h"
#include "api/git_compare/step.h"

namespace vesk::git_compare {

struct RunReport {
  bool agreed = true;
  std::vector<Step> steps;  // the steps applied, the failing one last
  std::vector<bool> skipped;
  std::string category;     // of the mismatch
  std::string mismatch;
  // The kinds and variants the steps ran with, as a "# needs:" line names them: a replay of the step
  // lines without them would pass over the steps they allow.
  std::string needs;
  // The steps with their numbers, the mismatch and the step lines that replay it, the needs first.
  std::string text() const;
};

RunReport run_generated(uint64_t seed, size_t steps, const KindSelection& selection, const std::filesystem::path& scratch);
RunReport replay(const std::vector<Step>& steps, const KindSelection& selection, const std::filesystem::path& scratch);
// What tells one mismatch from another when a failing list is shrunk: its category and its first
// line, with revisions, quoted bytes and bracketed rows set aside.
std::string mismatch_signature(const RunReport& report);
// The smallest list found, by removing steps, that still fails with the same signature.
std::vector<Step> minimize(const std::vector<Step>& steps, const std::string& signature, const KindSelection& selection,
                           const std::filesystem::path& scratch);

// Reads a file of step lines ("#" starts a comment line); none, with `error` set, on a bad line.
std::optional<std::vector<Step>> read_step_file(const std::filesystem::path& path, std::string& error);
// What a file of step lines needs: its "# needs:" lines (indented or not, as the step lines may be),
// read as a selection from none; throws on a name that is no kind or variant.
KindSelection needs_of(const std::filesystem::path& file);

}  // namespace vesk::git_compare
