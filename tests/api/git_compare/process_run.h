// Runs a program to its end and hands back its exit status and what it wrote, for the peer tool of
// the comparison. Blocking; called from the test thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::git_compare {

struct ProcessOutput {
  int status = -1;  // the exit status; -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs `argv` (looked up on PATH) in `directory` with exactly the environment `environment`
// ("NAME=value" entries), its standard input empty.
ProcessOutput run_process(const std::vector<std::string>& argv, const std::filesystem::path& directory,
                          const std::vector<std::string>& environment);

}  // namespace vesk::git_compare
