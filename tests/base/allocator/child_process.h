// Runs this test executable again as a child process in a chosen role, with a chosen environment
// and working directory, and returns what the child printed. The child side checks the role at
// start-up (before any test runs), so it begins with a process whose allocator is not chosen yet.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::base::testing {

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// One variable of the child's environment: a value replaces the inherited one, none unsets it.
using EnvOverride = std::pair<std::string, std::optional<std::string>>;

ChildResult run_child_role(const std::string& role, const std::vector<EnvOverride>& environment,
                           const std::string& working_directory);

// The same with only VESK_ALLOCATOR chosen.
inline ChildResult run_child_role(const std::string& role, const std::optional<std::string>& allocator_env,
                                  const std::string& working_directory) {
  return run_child_role(role, {{"VESK_ALLOCATOR", allocator_env}}, working_directory);
}

}  // namespace vesk::base::testing
