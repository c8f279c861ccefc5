// Runs this test executable again as a child process in a chosen role, with a chosen environment
// and working directory, and returns what the child printed. The child side checks the role at
// start-up (before any test runs), so it begins with a process whose allocator is not chosen yet.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vesk::base::testing {

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// `environment` replaces the child's VESK_ALLOCATOR (absent: unset) and sets the role.
ChildResult run_child_role(const std::string& role, const std::optional<std::string>& allocator_env,
                           const std::string& working_directory);

}  // namespace vesk::base::testing
